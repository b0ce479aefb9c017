// A 640x480 window drawn at 240 rows: the 3-D view goes to a 320x240 image that the display
// camera stretches over the window under full-size UI text. The sample race prints the render
// scale's record and saves its window shot and ten window frames; a still scene of a cube, whose
// picture does not depend on the time, matches its reviewed golden.
#include <SDL2/SDL.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "quor_app/camera/orbit.hpp"
#include "quor_app/frame/frame_pacing.hpp"
#include "quor_app/graphics/render_scale.hpp"
#include "quor_app/menus/ui_font.hpp"
#include "quor_app/race/race_app.hpp"
#include "quor_app/run_configuration.hpp"
#include "quor_app/settings/data_dir.hpp"
#include "quor_app/testing/pictures.hpp"
#include "quor_app/testing/trace_lines.hpp"
#include "quor_engine/app/app.hpp"
#include "quor_engine/gpu/testing/gpu_harness.hpp"
#include "quor_engine/render/capture.hpp"
#include "quor_engine/render/resources/mesh.hpp"
#include "quor_engine/render/testing/render_harness.hpp"
#include "quor_engine/ui/node.hpp"
#include "quor_engine/ui/text.hpp"
#include "quor_engine/ui/render/testing/golden.hpp"
#include "quor_fixtures/core/temp_dir.hpp"
#include "quor_fixtures/install/sample_install.hpp"

