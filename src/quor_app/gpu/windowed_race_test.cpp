// The sample race in a window, driven as a player drives: Up held for three seconds through the
// window's own key events, the window's last frame read back, then the window closed.
#include <SDL2/SDL.h>
#include <dlfcn.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "quor_app/race/tick/driving.hpp"
#include "quor_app/testing/pictures.hpp"
#include "quor_app/transition/fade.hpp"
#include "quor_app/graphics/warmup/pipeline_warmup.hpp"
#include "quor_app/race/race_app.hpp"
#include "quor_base/save.hpp"
#include "quor_engine/app/app.hpp"
#include "quor_engine/gpu/testing/gpu_harness.hpp"
#include "quor_engine/render/capture.hpp"
#include "quor_engine/render/png/png.hpp"
#include "quor_fixtures/core/temp_dir.hpp"
#include "quor_fixtures/install/sample_install.hpp"

// SDL's video start-up opens D-Bus, whose library keeps process-wide allocations until the
// process ends by design, and the software Vulkan driver keeps some of its own; LeakSanitizer
// would report them at exit in the sanitizer build. SDL unloads D-Bus when its video quits and
// the Vulkan loader unloads the driver with the last instance, after which LeakSanitizer could
// no longer name them: both stay loaded.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\nleak:libvulkan_lvp.so\n"; }
namespace {
[[maybe_unused]] void* const dbus_kept = dlopen("libdbus-1.so.3", RTLD_LAZY | RTLD_NODELETE);
[[maybe_unused]] void* const driver_kept = dlopen("libvulkan_lvp.so", RTLD_LAZY | RTLD_NODELETE);
}  // namespace

