// A driver's level fading in at a quarter of its fade: its band makes the renderer's dithering
// draw a quarter of the part's pixels, and the level fading out the other three quarters.
#include <gtest/gtest.h>

#include "quor_app/drivers/levels.hpp"
#include "quor_engine/render/testing/render_harness.hpp"

namespace quor_app::exterior_driver {
namespace {

namespace rt = quor_engine::render::testing;
namespace view = quor_engine::render::view;

int lit_pixels(const PartLook& part) {
  auto made = rt::offscreen_app();
  if (!made) return -1;
  quor_engine::App& app = **made;
  const auto target = rt::add_image(app, rt::target_image(16, 16));
  rt::spawn_front_camera(app, target, 1.0f);
  quor_engine::render::material::StandardMaterial white;
  white.unlit = true;
  white.cull.reset();
  const auto plate = rt::spawn_drawn(app, rt::add_mesh(app, quor_engine::render::mesh::quad(2.0f, 2.0f)), rt::add_material(app, white),
                                     quor_engine::math::Affine{});
  app.world().insert(plate, *band(part));
  const auto shot = rt::screenshot(app, target);
  if (!shot) return -1;
  int lit = 0;
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 16; ++x) lit += rt::texel(*shot, x, y)[0] == 255 ? 1 : 0;
  }
  return lit;
}

TEST(ExteriorDriverFadePicture, AQuarterInCoversAQuarterOfThePart) {
  {
    QUOR_OFFSCREEN_APP(probe);  // skips without a device
    (void)probe;
  }
  const Fade quarter{0.25f, 2, 3};
  // 256 pixels; the dither pattern's step is one sixteenth of them.
  EXPECT_NEAR(lit_pixels(look(quarter, 3)), 64, 16);
  EXPECT_NEAR(lit_pixels(look(quarter, 2)), 192, 16);
}

}  // namespace
}  // namespace quor_app::exterior_driver
