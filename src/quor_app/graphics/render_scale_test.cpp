/*
 * Checks the settings parsers, the pass that fits the view to the window, and the controller that
 * changes the rows from frame times. Presentation tests build a small world in `Scene`, run
 * `apply` and `ui_on_window` as one frame, and compare both the printed records and the entities
 * and images left behind. Controller tests drive a `Dynamic` directly through `run`, which passes
 * frame times in place of a clock, so seconds of play take no real waiting. State carries over
 * between calls on the same `Scene` or `Dynamic`, so the steps inside a test depend on their
 * order.
 */
#include "quor_app/graphics/render_scale.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "quor_app/camera/orbit.hpp"
#include "quor_app/testing/trace_lines.hpp"
#include "quor_engine/platform/window.hpp"
#include "quor_engine/render/view.hpp"
#include "quor_engine/scene/camera.hpp"
#include "quor_engine/ui/node.hpp"

namespace quor_app::render_scale {
namespace {

using quor_engine::ecs::Entity;
using quor_engine::ecs::World;
using Kind = RenderHeight::Kind;

// Skips `RenderHeight::parse`, so the 240 to 4320 range isn't checked here.
constexpr RenderHeight rows(std::uint32_t n) { return RenderHeight{Kind::lines, n}; }

TEST(RenderScaleParsers, OneTable) {
  const std::string height_error = "`render_height` needs auto, native or 240..4320";
  const std::string refresh_error = "`refresh_hz` needs system or 30..240";
  const std::string mode_error = "`present_mode` needs fifo, auto_vsync or auto_no_vsync";
  const std::string latency_error = "`frame_latency` needs 1..3";
  // Each parser is wrapped to give one string, the printed value on success or the error message
  // on failure, so a single table can hold cases for all four. Heights go through `record`, which
  // is why "AUTO" comes back as "Auto" and not as a settings word.
  auto height = [](std::string_view t) {
    const auto r = RenderHeight::parse(t);
    return r ? record(*r) : r.error();
  };
  auto refresh = [](std::string_view t) {
    const auto r = refresh_hz(t);
    return r ? text(*r) : r.error();
  };
  auto mode = [](std::string_view t) {
    const auto r = present_mode(t);
    return r ? std::string(name(*r)) : r.error();
  };
  auto latency = [](std::string_view t) {
    const auto r = frame_latency(t);
    return r ? std::to_string(*r) : r.error();
  };
  // `parse` is a plain function pointer, so the lambdas above must capture nothing; the unary plus
  // in the table converts them.
  struct Case {
    std::string (*parse)(std::string_view);
    std::string_view text;
    std::string want;
  };
  // The cases fix the accepted form: letter case is ignored, one leading plus is allowed, both
  // ends of a range belong to it, and surrounding spaces or an empty text are errors. "NaN" needs
  // its own case because it compares false with both 30 and 240.
  const Case cases[] = {
      {+height, "AUTO", "Auto"},
      {+height, "Native", "Native"},
      {+height, "+720", "Rows(720)"},
      {+height, "240", "Rows(240)"},
      {+height, "4320", "Rows(4320)"},
      {+height, "239", height_error},
      {+height, "4321", height_error},
      {+height, "-5", height_error},
      {+height, " 720", height_error},
      {+height, "+", height_error},
      {+height, "", height_error},
      {+height, "autox", height_error},
      {+refresh, "SYSTEM", "system"},
      {+refresh, "240", "240"},
      {+refresh, "29.9", refresh_error},
      {+refresh, "240.5", refresh_error},
      {+refresh, "NaN", refresh_error},
      {+mode, "FIFO", "fifo"},
      {+mode, "Auto_No_Vsync", "auto_no_vsync"},
      {+mode, "fifo ", mode_error},
      {+latency, "0", latency_error},
      {+latency, "4", latency_error},
      {+latency, "+3", "3"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.parse(c.text), c.want) << '"' << c.text << '"';
}

// A world with a primary window and a viewer camera, as a windowed race has them.
struct Scene {
  World world;
  Entity window;
  Entity viewer;

  Scene(std::uint32_t width, std::uint32_t height, RenderHeight wanted) {
    quor_engine::window::Window w;
    w.settings.width = width;
    w.settings.height = height;
    w.open = true;
    window = world.spawn_with(w, quor_engine::window::PrimaryWindow{});
    viewer = world.spawn_with(quor_engine::camera::Camera{}, ViewerCamera{});
    // The resource is inserted directly, not through `install`, so `dynamic` is empty until a test
    // sets it. `window_size` starts at 0x0, which differs from the window and makes the first
    // frame a change.
    RenderScale scale;
    scale.height = wanted;
    world.insert_resource(std::move(scale));
  }
  // Keeps the order `install` gives the systems: `apply` makes or removes the display camera, and
  // `ui_on_window` then moves the UI roots to match. The result is what both printed, empty when
  // nothing changed.
  std::string frame() {
    testing::internal::CaptureStdout();
    apply(world);
    ui_on_window(world);
    return testing::internal::GetCapturedStdout();
  }
  RenderScale& scale() { return *world.resource_mut<RenderScale>(); }
  // Only the type of `marker` matters; its value is unused.
  std::size_t count(auto marker) { return world.query<const decltype(marker)>().count(); }
};

// The settings file's words and the window layer's codes are ordered apart: fifo is the layer's 2.
TEST(RenderScalePresentMode, EachChoiceReachesTheWindowAsItsOwnMode) {
  using quor_engine::window::PresentMode;
  // The using-declaration above hides this module's enum of the same name, so the choice has to be
  // qualified.
  EXPECT_EQ(window_mode(render_scale::PresentMode::fifo), PresentMode::fifo);
  EXPECT_EQ(window_mode(render_scale::PresentMode::auto_vsync), PresentMode::auto_vsync);
  EXPECT_EQ(window_mode(render_scale::PresentMode::auto_no_vsync), PresentMode::auto_no_vsync);
  // A plain cast of the choice would give 0, since fifo comes first in this module's enum.
  EXPECT_EQ(static_cast<int>(window_mode(*present_mode("fifo"))), 2);
}

TEST(RenderScaleApply, UpscalesBelowTheWindowAndMovesTheHud) {
  Scene s(1920, 1080, rows(720));
  // The root targets the viewer camera beforehand, which gives `ui_on_window` one root to move and
  // later to move back.
  const Entity hud = s.world.spawn_with(quor_engine::ui::node::Node{}, quor_engine::ui::node::TargetCamera{s.viewer});
  EXPECT_EQ(s.frame(),
            "render_scale height=Rows(720) render=1280x720 screen=1920x1080 mode=upscaled-image hud=window\n"
            "render_scale ui_roots to_window=1 back_to_view=0\n");
  // The viewer draws into a 1280x720 image, the display camera and its image node show it.
  const auto* target = s.world.get<quor_engine::render::view::RenderTarget>(s.viewer);
  // Stops the test here on null, because the pointer is dereferenced next.
  ASSERT_NE(target, nullptr);
  const auto* image_target = std::get_if<quor_engine::render::view::ImageTarget>(&target->target);
  ASSERT_NE(image_target, nullptr);
  const auto* image = s.world.resource<quor_engine::assets::Assets<quor_engine::image::Image>>()->get(image_target->image);
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->width, 1280u);
  EXPECT_EQ(image->height, 720u);
  EXPECT_TRUE(image->render_target);
  ASSERT_TRUE(s.scale().display_camera);
  const Entity display = *s.scale().display_camera;
  EXPECT_EQ(s.world.get<quor_engine::camera::Camera>(display)->order, 1);
  EXPECT_TRUE(s.world.has<quor_engine::ui::node::DefaultUiCamera>(display));
  EXPECT_EQ(s.world.get<quor_engine::ui::node::TargetCamera>(hud)->camera, display);
  EXPECT_EQ(s.count(DisplayImage{}), 1u);
  EXPECT_EQ((s.world.query<const DisplayImage, const quor_engine::ui::node::GlobalZIndex>().count()), 1u);

  // An unchanged frame makes nothing.
  EXPECT_EQ(s.frame(), "");

  // Leaving the upscaled mode (as the video options do it) moves the HUD back and takes the
  // camera, its image node and the image away.
  s.scale().height = RenderHeight{Kind::native};
  // A stored size of 0x0 can't match the 1920x1080 window, so the next frame fits the target again
  // for the new height.
  s.scale().window_size = {0, 0};
  EXPECT_EQ(s.frame(),
            "render_scale height=Native render=1920x1080 screen=1920x1080 mode=native\n"
            "render_scale ui_roots to_window=0 back_to_view=1\n");
  EXPECT_EQ(s.world.get<quor_engine::ui::node::TargetCamera>(hud)->camera, s.viewer);
  EXPECT_FALSE(s.world.has<OnWindow>(hud));
  // `display` was copied before the switch, so it still names the old camera and can show that the
  // entity is gone.
  EXPECT_FALSE(s.world.alive(display));
  EXPECT_EQ(s.count(DisplayImage{}), 0u);
  EXPECT_EQ(s.count(DisplayCamera{}), 0u);
  // An image left in the assets here would add one more with each toggle.
  EXPECT_EQ(s.world.resource<quor_engine::assets::Assets<quor_engine::image::Image>>()->size(), 0u);
  EXPECT_TRUE(std::holds_alternative<quor_engine::render::view::WindowTarget>(
      s.world.get<quor_engine::render::view::RenderTarget>(s.viewer)->target));

  // Toggling again makes one camera and one node, not one more each time.
  s.scale().height = rows(720);
  s.scale().window_size = {0, 0};
  s.frame();
  EXPECT_EQ(s.count(DisplayImage{}), 1u);
  EXPECT_EQ(s.count(DisplayCamera{}), 1u);
}

// Covers rows equal to the window and above it. The record still prints the requested number, not
// one cut to 1080.
TEST(RenderScaleApply, RowsAtOrAboveTheWindowStayNative) {
  for (const std::uint32_t n : {1080u, 2000u}) {
    Scene s(1920, 1080, rows(n));
    EXPECT_EQ(s.frame(), "render_scale height=Rows(" + std::to_string(n) +
                             ") render=1920x1080 screen=1920x1080 mode=native\n");
    EXPECT_FALSE(s.scale().display_camera);
  }
  // A window resize is a new frame to fit.
  Scene s(1920, 1080, rows(720));
  s.frame();
  s.world.get_mut<quor_engine::window::Window>(s.window)->settings.height = 1440;
  s.world.get_mut<quor_engine::window::Window>(s.window)->settings.width = 2560;
  // Both windows are 16:9, so the width stays at 2560 x 720 / 1440 = 1280 and only the screen size
  // changes.
  EXPECT_EQ(s.frame(), "render_scale height=Rows(720) render=1280x720 screen=2560x1440 mode=upscaled-image hud=window\n");
  EXPECT_EQ(s.count(DisplayImage{}), 1u);
  EXPECT_EQ(s.world.resource<quor_engine::assets::Assets<quor_engine::image::Image>>()->size(), 1u);
}

TEST(RenderScaleApply, AutoFollowsTheController) {
  const RenderHeight automatic{};
  // Without a controller, Auto means the window's height on desktop and 720 rows with the mobile
  // preset.
  EXPECT_EQ(choose(automatic, std::nullopt, false, 1920, 1080).height, "Native");
  EXPECT_EQ(choose(automatic, std::nullopt, true, 1920, 1080).height, "Rows(720)");
  // Passing the switch as an argument keeps the test independent of QUOR_DYNAMIC_RES in the
  // environment.
  Dynamic d = *auto_dynamic(automatic, std::nullopt, false);
  d.rows = 888;
  const Choice c = choose(automatic, d, false, 1920, 1080);
  EXPECT_EQ(c.height, "Rows(888)");
  EXPECT_TRUE(c.upscaled);
  EXPECT_EQ(c.render, (std::array<std::uint32_t, 2>{1579, 888}));  // 1920 x 888 / 1080 = 1578.67
}

using std::chrono::milliseconds;

// Feeds frames of `ms` for `seconds` and returns the records.
std::vector<std::string> run(Dynamic& d, std::uint32_t height, double ms, double seconds, float factor = 1.0f) {
  std::vector<std::string> out;
  const auto delta = std::chrono::duration_cast<quor_engine::time::Duration>(std::chrono::duration<double, std::milli>(ms));
  // Rounds to the nearest whole frame: 1.05 s at 25 ms is 42 frames. Without the added 0.5, a
  // quotient just under a whole number would lose a frame.
  for (int frames = static_cast<int>(seconds * 1000.0 / ms + 0.5); frames > 0; --frames) {
    // Simulation work is 0 in each frame, so only the frame time drives the decisions.
    for (auto& line : d.adjust(height, factor, false, delta, 0.0f)) out.push_back(std::move(line));
  }
  return out;
}

TEST(RenderScaleController, LateFramesStepDownAndAnIneffectiveStepIsUndone) {
  Dynamic d = *auto_dynamic(RenderHeight{}, std::nullopt, false);
  // Warm-up (3 s) and 20 late frames at 25 ms.
  auto lines = run(d, 1080, 25.0, 3.0 + 20 * 0.025 + 0.025);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "render_dynamic version=3 event=range floor=552 ceiling=1080 scale_factor=1");
  EXPECT_EQ(lines[1],
            "render_dynamic version=3 rows=888 from=1080 reason=late frame_ms=25.0 work_ms=0.0 probe_gain_ms=0.00 "
            "pixel_gain_ms=0.00 floor=552 ceiling=1080");
  // A second later the frames are as slow as before: the step did not help.
  lines = run(d, 1080, 25.0, 1.05);
  ASSERT_EQ(lines.size(), 1u);
  // The 8.10 ms is the saving to expect if cost follows the pixel count: 25 x (1 - (888 /
  // 1080)^2). The measured gain is 0, so the rows go back to 1080.
  EXPECT_EQ(lines[0],
            "render_dynamic version=3 rows=1080 from=888 reason=ineffective frame_ms=25.0 work_ms=0.0 "
            "probe_gain_ms=0.00 pixel_gain_ms=8.10 floor=552 ceiling=1080");
  // No step down for 60 s, then the controller tries again.
  EXPECT_TRUE(run(d, 1080, 25.0, 59.9).empty());
  lines = run(d, 1080, 25.0, 0.5);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with("render_dynamic version=3 rows=888 from=1080 reason=late")) << lines[0];
}