namespace {

using quor_app::test::have_display;

namespace capture = quor_engine::render::capture;

void push_key(SDL_Scancode code, bool down) {
  SDL_Event key{};
  key.type = down ? SDL_KEYDOWN : SDL_KEYUP;
  key.key.keysym.scancode = code;
  SDL_PushEvent(&key);
}

struct Rgb {
  int r = 0;
  int g = 0;
  int b = 0;
};

Rgb texel(const quor_engine::image::Image& image, std::uint32_t x, std::uint32_t y) {
  const std::size_t at = (std::size_t{y} * image.width + x) * 4;
  return {image.data[at], image.data[at + 1], image.data[at + 2]};
}

// The sample car's body is red; the road is grey and the ground brown, neither of them red.
bool body_red(Rgb c) { return c.r > 120 && c.g < 90 && c.b < 90; }

TEST(WindowedRace, UpHeldForThreeSecondsDrivesTheCarAndTheLastFrameShowsItOnTheRoad) {
  if (!have_display()) GTEST_SKIP() << "no display";
  {
    QUOR_TEST_DEVICE(device);  // only to know that the program will find one
    (void)device;
  }
  quor_fixtures::TempDir dir;
  const auto sample = dir.path() / "sample";
  ASSERT_TRUE(quor_fixtures::sample_install::write(sample));
  ::setenv("QUOR_AUDIO", "off", 1);

  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  auto app = quor_app::race_app({"--game-root", sample.string(), "--drive", "--opponents", "2", "--resolution",
                                 "640x360", "--body-contacts",
                                 (sample / "private" / "cd01.bin").string()},
                                false);
  if (!app || *app == nullptr) {
    testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    FAIL() << (app ? std::string("no application") : app.error()) << "\n" << err;
  }
  quor_engine::App& race = **app;

  struct Run {
    std::optional<std::chrono::steady_clock::time_point> pressed;
    bool released = false;
    bool asked = false;
    bool closed = false;
    float speed = 0.0f;
    std::optional<quor_engine::image::Image> frame;
    int retakes = 0;
    std::string log;  // why each retake was asked, for a failing run's message
  };
  auto run = std::make_shared<Run>();
  // Why a frame does not show the car on the road, or empty when it does.
  const auto fault = [](const quor_engine::image::Image& image) -> std::string {
    if (image.width != 640u || image.height != 360u) return "size";
    bool lit = false;
    for (std::size_t i = 0; i + 3 < image.data.size() && !lit; i += 4) {
      lit = image.data[i] != 0 || image.data[i + 1] != 0 || image.data[i + 2] != 0;
    }
    if (!lit) return "all black";
    bool red = false;
    for (std::uint32_t y = image.height / 3; y < 2 * image.height / 3 && !red; ++y) {
      for (std::uint32_t x = image.width / 3; x < 2 * image.width / 3 && !red; ++x) red = body_red(texel(image, x, y));
    }
    if (!red) return "no red body in the middle third";
    for (std::uint32_t x = 0; x < image.width; x += 8) {
      const Rgb c = texel(image, x, image.height - 1);
      if (body_red(c) || c.r + c.g + c.b <= 60) return "bottom row at x " + std::to_string(x);
    }
    return {};
  };
  race.add_system(quor_engine::Stage::last, "test_driver", [run, fault](quor_engine::ecs::World& world) {
    const auto now = std::chrono::steady_clock::now();
    if (!run->pressed) {
      push_key(SDL_SCANCODE_UP, true);
      run->pressed = now;
      return;
    }
    // Three seconds held, on the wall clock and in the drive's own ticks (a loaded machine
    // draws fewer frames, and the catch-up cap then lets the drive fall behind the clock); a
    // drive that stops ticking ends the wait after a minute.
    const auto* driving = world.resource<quor_app::Driving>();
    const bool driven = driving != nullptr && driving->ticks() * 0.016 >= 3.0;
    // The pipeline warm-up's cover hides the race until the warm-up is done.
    const auto* warmup = world.resource<quor_app::pipeline_warmup::Warmup>();
    // So does the opening fade's overlay until it has cleared (a loaded machine draws it slowly).
    const auto* fade = world.resource<quor_app::transition::Fade>();
    // And so does a reset's darkening: a car left at rest while the race waits to show is put
    // back on the road, the screen black half-way through.
    const bool shown = (warmup == nullptr || warmup->phase == quor_app::pipeline_warmup::Phase::Done) &&
                       (fade == nullptr || fade->opacity() <= 0.0f) &&
                       (driving == nullptr || driving->reset.darkness() <= 0.0f);
    // The key goes up once the car has driven its three seconds; the picture waits for the race
    // to show, which under a sanitizer and a busy machine can take minutes of pipeline warm-up.
    if (!run->released && now - *run->pressed >= std::chrono::seconds(3) &&
        (driven || now - *run->pressed >= std::chrono::seconds(60))) {
      if (driving != nullptr) {
        const auto v = driving->car().velocity();
        run->speed = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
      }
      push_key(SDL_SCANCODE_UP, false);
      run->released = true;
    }
    if (run->released && !run->asked && (shown || now - *run->pressed >= std::chrono::seconds(300))) {
      const std::string phase =
          warmup == nullptr ? "none" : std::string(quor_app::pipeline_warmup::phase_name(warmup->phase));
      run->log += "asked at " + std::to_string(std::chrono::duration<double>(now - *run->pressed).count()) +
                  " s: warm-up " + phase + ", fade " + (fade == nullptr ? "none" : std::to_string(fade->opacity())) +
                  ", reset " + (driving == nullptr ? "none" : std::to_string(driving->reset.darkness())) + "\n";
      const auto request = world.spawn_with(capture::Screenshot{quor_engine::render::view::WindowTarget{}});
      world.observe<capture::ScreenshotCaptured>(
          request, [run](quor_engine::ecs::World&, quor_engine::ecs::Entity, const capture::ScreenshotCaptured& shot) {
            run->frame = shot.image;
          });
      run->asked = true;
    }
    // A shot that does not show the car on the road yet is a frame the window had not drawn
    // (a busy machine under a sanitizer can present the swap image before the race's first
    // frame lands in it, or one still darkened by a transition the resources no longer show):
    // ask again, a number of times, so a race that never draws it still fails.
    if (run->frame && !run->closed && run->retakes < 20) {
      const std::string why = fault(*run->frame);
      if (!why.empty()) {
        run->log += "retake " + std::to_string(run->retakes + 1) + ": " + why + "\n";
        ++run->retakes;
        run->frame.reset();
        run->asked = false;
        return;
      }
    }
    if (run->frame && !run->closed) {
      SDL_Event quit{};
      quit.type = SDL_QUIT;
      SDL_PushEvent(&quit);
      run->closed = true;
    }
  });
  const std::uint8_t status = race.run();
  const std::string out = testing::internal::GetCapturedStdout();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(status, 0) << err;
  EXPECT_GT(run->speed, 5.0f);
  // The automatic smoke boundary stays off: the drive says it draws its smoke the ordinary way.
  EXPECT_NE(out.find("\nsmoke_boundary mode=ordinary_existing explicit_policy=false ground_effects=true groups=true "
                     "rendered=true automatic_not_installed=true\n"),
            std::string::npos)
      << out;

  // Each step the run goes on without is named once.
  std::map<std::string, int> passed;
  for (std::size_t at = 0; at < err.size();) {
    const auto end = err.find('\n', at);
    const std::string line = err.substr(at, end - at);
    if (line.ends_with("is not built yet; the run goes on without it")) ++passed[line];
    at = end == std::string::npos ? err.size() : end + 1;
  }
  EXPECT_TRUE(passed.contains("the light clusters (light_clusters) is not built yet; the run goes on without it"));
  EXPECT_FALSE(passed.contains("the damage parts (damage_parts) is not built yet; the run goes on without it"));
  EXPECT_FALSE(passed.contains("the tyre smoke (tyre_smoke) is not built yet; the run goes on without it"));
  for (const auto& [line, count] : passed) EXPECT_EQ(count, 1) << line;

  ASSERT_TRUE(run->frame.has_value());
  const auto& frame = *run->frame;
  ASSERT_EQ(frame.width, 640u);
  ASSERT_EQ(frame.height, 360u);
  bool red = false;
  for (std::uint32_t y = frame.height / 3; y < 2 * frame.height / 3 && !red; ++y) {
    for (std::uint32_t x = frame.width / 3; x < 2 * frame.width / 3 && !red; ++x) red = body_red(texel(frame, x, y));
  }
  EXPECT_TRUE(red) << "the car body is not in the middle third";
  for (std::uint32_t x = 0; x < frame.width; x += 8) {
    const Rgb c = texel(frame, x, frame.height - 1);
    EXPECT_FALSE(body_red(c)) << "x " << x;
    EXPECT_GT(c.r + c.g + c.b, 60) << "the bottom row shows neither road nor ground at x " << x;
  }
  if (HasFailure()) ADD_FAILURE() << "the shots asked:\n" << run->log;
  // The frame is kept beside the test for whoever looks at the run.
  std::vector<std::uint8_t> rgb;
  for (std::size_t i = 0; i + 3 < frame.data.size(); i += 4) rgb.insert(rgb.end(), {frame.data[i], frame.data[i + 1], frame.data[i + 2]});
  const auto png = quor_engine::render::png::encode(frame.width, frame.height, quor_engine::render::png::Channels::rgb, rgb);
  ASSERT_TRUE(png.has_value());
  EXPECT_TRUE(quor_base::save::file("windowed_race_last_frame.png",
                                    std::string_view(reinterpret_cast<const char*>(png->data()), png->size())));
}

}  // namespace
