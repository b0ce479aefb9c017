// The results art on a device: the sample's results screen, asked for by a post-race page, drawn
// off-screen by its own camera at the main view's size, against a reviewed golden; the sun keeps
// no shadow cascades for the results camera.
#include <gtest/gtest.h>

#include <fstream>

#include "quor_app/camera/orbit.hpp"
#include "quor_app/menus/pause_menu/labels.hpp"
#include "quor_app/menus/post_race/post_race.hpp"
#include "quor_app/menus/post_race/present.hpp"
#include "quor_app/race/tick/driving.hpp"
#include "quor_app/testing/pictures.hpp"
#include "quor_app/testing/process_run.hpp"
#include "quor_engine/render/png/png.hpp"
#include "quor_fixtures/install/sample_install.hpp"
#include "quor_app/osd/results_art/live.hpp"
#include "quor_app/osd/results_art/loading.hpp"
#include "quor_engine/render/lighting/light.hpp"
#include "quor_engine/render/lighting/shadow.hpp"
#include "quor_engine/render/testing/render_harness.hpp"
#include "quor_engine/scene/transform.hpp"
#include "quor_engine/ui/plugin.hpp"
#include "quor_engine/ui/render/render.hpp"
#include "quor_engine/ui/render/testing/golden.hpp"
#include "quor_fixtures/core/temp_dir.hpp"
#include "quor_fixtures/display/osd_dial.hpp"
#include "quor_fixtures/install/sample_front_end.hpp"