TEST(RenderScaleController, HitchesAreIgnoredAndHeldRowsAreNotRetakenEarly) {
  Dynamic d = *auto_dynamic(RenderHeight{}, std::nullopt, false);
  // Uses up the range record, so the frames below can be expected to return nothing, and ends
  // before the 3 s warm-up allows a step.
  run(d, 1080, 25.0, 1.0);
  const Dynamic before = d;
  // 250 equals `hitch_ms`, so the limit itself counts as a hitch; a negative delta is dropped too.
  for (const double ms : {250.0, 400.0, -5.0}) {
    const auto delta = std::chrono::duration_cast<quor_engine::time::Duration>(std::chrono::duration<double, std::milli>(ms));
    EXPECT_TRUE(d.adjust(1080, 1.0f, false, delta, 0.0f).empty());
  }
  // Exact float comparison works because an ignored frame must leave the averages untouched.
  EXPECT_EQ(d.frame_ms, before.frame_ms);
  EXPECT_EQ(d.elapsed, before.elapsed);

  // A slightly late window steps down by the least step, 48 rows; fast frames then prove the step
  // and step back up, but not to the held 1080 rows within 15 s.
  Dynamic e = *auto_dynamic(RenderHeight{}, std::nullopt, false);
  std::vector<std::string> lines;
  // Feeds one frame per pass, so `lines` ends up with the records of the stepping frame alone. The
  // cap of 1000 ends the loop if no step comes. At 18.5 ms the root rule asks for about 55 rows,
  // which becomes 48 as a multiple of 24.
  for (int frame = 0; frame < 1000 && e.rows != 1032; ++frame) lines = run(e, 1080, 18.5, 0.0185);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with("render_dynamic version=3 rows=1032 from=1080 reason=late")) << lines[0];
  lines = run(e, 1080, 10.0, 14.0);
  ASSERT_FALSE(lines.empty());
  for (const auto& line : lines) EXPECT_EQ(line.find("rows=1080"), std::string::npos) << line;
  // One step up of 24 rows from 1032; the next would reach the held 1080.
  EXPECT_EQ(e.rows, 1056u);
  // Brings the fast frames to 18 s, past the 15 s of `block_s`.
  lines = run(e, 1080, 10.0, 4.0);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with("render_dynamic version=3 rows=1080 from=1056 reason=on_time")) << lines[0];
}

