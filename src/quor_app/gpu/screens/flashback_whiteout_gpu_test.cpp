// The flashback's white-out overlay on a device: half way through a stage, over a test picture of
// three coloured bands, against the blend worked out on the CPU.
#include <gtest/gtest.h>

#include <cmath>

#include "quor_app/camera/orbit.hpp"
#include "quor_app/flashback/rewind.hpp"
#include "quor_app/menus/ui_font.hpp"
#include "quor_base/result.hpp"
#include "quor_engine/ecs/hierarchy.hpp"
#include "quor_engine/ecs/world.hpp"
#include "quor_engine/render/testing/render_harness.hpp"
#include "quor_engine/ui/node.hpp"
#include "quor_engine/ui/plugin.hpp"
#include "quor_engine/ui/render/render.hpp"
#include "quor_engine/ui/text.hpp"

namespace quor_app::flashback {
namespace {

namespace rt = quor_engine::render::testing;
namespace ui = quor_engine::ui::node;

float to_display(float l) { return l <= 0.0031308f ? l * 12.92f : 1.055f * std::pow(l, 1.0f / 2.4f) - 0.055f; }

TEST(FlashbackWhiteoutGpu, TheOverlayHalfWayThroughAStageBlendsWhiteOverThePicture) {
  QUOR_OFFSCREEN_APP(app);
  auto& fonts = app.world().insert_resource_if_absent<quor_engine::assets::Assets<quor_engine::ui::text::Font>>();
  fonts.insert(quor_engine::ui::text::default_font_id,
               quor_base::must(quor_engine::ui::text::load_font_file(std::string(quor_app::ui_font::font_path))));
  app.add_plugin(quor_engine::ui::plugin());
  app.add_plugin(quor_engine::ui::render::plugin());
  const auto target = rt::add_image(app, rt::target_image(96, 48));
  const auto camera = rt::spawn_camera(app, target, {0.0f, 0.0f, 0.0f, 1.0f});
  auto& w = app.world();
  w.insert(camera, ViewerCamera{});
  // The test picture: three bands, left to right, under the overlay.
  const std::array<std::array<float, 3>, 3> bands{{{0.8f, 0.1f, 0.1f}, {0.1f, 0.6f, 0.2f}, {0.05f, 0.1f, 0.9f}}};
  ui::Node row;
  row.position = ui::Position::absolute;
  row.width = ui::Val::percent(100.0f);
  row.height = ui::Val::percent(100.0f);
  const auto root = w.spawn_with(row, ui::TargetCamera{camera});
  for (const auto& band : bands) {
    ui::Node node;
    node.width = ui::Val::px(32.0f);
    node.height = ui::Val::percent(100.0f);
    const auto e = w.spawn_with(node, ui::BackgroundColour{ui::Colour::from_linear(band[0], band[1], band[2], 1.0f)});
    quor_engine::ecs::set_parent(w, e, root);
  }
  spawn_whiteout(w);
  const float alpha = whiteout_alpha(0.5f);
  set_whiteout(w, alpha);
  const auto shot = rt::screenshot(app, target);
  ASSERT_TRUE(shot.has_value());
  for (std::size_t b = 0; b < bands.size(); ++b) {
    const int x = static_cast<int>(b) * 32 + 16;
    const auto texel = rt::texel(*shot, x, 24);
    for (std::size_t c = 0; c < 3; ++c) {
      // White at 0.425 over the band, blended in linear light and stored as sRGB.
      const float linear = 1.0f * alpha + bands[b][c] * (1.0f - alpha);
      const float expected = to_display(linear) * 255.0f;
      EXPECT_NEAR(static_cast<float>(texel[c]), expected, 1.0f) << "band " << b << " channel " << c;
    }
  }
}

}  // namespace
}  // namespace quor_app::flashback
