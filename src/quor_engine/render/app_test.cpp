/*
 * Tests the render sub-app from the outside: without a backend, offscreen, in a window, and with
 * two apps in turn drawing into a window they do not own. The offscreen tests step the app by hand
 * and read the render world or the diagnostics afterwards. The windowed ones drive changes from
 * main-world systems at fixed frame numbers, let the app run to its exit, and then inspect the
 * surfaces it leaves behind. Windowed tests are skipped without a display, and a missing GPU
 * device skips them too, except under CI, where it is a failure.
 */
#include "quor_engine/render/app.hpp"

#include <dlfcn.h>

#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "quor_base/result.hpp"
#include "quor_engine/app/plugins.hpp"
#include "quor_engine/gpu/surface.hpp"
#include "quor_engine/gpu/testing/gpu_harness.hpp"
#include "quor_engine/platform/window.hpp"
#include "quor_engine/render/capture.hpp"
#include "quor_engine/render/diagnostics.hpp"
#include "quor_engine/render/graph.hpp"
#include "quor_engine/render/testing/render_harness.hpp"
#include "quor_engine/render/view.hpp"
#include "quor_engine/scene/camera.hpp"

// SDL's video start-up opens D-Bus, whose library keeps process-wide allocations until the
// process ends by design, and the software Vulkan driver keeps some of its own; LeakSanitizer
// would report them. SDL unloads D-Bus when its video quits and the Vulkan loader unloads the
// driver with the last instance (the apps of a run that hands its window on each start and end
// their own), after which LeakSanitizer could no longer name them: both stay loaded.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\nleak:libvulkan_lvp.so\n"; }
namespace {
// Runs during static initialisation, before any test. Where the library is not installed dlopen
// returns null, which does no harm since nothing reads the pointer.
[[maybe_unused]] void* const dbus_kept = dlopen("libdbus-1.so.3", RTLD_LAZY | RTLD_NODELETE);
[[maybe_unused]] void* const driver_kept = dlopen("libvulkan_lvp.so", RTLD_LAZY | RTLD_NODELETE);
}  // namespace

