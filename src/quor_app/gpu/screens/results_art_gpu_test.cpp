// The results art on a device: the sample's results screen, asked for by a post-race page, drawn
// off-screen by its own camera at the main view's size, against a reviewed golden; the sun keeps
// no shadow cascades for the results camera.
#include <gtest/gtest.h>

#include "quor_app/camera/orbit.hpp"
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
      *shot, std::filesystem::path(QUOR_APP_GPU_TESTDATA) / "results_art_320x180.png");
  EXPECT_TRUE(golden.passed) << golden.report;

  const auto* cascades = world.get<quor_engine::render::shadow::Cascades>(light);
  ASSERT_NE(cascades, nullptr);
  EXPECT_TRUE(cascades->by_view.contains(main));
  EXPECT_FALSE(cascades->by_view.contains(live->camera));
}

}  // namespace