TEST(RenderScaleController, RangeAndStepRules) {
  struct RangeCase {
    std::uint32_t height;
    float factor;
    std::uint32_t floor;
    std::uint32_t ceiling;
  };
  // The floors here equal half the ceiling rounded up to a multiple of 24: 1080 gives 540, then
  // 552. The ceiling isn't rounded, as 1117 shows, and at scale factor 2 the 2160 rows are cut to
  // `hidpi_ceiling`.
  for (const RangeCase c : {RangeCase{1080, 1.0f, 552, 1080}, RangeCase{1117, 1.0f, 576, 1117},
                            RangeCase{2160, 2.0f, 720, 1440}, RangeCase{1440, 1.0f, 720, 1440}}) {
    Dynamic d = *auto_dynamic(RenderHeight{}, std::nullopt, false);
    // Exactly one frame, enough to set the range and start the rows at the ceiling.
    run(d, c.height, 10.0, 0.01, c.factor);
    EXPECT_EQ(d.floor, c.floor) << c.height;
    EXPECT_EQ(d.ceiling, c.ceiling) << c.height;
    EXPECT_EQ(d.rows, c.ceiling) << c.height;
  }
  Dynamic d;
  // `step_down` returns the new count without storing it, so the next three cases all start from
  // 1080.
  d.rows = 1080;
  d.floor = 552;
  d.frame_ms = 25.0f;
  EXPECT_EQ(d.step_down(), 888u);  // min(1080 - 1080 x sqrt(0.6667), 270) = 198.2, 192 rows
  d.frame_ms = 100.0f;
  EXPECT_EQ(d.step_down(), 816u);  // a quarter at most: 270, 264 rows
  // Under the target the root exceeds 1 and the computed drop is negative, so the minimum applies.
  d.frame_ms = 16.0f;
  EXPECT_EQ(d.step_down(), 1032u);  // at least 48
  // 560 - 48 would be 512.
  d.rows = 560;
  EXPECT_EQ(d.step_down(), 552u);  // never below the floor

  // The switch and the mobile preset.
  EXPECT_FALSE(auto_dynamic(RenderHeight{}, std::string("0"), false));
  // The trailing space makes this differ from "0", so the controller stays on.
  EXPECT_TRUE(auto_dynamic(RenderHeight{}, std::string("0 "), false));
  EXPECT_FALSE(auto_dynamic(rows(720), std::nullopt, false));
  // The mobile range is set at creation, while the desktop one stays 0 until the first frame
  // supplies a window height, as the install record below prints.
  const Dynamic mobile = *auto_dynamic(RenderHeight{}, std::nullopt, true);
  EXPECT_EQ(mobile.floor, 480u);
  EXPECT_EQ(mobile.ceiling, 720u);
  EXPECT_EQ(mobile.rows, 720u);
  EXPECT_EQ(install_record(*auto_dynamic(RenderHeight{}, std::nullopt, false)),
            "render_dynamic version=3 event=install floor=0 ceiling=0 target_ms=16.67 late_ms=18 on_time_ms=17.2 "
            "down_rows=48..0.25/0.5s hidpi_ceiling=1440 hitch_ms=250 up_rows=24/3s block_s=15 cpu_share=0.5 "
            "cpu_ms=16 probe_s=1 gpu_share=0.5 hold_s=60");
}

// With the switch off, Auto stays at the window's height and the controller says nothing.
TEST(RenderScaleController, SwitchedOffAutoIsNative) {
  Scene s(1920, 1080, RenderHeight{});
  // Yields no controller, the same state `install` would leave with the switch at "0".
  s.scale().dynamic = auto_dynamic(RenderHeight{}, std::string("0"), false);
  EXPECT_EQ(s.frame(), "render_scale height=Native render=1920x1080 screen=1920x1080 mode=native\n");
  testing::internal::CaptureStdout();
  adjust_height(s.world);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

}  // namespace
}  // namespace quor_app::render_scale