namespace {

using namespace quor_engine;
using namespace quor_engine::render;

TEST(RenderApp, AHeadlessRunCreatesNoInstance) {
  App app;
  run_config::headless(app);
  app.add_plugin(app::plugin());
  for (int i = 0; i < 3; ++i) app.update();
  // Null because the plugin's build step returned before it inserted the Holder; the missing
  // sub-app below has the same cause.
  EXPECT_EQ(app::render_app(app), nullptr);
  EXPECT_FALSE(app.world().contains_resource<app::RenderDevice>());
  EXPECT_FALSE(app.world().contains_resource<gpu::Features>());
  EXPECT_FALSE(app.has_sub_app("render"));
  EXPECT_EQ(gpu::live_instances(), 0u);
}

// Follows two cameras from extraction to removal, to show that the render world mirrors them and
// keeps nothing once they stop being extracted.
TEST(RenderApp, ViewsAreRenderEntitiesCarryingTheirMainEntity) {
  QUOR_OFFSCREEN_APP(app);
  EXPECT_TRUE(app.world().resource<gpu::Features>() != nullptr);
  const auto target = render::testing::add_image(app, render::testing::target_image(8, 8));
  const ecs::Entity camera = render::testing::spawn_camera(app, target, {0, 0, 0, 1}, 3);
  const ecs::Entity other = render::testing::spawn_camera(app, target, {0, 0, 0, 1}, -1);
  app.update();
  ecs::World& render = render::testing::render(app).world();
  std::vector<std::pair<ecs::Entity, std::string>> views;
  render.query<const app::MainEntity, const view::ExtractedView>().for_each(
      [&](ecs::Entity, const app::MainEntity& main, const view::ExtractedView& v) { views.emplace_back(main.entity, v.label); });
  // Query order is not part of what is tested, so the views are sorted by label. The character '-'
  // sorts before '3', which puts camera-1 first.
  std::ranges::sort(views, {}, [](const auto& v) { return v.second; });
  EXPECT_EQ(views, (std::vector<std::pair<ecs::Entity, std::string>>{{other, "camera-1"}, {camera, "camera3"}}));

  // An inactive camera's view goes at the end of the frame, a despawned one too.
  app.world().get_mut<camera::Camera>(camera)->active = false;
  app.world().despawn(other);
  app.update();
  EXPECT_EQ(render.query<const view::ExtractedView>().count(), 0u);
  // One update is enough: the first frame's cleanup reset both marks, nothing synced the two
  // cameras in the second frame, and its cleanup therefore removed them.
  EXPECT_EQ(render.resource<app::RenderEntities>()->size(), 0u);
}

TEST(RenderApp, EveryNodeWithWorkIsTimedOnTheGpu) {
  QUOR_OFFSCREEN_APP(app);
  const auto target = render::testing::add_image(app, render::testing::target_image(8, 8));
  render::testing::spawn_camera(app, target, {0, 0, 0, 1});
  quor_engine::image::Image source;
  source.data = {1, 2, 3, 4};
  const auto handle = render::testing::add_image(app, source);
  // The blit gives the opaque node something to record, so that a timing for it can be expected.
  quor_base::must(render::testing::render(app).world().resource_mut<graph::Graph>()->replace(graph::nodes::opaque, render::testing::blit(handle)));
  // GPU times are posted by the render world and taken by the main world in a later frame, so a
  // single update could not show them.
  for (int i = 0; i < 6; ++i) app.update();
  const auto& store = *app.world().resource<diagnostics::Diagnostics>();
  for (const char* path : {"render/camera0/opaque/elapsed_gpu", "render/camera0/capture/elapsed_gpu"}) {
    const auto* history = store.history(path);
    // Asserted rather than expected, because the lines below dereference the history.
    ASSERT_NE(history, nullptr) << path;
    EXPECT_FALSE(history->empty());
    for (const auto& m : *history) EXPECT_GE(m.value, 0.0);
  }
  EXPECT_EQ(store.history("render/camera0/resolve/elapsed_gpu"), nullptr) << "a node without work is not timed";
}

// Looks only at the environment: a variable that names a display which cannot be opened still
// counts as one.
bool have_display() { return std::getenv("DISPLAY") != nullptr || std::getenv("WAYLAND_DISPLAY") != nullptr; }

// A windowed app of the given size with the renderer under the validation layer, whose messages
// go to `sink`, and one camera drawing into the window.
void windowed_render_app(App& app, std::uint32_t width, std::uint32_t height, const gpu::testing::MessageSink& sink) {
  // Limits the worker threads of Mesa's software rasteriser. The last argument, 0, keeps a value
  // that the environment already sets.
  setenv("LP_NUM_THREADS", "2", 0);
  window::WindowSettings settings;
  settings.title = "quor render test";
  settings.width = width;
  settings.height = height;
  settings.present_mode = window::PresentMode::auto_no_vsync;
  // Lies within the range of 1 to 3 that extraction clamps to, so it is used unchanged.
  settings.max_frame_latency = 2;
  run_config::windowed(app, settings, window::ExitCondition::on_all_closed, false);
  app::Creation creation;
  creation.validation = true;
  creation.on_validation_message = sink.callback();
  app.add_plugin(app::plugin(creation));
  app.world().spawn_with(camera::Camera{}, view::ClearColour{{0.2f, 0.4f, 0.6f, 1.0f}});
}

// Ends the test when the run had no device: skipped, or failed under CI.
#define QUOR_SKIP_WITHOUT_DEVICE(app)                                                         \
  if (const auto* failure = (app).world().resource<app::DeviceFailure>()) {                  \
    if (gpu::testing::in_ci()) FAIL() << "no GPU device: " << failure->reason;               \
    GTEST_SKIP() << "no GPU device: " << failure->reason;                                    \
  }

TEST(RenderApp, AWindowPresentsSixtyFramesAndExitsWithTheExitCode) {
  if (!have_display()) GTEST_SKIP() << "no display";
  App app;
  const gpu::testing::MessageSink sink;
  windowed_render_app(app, 96, 64, sink);
  int frames = 0;
  app.add_system(Stage::update, "count", [&](ecs::World& world) {
    if (++frames == 60) world.send(AppExit{7});
  });
  const std::uint8_t code = app.run();
  // Has to follow the run, since the device is made when the plug-ins finish, and precede the
  // checks: without a device the app asks to exit with 1, and none of the expectations below would
  // apply.
  QUOR_SKIP_WITHOUT_DEVICE(app);
  sink.arm();
  EXPECT_EQ(code, 7);
  EXPECT_EQ(frames, 60);
  const auto* surfaces = app::render_app(app)->world().resource<app::Surfaces>();
  ASSERT_EQ(surfaces->entries.size(), 1u);
  ASSERT_NE(surfaces->entries.front().surface, nullptr);
  // The frame that sends the exit is still presented: the render app updates after the main
  // world's last stage, so the count is 60 and not 59.
  EXPECT_EQ(surfaces->entries.front().surface->presented(), 60u);
  EXPECT_EQ(surfaces->entries.front().surface->width(), 96u);
  // The window asked for no vertical sync.
  const gpu::PresentMode mode = surfaces->entries.front().surface->present_mode();
  // Which of the two modes is chosen depends on what the surface supports, so both are accepted.
  EXPECT_TRUE(mode == gpu::PresentMode::immediate || mode == gpu::PresentMode::mailbox);
}

// The swapchain follows the window: a new size, and a new present mode, which makes the surface
// again.
TEST(RenderApp, TheSwapchainFollowsTheWindowsSizeAndPresentMode) {
  if (!have_display()) GTEST_SKIP() << "no display";
  App app;
  const gpu::testing::MessageSink sink;
  windowed_render_app(app, 64, 48, sink);
  int frames = 0;
  std::vector<std::uint32_t> widths;
  // The changes are spaced five frames apart: resize in frame 5, new present mode in frame 10,
  // exit in frame 15. This leaves each one time to reach the swapchain before the next.
  app.add_system(Stage::update, "drive", [&](ecs::World& world) {
    ++frames;
    auto primary = world.query<window::Window>().with<window::PrimaryWindow>().entities();
    if (primary.size() != 1) return;
    if (frames == 5) SDL_SetWindowSize(window::native_window(world, primary[0]), 80, 40);
    if (frames == 10) world.get_mut<window::Window>(primary[0])->settings.present_mode = window::PresentMode::fifo;
    if (frames == 15) world.send(AppExit{0});
  });
  // This stage runs before the render app's update, so it sees the surface as the previous frame
  // left it. Frame 1 finds no entry and records nothing; the first width comes from frame 2.
  app.add_system(Stage::last, "look", [&](ecs::World&) {
    auto* render = app::render_app(app);
    const auto* surfaces = render == nullptr ? nullptr : render->world().resource<app::Surfaces>();
    if (surfaces != nullptr && surfaces->entries.size() == 1 && surfaces->entries[0].surface) {
      widths.push_back(surfaces->entries[0].surface->width());
    }
  });
  const std::uint8_t code = app.run();
  QUOR_SKIP_WITHOUT_DEVICE(app);
  sink.arm();
  EXPECT_EQ(code, 0);
  ASSERT_FALSE(widths.empty());
  EXPECT_EQ(widths.front(), 64u);
  // The last width was read in frame 15, after the surface had been made again, so it also shows
  // that the new surface took the resized window's width.
  EXPECT_EQ(widths.back(), 80u);
  const auto* surfaces = app::render_app(app)->world().resource<app::Surfaces>();
  ASSERT_EQ(surfaces->entries.size(), 1u);
  EXPECT_EQ(surfaces->entries[0].surface->present_mode(), gpu::PresentMode::fifo);
  // The new surface drew frames 10 to 15, the change's own frame first.
  EXPECT_EQ(surfaces->entries[0].surface->presented(), 6u);
}

// Two apps in turn draw into a window that a third app owns, the second on the device the first
// made: the window is handed in before either draws, each reads its own clear colour back from
// the window, and the process makes one Vulkan instance for both.
TEST(RenderApp, AppsShownInTurnDrawIntoAHandedInWindowOnAKeptDevice) {
  if (!have_display()) GTEST_SKIP() << "no display";
  setenv("LP_NUM_THREADS", "2", 0);
  window::WindowSettings settings;
  settings.title = "quor handed-in window test";
  settings.width = 64;
  settings.height = 48;
  settings.present_mode = window::PresentMode::auto_no_vsync;
  App outer;
  // The render plug-in normally inserts this, but the outer app has none. It must be there before
  // the update below opens the window.
  outer.world().insert_resource(window::VulkanWindows{});
  run_config::windowed(outer, settings, window::ExitCondition::never, false);
  outer.update();
  const auto primary = outer.world().query<window::Window>().with<window::PrimaryWindow>().entities();
  ASSERT_EQ(primary.size(), 1u);
  SDL_Window* native = window::native_window(outer.world(), primary[0]);
  ASSERT_NE(native, nullptr);
  // Makes sure that the instance counted later comes from the inner apps and not from the outer
  // one.
  ASSERT_EQ(gpu::live_instances(), 0u);

  struct Shown {
    // Stays empty when no usable image came back, which the caller's assertions report.
    std::optional<std::array<std::uint8_t, 4>> centre;
    // Keeps the device alive after the inner app that made it is destroyed at the end of show.
    std::shared_ptr<gpu::Device> device;
    bool skipped = false;
    std::string why;
  };
  // Runs one complete inner app over the shared native window and returns the centre pixel it read
  // back together with its device. It returns a value, so gtest's fatal assertions and skips,
  // which return void, cannot be used inside; a missing device is passed out through the skipped
  // flag instead.
  const auto show = [&](std::array<float, 4> clear, std::shared_ptr<gpu::Device> kept) {
    Shown out;
    App inner;
    run_config::windowed(inner, settings, window::ExitCondition::never, false, [](PluginGroup& group) {
      Plugin handed;
      handed.name = "handed_in";
      handed.build = [](App& app) { app.world().insert_resource(window::HandedIn{}); };
      group.add(std::move(handed));
    });
    app::Creation creation;
    creation.device = kept;
    inner.add_plugin(app::plugin(creation));
    // Called explicitly so that the primary window entity exists before the first update. The
    // native handle can then be attached before extract_windows asks for it to make the surface.
    inner.finish_plugins();
    if (const auto* failure = inner.world().resource<app::DeviceFailure>()) {
      out.skipped = true;
      out.why = failure->reason;
      return out;
    }
    const auto window = inner.world().query<window::Window>().with<window::PrimaryWindow>().entities();
    if (window.size() != 1) return out;
    window::hand_in(inner.world(), window[0], native);
    EXPECT_EQ(window::native_window(inner.world(), window[0]), native);
    inner.world().spawn_with(camera::Camera{}, view::ClearColour{clear});
    // Shared with the observer, which is stored in the inner world: the app is declared earlier
    // and so destroyed after this local, and the observer's own reference keeps the slot valid
    // until then.
    auto shot = std::make_shared<std::optional<quor_engine::image::Image>>();
    // Ends at the first image; the limit keeps a capture that never arrives from hanging the test.
    for (int frame = 0; frame < 400 && !*shot; ++frame) {
      outer.update();
      inner.update();
      // The request is made after four updates, and its observer is attached before the next one,
      // so the result cannot arrive unobserved.
      if (frame == 3) {
        const auto request = inner.world().spawn_with(capture::Screenshot{view::WindowTarget{}});
        inner.world().observe<capture::ScreenshotCaptured>(
            request, [shot](ecs::World&, ecs::Entity, const capture::ScreenshotCaptured& captured) { *shot = captured.image; });
      }
    }
    if (*shot && (*shot)->width > 0 && (*shot)->height > 0) {
      const auto& image = **shot;
      // Byte offset of the centre pixel at four bytes per pixel. For a 64 by 48 image it is (24 *
      // 64 + 32) * 4 = 6272, and bytes 6272 to 6275 are read.
      const std::size_t at = (static_cast<std::size_t>(image.height / 2) * image.width + image.width / 2) * 4;
      // The size check leaves the centre empty for an image with less data than that layout needs,
      // instead of reading past its end.
      if (image.data.size() >= at + 4) out.centre = {image.data[at], image.data[at + 1], image.data[at + 2], image.data[at + 3]};
    }
    // The resource is there because finish inserts either a RenderDevice or a DeviceFailure, and
    // the failure was ruled out above.
    out.device = inner.world().resource<app::RenderDevice>()->device;
    return out;
  };

  // Channels of exactly 0 or 1 read back as 0 or 255 with or without sRGB encoding, so the checks
  // can compare exact bytes.
  const Shown first = show({1.0f, 0.0f, 0.0f, 1.0f}, nullptr);
  if (first.skipped) {
    if (gpu::testing::in_ci()) FAIL() << "no GPU device: " << first.why;
    GTEST_SKIP() << "no GPU device: " << first.why;
  }
  ASSERT_TRUE(first.centre.has_value());
  EXPECT_EQ((*first.centre)[0], 255);
  EXPECT_EQ((*first.centre)[1], 0);
  EXPECT_EQ((*first.centre)[2], 0);
  ASSERT_NE(first.device, nullptr);
  // The first inner app is already gone here; the device held by the result is what keeps its
  // instance alive.
  EXPECT_EQ(gpu::live_instances(), 1u);

  // Needs no skip check: with a device handed in, finish does not try to create one, so that step
  // cannot fail.
  const Shown second = show({0.0f, 0.0f, 1.0f, 1.0f}, first.device);
  ASSERT_TRUE(second.centre.has_value());
  EXPECT_EQ((*second.centre)[0], 0);
  EXPECT_EQ((*second.centre)[1], 0);
  EXPECT_EQ((*second.centre)[2], 255);
  EXPECT_EQ(second.device, first.device) << "the second app made a device of its own";
  EXPECT_EQ(gpu::live_instances(), 1u);
}

}  // namespace
