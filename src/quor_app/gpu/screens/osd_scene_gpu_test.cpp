// The race HUD's display scene on a device: the sample's display drawn by its own camera into
// its image and laid under an interface panel, against a reviewed golden; the image is fully
// transparent where no display mesh lies, and the sun keeps no shadow cascades for its camera.
#include <gtest/gtest.h>

#include "quor_app/camera/orbit.hpp"
#include "quor_app/osd/install.hpp"
#include "quor_app/osd/view.hpp"
#include "quor_engine/render/lighting/light.hpp"
#include "quor_engine/render/lighting/shadow.hpp"
#include "quor_engine/render/testing/render_harness.hpp"
#include "quor_engine/render/view.hpp"
#include "quor_engine/scene/camera.hpp"
#include "quor_engine/scene/transform.hpp"
#include "quor_engine/ui/node.hpp"
#include "quor_engine/ui/plugin.hpp"
#include "quor_engine/ui/render/render.hpp"
#include "quor_engine/ui/render/testing/golden.hpp"
#include "quor_fixtures/core/temp_dir.hpp"
#include "quor_fixtures/display/osd_dial.hpp"

namespace {

namespace testing = quor_engine::render::testing;
namespace ui = quor_engine::ui::node;
namespace rv = quor_engine::render::view;
using quor_app::osd_scene::Osd;

TEST(OsdSceneGpu, TheSamplesDisplayLiesUnderAPanel) {
  quor_fixtures::TempDir root;
  for (const auto& [path, bytes] : quor_fixtures::osd_dial::files()) {
    root.write(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  }
  std::string installed;
  QUOR_OFFSCREEN_APP(app, {}, true, [&](quor_engine::App& a) {
    a.add_plugin(quor_engine::ui::plugin());
    a.add_plugin(quor_engine::ui::render::plugin());
    const auto result = quor_app::osd_scene::install(a, root.path());
    if (!result) installed = result.error();
  });
  ASSERT_EQ(installed, "");

  // The main view draws nothing of its own: grey, with a half-transparent panel over the
  // display's dial.
  auto& world = app.world();
  const auto target = testing::add_image(app, testing::target_image(256, 144));
  const auto main = testing::spawn_camera(app, target, {0.2f, 0.2f, 0.2f, 1.0f});
  world.insert(main, quor_app::ViewerCamera{});
  world.insert(main, quor_engine::transform::Transform{});
  world.insert(main, quor_engine::transform::GlobalTransform{});
  ui::Node panel;
  panel.position = ui::Position::absolute;
  panel.offsets.left = ui::Val::px(180.0f);
  panel.offsets.top = ui::Val::px(80.0f);
  panel.width = ui::Val::px(60.0f);
  panel.height = ui::Val::px(40.0f);
  world.spawn_with(panel, ui::BackgroundColour{ui::Colour::from_linear(0.0f, 0.0f, 0.0f, 0.6f)}, ui::TargetCamera{main});
  // A shadowed sun.
  quor_engine::render::light::DirectionalLight sun;
  sun.shadows_enabled = true;
  const auto light = world.spawn_with(sun, quor_engine::transform::Transform{}.looking_at({0.3f, -1.0f, -0.2f}, {0, 1, 0}),
                                      quor_engine::transform::GlobalTransform{});

  const auto shot = testing::screenshot(app, target, 6);
  ASSERT_TRUE(shot.has_value());
  const Osd* osd = world.resource<Osd>();
  ASSERT_NE(osd, nullptr);
  EXPECT_EQ(osd->target_size, (std::array<std::uint32_t, 2>{256, 144}));
  const auto golden = quor_engine::ui::render::testing::compare_with_golden(
      *shot, std::filesystem::path(QUOR_APP_GPU_TESTDATA) / "screens/osd_scene_256x144.png");
  EXPECT_TRUE(golden.passed) << golden.report;

  const auto display = testing::screenshot(app, osd->target, 1);
  ASSERT_TRUE(display.has_value());
  ASSERT_EQ(display->width, 256u);
  // The corners and the middle lie outside every display mesh; the dial's left part is drawn.
  for (const auto& [x, y] : {std::pair{0, 0}, {255, 0}, {0, 143}, {128, 72}}) {
    EXPECT_EQ(testing::texel(*display, x, y)[3], 0) << x << "," << y;
  }
  EXPECT_GT(testing::texel(*display, 200, 120)[3], 0);

  const auto* cascades = world.get<quor_engine::render::shadow::Cascades>(light);
  ASSERT_NE(cascades, nullptr);
  EXPECT_TRUE(cascades->by_view.contains(main));
  EXPECT_FALSE(cascades->by_view.contains(osd->camera));
}

}  // namespace