namespace {

using quor_app::test::have_display;
using quor_app::test::bytes_of;

using ::testing::Contains;
using ::testing::HasSubstr;

TEST(FramePresentation, AWindowDrawnAt240RowsWithItsShotAndFrames) {
  if (!have_display()) GTEST_SKIP() << "no display";
  {
    QUOR_TEST_DEVICE(device);  // only to know that the program will find one
    (void)device;
  }
  quor_fixtures::TempDir dir;
  const auto sample = dir.path() / "sample";
  ASSERT_TRUE(quor_fixtures::sample_install::write(sample));
  // The data directory and the diagnostics are the process's, fixed once: a run of several tests
  // in one process keeps the first test's.
  quor_app::settings::store_data_dir(dir.path() / "data");
  const auto data = quor_app::settings::data_dir();
  std::filesystem::create_directories(data);
  const auto settings = dir.write("video.ini", "[video]\nrender_height = 240\n[osd]\nfps = off\n");
  ::setenv("QUOR_AUDIO", "off", 1);
  ::setenv("QUOR_WINDOW_SHOTS", "2", 1);
  ::setenv("QUOR_WINDOW_FRAMES", "10,19", 1);

  const auto shot = data / "window-shot-  2.0.png";
  const auto frames = data / "window-frames.rgb";
  const std::uintmax_t stream_bytes = 10ull * 640 * 480 * 3;

  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  auto app = quor_app::race_app(
      {"--game-root", sample.string(), "--drive", "--resolution", "640x480", "--settings", settings.string()}, false);
  if (!app || *app == nullptr) {
    testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    FAIL() << (app ? std::string("no application") : app.error()) << "\n" << err;
  }
  quor_engine::App& race = **app;
  // The run ends once the shot and every frame are on disk (or after a minute).
  auto started = std::make_shared<std::optional<std::chrono::steady_clock::time_point>>();
  race.add_system(quor_engine::Stage::last, "test_until_saved", [started, shot, frames, stream_bytes](quor_engine::ecs::World&) {
    const auto now = std::chrono::steady_clock::now();
    if (!*started) *started = now;
    // A stream not written yet has no size (file_size then answers the largest value).
    std::error_code absent;
    const std::uintmax_t size = std::filesystem::file_size(frames, absent);
    const bool saved = std::filesystem::exists(shot) && !absent && size >= stream_bytes;
    if (saved || now - **started > std::chrono::seconds(60)) {
      SDL_Event quit{};
      quit.type = SDL_QUIT;
      SDL_PushEvent(&quit);
    }
  });
  const std::uint8_t status = race.run();
  const std::string out = testing::internal::GetCapturedStdout();
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_EQ(status, 0) << err;

  const auto lines = quor_app::test::lines(out);
  EXPECT_THAT(lines, Contains("render_scale height=Rows(240) render=320x240 screen=640x480 mode=upscaled-image hud=window"));
  const auto moved = quor_app::test::starting(lines, "render_scale ui_roots to_window=");
  // The race's roots, and the pipeline warm-up's cover when it comes a frame later.
  ASSERT_FALSE(moved.empty()) << out;
  EXPECT_LE(moved.size(), 2u) << out;
  EXPECT_EQ(quor_app::test::starting(lines, "window_frame frame=").size(), 10u);
  EXPECT_THAT(lines, Contains("window_shot at_s=2 path=" + shot.string()));
  EXPECT_EQ(out.find("render_dynamic"), std::string::npos);  // a fixed height has no controller

  // Ten whole frames, 640 x 480 RGB each, appended in order.
  EXPECT_EQ(std::filesystem::file_size(frames), stream_bytes);
  EXPECT_TRUE(std::filesystem::exists(shot));
}

// The same presentation over a still scene: an unlit cube seen by the viewer camera, with a UI
// text root on that camera, shot at 2 s.
TEST(FramePresentation, AStillCubeAt240RowsUnderFullSizeTextIsTheReviewedGolden) {
  if (!have_display()) GTEST_SKIP() << "no display";
  {
    QUOR_TEST_DEVICE(device);
    (void)device;
  }
  quor_fixtures::TempDir dir;
  quor_app::settings::store_data_dir(dir.path() / "data");
  const auto data = quor_app::settings::data_dir();
  ::setenv("QUOR_WINDOW_SHOTS", "2", 1);
  const auto shot = data / "window-shot-cube-  2.0.png";

  namespace harness = quor_engine::render::testing;
  namespace view = quor_engine::render::view;
  quor_engine::App app;
  quor_app::run_configuration::Windowed run;
  run.width = 640;
  run.height = 480;
  run.audio_off = true;
  quor_app::run_configuration::windowed(app, run);
  quor_app::run_configuration::renderer(app, {});
  quor_app::ui_font::install(app);
  const auto unused = harness::add_image(app, harness::target_image(8, 8));
  const auto camera = harness::spawn_scene_camera(app, unused, {0.05f, 0.07f, 0.1f, 1.0f}, {2.2f, 1.8f, 3.0f},
                                                  {0.0f, 0.0f, 0.0f});
  app.world().insert(camera, view::RenderTarget{view::WindowTarget{}});
  app.world().insert(camera, quor_app::ViewerCamera{});
  quor_engine::render::material::StandardMaterial orange;
  orange.base_colour = {0.9f, 0.35f, 0.05f, 1.0f};
  orange.unlit = true;
  harness::spawn_drawn(app, harness::add_mesh(app, quor_engine::render::mesh::cube()), harness::add_material(app, orange),
                       quor_engine::math::Affine{});
  namespace ui = quor_engine::ui::node;
  ui::Node node;
  node.position = ui::Position::absolute;
  node.offsets.left = ui::Val::px(16.0f);
  node.offsets.top = ui::Val::px(16.0f);
  quor_engine::ui::text::TextFont font;
  font.size = 24.0f;
  app.world().spawn_with(node, quor_engine::ui::text::Text{"Full-size text over 240 rows"}, font,
                         ui::TargetCamera{camera});

  testing::internal::CaptureStdout();
  quor_app::render_scale::install(app, quor_app::render_scale::RenderHeight{quor_app::render_scale::RenderHeight::Kind::lines, 240});
  quor_app::frame_pacing::install_window_shots_as(app, "cube");
  auto started = std::make_shared<std::optional<std::chrono::steady_clock::time_point>>();
  app.add_system(quor_engine::Stage::last, "test_until_saved", [started, shot](quor_engine::ecs::World&) {
    const auto now = std::chrono::steady_clock::now();
    if (!*started) *started = now;
    if (std::filesystem::exists(shot) || now - **started > std::chrono::seconds(60)) {
      SDL_Event quit{};
      quit.type = SDL_QUIT;
      SDL_PushEvent(&quit);
    }
  });
  const std::uint8_t status = app.run();
  const std::string out = testing::internal::GetCapturedStdout();
  ASSERT_EQ(status, 0);
  EXPECT_THAT(out, HasSubstr("render_scale height=Rows(240) render=320x240 screen=640x480 mode=upscaled-image hud=window\n"
                             "render_scale ui_roots to_window=1 back_to_view=0\n"));
  EXPECT_THAT(out, HasSubstr("window_shot at_s=2 path=" + shot.string() + "\n"));

  const std::string png = bytes_of(shot);
  auto decoded = quor_engine::render::capture::decode_png(
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(png.data()), png.size()));
  ASSERT_TRUE(decoded) << decoded.error();
  ASSERT_EQ(decoded->width, 640u);
  ASSERT_EQ(decoded->height, 480u);
  quor_engine::image::Image picture;
  picture.width = decoded->width;
  picture.height = decoded->height;
  picture.data = decoded->rgba;
  const auto golden = quor_engine::ui::render::testing::compare_with_golden(
      picture, std::filesystem::path(QUOR_APP_GPU_TESTDATA) / "cube_window_240_rows.png");
  EXPECT_TRUE(golden.passed) << golden.report;
}

}  // namespace