namespace {

namespace testing = quor_engine::render::testing;
namespace ra = quor_app::results_art;

TEST(ResultsArtGpu, TheSamplesResultsScreenOffScreen) {
  quor_fixtures::TempDir root;
  const auto write = [&](const auto& files) {
    for (const auto& [path, bytes] : files) {
      root.write(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    }
  };
  write(quor_fixtures::sample_front_end::files());
  write(quor_fixtures::osd_dial::files());
  QUOR_OFFSCREEN_APP(app, {}, true, [&](quor_engine::App& a) {
    a.add_plugin(quor_engine::ui::plugin());
    a.add_plugin(quor_engine::ui::render::plugin());
    // The load runs at once here; the program runs it on its own thread.
    ra::install(a, root.path(), ra::Switches{}, [](std::function<void()> job) {
      job();
      return true;
    });
  });

  auto& world = app.world();
  const auto target = testing::add_image(app, testing::target_image(320, 180));
  const auto main = testing::spawn_camera(app, target, {0.2f, 0.2f, 0.2f, 1.0f});
  world.insert(main, quor_app::ViewerCamera{});
  world.insert(main, quor_engine::transform::Transform{});
  world.insert(main, quor_engine::transform::GlobalTransform{});
  quor_engine::render::light::DirectionalLight sun;
  sun.shadows_enabled = true;
  const auto light = world.spawn_with(sun, quor_engine::transform::Transform{}.looking_at({0.3f, -1.0f, -0.2f}, {0, 1, 0}),
                                      quor_engine::transform::GlobalTransform{});

  quor_app::post_race::View view;
  view.heading = {"RACE RESULTS", "SAMPLE CIRCUIT"};
  view.rows = {{"POS", "DRIVER", "TIME", "", "", ""},
               {"1", "A DRIVER", "1:01.234", "", "", ""},
               {"2", "YOU", "1:02.345", "", "", ""},
               {"3", "B DRIVER", "1:03.456", "", "", ""}};
  view.highlighted = 2;
  view.lines = {"BEST LAP 1:01.234", "TOP 212"};
  view.screen = ra::Screen::Results;
  world.resource_mut<ra::Shown>()->view = view;

  (void)testing::screenshot(app, target, 6);
  const ra::Live* live = world.resource<ra::Live>();
  ASSERT_NE(live, nullptr);
  EXPECT_EQ(live->size, (std::array<std::uint32_t, 2>{320, 180}));
  const auto shot = testing::screenshot(app, live->target, 1);
  ASSERT_TRUE(shot.has_value());
  ASSERT_EQ(shot->width, 320u);
  ASSERT_EQ(shot->height, 180u);
  const auto golden = quor_engine::ui::render::testing::compare_with_golden(
      *shot, std::filesystem::path(QUOR_APP_GPU_TESTDATA) / "screens/results_art_320x180.png");
  EXPECT_TRUE(golden.passed) << golden.report;

  const auto* cascades = world.get<quor_engine::render::shadow::Cascades>(light);
  ASSERT_NE(cascades, nullptr);
  EXPECT_TRUE(cascades->by_view.contains(main));
  EXPECT_FALSE(cascades->by_view.contains(live->camera));
}

// The post-race pages on the art: a race of three, the player second, on its results page. The
// page is built by the pages from the race's standings and the sample's language table, handed
// to the art through `Shown`, and the art's update lays it out.
TEST(ResultsArtGpu, TheSamplesResultsPageFromThePostRacePages) {
  quor_fixtures::TempDir root;
  ASSERT_TRUE(quor_fixtures::sample_install::write(root.path() / "game"));
  const auto game = root.path() / "game";
  QUOR_OFFSCREEN_APP(app, {}, true, [&](quor_engine::App& a) {
    a.add_plugin(quor_engine::ui::plugin());
    a.add_plugin(quor_engine::ui::render::plugin());
    ra::install(a, game, ra::Switches{}, [](std::function<void()> job) {
      job();
      return true;
    });
  });
  auto& world = app.world();
  const auto target = testing::add_image(app, testing::target_image(320, 180));
  const auto main = testing::spawn_camera(app, target, {0.2f, 0.2f, 0.2f, 1.0f});
  world.insert(main, quor_app::ViewerCamera{});
  world.insert(main, quor_engine::transform::Transform{});
  world.insert(main, quor_engine::transform::GlobalTransform{});

  quor_app::Opponents field;
  quor_tools::race::Standings standings;
  standings.lap_length = 1000.0;
  for (const double finish : {62.345, 61.234, 63.456}) {
    quor_tools::race::Car car;
    car.finish = finish;
    car.lap_ends = {finish};
    car.status = quor_tools::race::Status::finished();
    standings.cars.push_back(car);
    field.cars.push_back(quor_tools::car::Car::default_car());
  }
  field.standings = std::move(standings);
  world.insert_resource(quor_app::Driving(std::move(field)));
  world.insert_resource(quor_app::pause_menu::Labels::load(game));
  quor_app::post_race::PostRace post;
  post.stage = quor_app::post_race::Stage::of(quor_app::post_race::Stage::Kind::Results);
  world.insert_resource(std::move(post));
  app.add_system(quor_engine::Stage::update, "test_post_race_present",
                 [state = quor_app::post_race::Presented{}](quor_engine::ecs::World& w) mutable {
                   (void)quor_app::post_race::present(w, state);
                 });

  ::testing::internal::CaptureStdout();
  (void)testing::screenshot(app, target, 6);
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("results_art board rows=3 drift=false drawn="), std::string::npos) << out;
  const ra::Live* live = world.resource<ra::Live>();
  ASSERT_NE(live, nullptr);
  ASSERT_TRUE(live->current.has_value());
  EXPECT_EQ(live->current->highlighted, 2u);
  EXPECT_EQ(live->current->rows[2][1], "You");
  const auto shot = testing::screenshot(app, live->target, 1);
  ASSERT_TRUE(shot.has_value());
  const auto golden = quor_engine::ui::render::testing::compare_with_golden(
      *shot, std::filesystem::path(QUOR_APP_GPU_TESTDATA) / "screens/results_art_pages_320x180.png");
  EXPECT_TRUE(golden.passed) << golden.report;
}

// The sample's one-lap time trial in a window, continuing by itself through its post-race pages:
// the art's window capture is saved in the data directory as soon as the first page shows.
TEST(ResultsArtGpu, AWindowedTimeTrialSavesTheResultsShot) {
  if (!quor_app::test::have_display()) GTEST_SKIP() << "no display";
  {
    QUOR_TEST_DEVICE(device);  // only to know that the program will find one
    (void)device;
  }
  quor_fixtures::TempDir dir;
  const auto sample = dir.path() / "sample";
  ASSERT_TRUE(quor_fixtures::sample_install::write(sample));
  const auto data = dir.path() / "data";
  const auto o = quor_app::test::run_process(
      QUOR_APP_EXE,
      {"--game-root", sample.string(), "--resolution", "320x200", "--drive", "--drive-ticks", "7500",
       "--time-trial-laps", "1", "--data-dir", data.string()},
      {{"QUOR_AUDIO", "off"}, {"QUOR_AUTOPILOT", "1"}, {"QUOR_RESULTS_CONTINUE", "1"}, {"QUOR_RESULTS_SHOT", "0"}},
      {dir.folder("work"), dir.path() / "home", dir.path() / "xdg", dir.path()});
  ASSERT_EQ(o.status, 0) << o.err;
  const auto shot = data / "window-shot-results.png";
  EXPECT_NE(o.out.find("\nresults_shot path=" + shot.string() + " art=on rows=0 screen=Stats\n"), std::string::npos)
      << o.out.substr(o.out.size() > 4000 ? o.out.size() - 4000 : 0);
  // The pages go on by themselves: the statistics, then the results with the player's row.
  EXPECT_NE(o.out.find("\ndrive_post_race version=1 segment=0 tick="), std::string::npos);
  EXPECT_NE(o.out.find("\ndrive_post_race_table version=1 row=1 cells=1st|You|"), std::string::npos) << o.out;
  EXPECT_NE(o.out.find("\nresults_art board rows=1 drift=false drawn="), std::string::npos);
  const std::string png = quor_app::test::slurp(shot);
  ASSERT_FALSE(png.empty());
  const auto decoded = quor_engine::render::png::decode(
      std::span(reinterpret_cast<const std::uint8_t*>(png.data()), png.size()));
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(decoded->width, 320u);
  EXPECT_EQ(decoded->height, 200u);
}

}  // namespace
