// The card material on a device: the blend of two atlas views by the second UV set, and the
// light a card lets through its foliage, each against the same sums worked on the CPU.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "quor_app/graphics/textures/texture_upload.hpp"
#include "quor_app/scene/trees/tree_cards.hpp"
#include "quor_app/testing/car_packages.hpp"
#include "quor_engine/ecs/name.hpp"
#include "quor_engine/render/lighting/light.hpp"
#include "quor_engine/render/resources/mesh.hpp"
#include "quor_engine/render/testing/render_harness.hpp"
#include "quor_engine/scene/camera.hpp"
#include "quor_engine/scene/transform.hpp"
#include "quor_fixtures/render/dds_writer.hpp"

namespace quor_app::tree_cards {
namespace {

namespace rt = quor_engine::render::testing;
namespace mesh = quor_engine::render::mesh;
namespace material = quor_engine::render::material;
namespace math = quor_engine::math;
using quor_engine::ecs::Entity;
using quor_engine::math::Vec3;
using quor_engine::transform::Transform;

// A 64 x 4 atlas of eight 8-texel views along U, each view one colour (B, G, R, A texels).
std::vector<std::uint8_t> atlas(const std::array<std::array<std::uint8_t, 3>, 8>& views) {
  std::vector<std::uint8_t> body;
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 64; ++x) {
      const auto& rgb = views[static_cast<std::size_t>(x / 8)];
      body.insert(body.end(), {rgb[2], rgb[1], rgb[0], 255});
    }
  }
  return quor_fixtures::dds::file({64, 4, 1, std::nullopt}, body);
}

// A 2 m card facing +Z at `x`, showing view 0 with `weight` of view 1 blended in.
mesh::Mesh card(float x, float weight) {
  mesh::Mesh m;
  m.set_f32x3(mesh::attribute::position, std::vector<Vec3>{{x - 1, -1, 0}, {x + 1, -1, 0}, {x + 1, 1, 0}, {x - 1, 1, 0}});
  m.set_f32x3(mesh::attribute::normal, std::vector<Vec3>(4, Vec3{0, 0, 1}));
  m.set_f32x2(mesh::attribute::uv0, std::vector<std::array<float, 2>>{{0.01f, 1}, {0.115f, 1}, {0.115f, 0}, {0.01f, 0}});
  m.set_f32x2(mesh::attribute::uv1, std::vector<std::array<float, 2>>(4, {weight, 0}));
  m.indices = std::vector<std::uint16_t>{0, 1, 2, 0, 2, 3};
  return m;
}

float srgb_to_linear(std::uint8_t code) {
  const float c = static_cast<float>(code) / 255.0f;
  return c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f);
}

struct Scene {
  Entity camera;
  quor_engine::assets::Handle<quor_engine::image::Image> target;
};

// Cards along X in front of a camera on +Z, with the card kind registered and a normal atlas
// that points every normal straight out of the card.
Scene cards_scene(quor_engine::App& app) {
  Scene s;
  s.target = rt::add_image(app, rt::target_image(160, 48));
  s.camera = rt::spawn_scene_camera(app, s.target, {0, 0, 0, 1}, {0, 0, 12}, {0, 0, 0});
  return s;
}

// The card kind registers while the app is assembled, as the race's assembly does.
std::function<void(quor_engine::App&)> installing(Cards cards) {
  return [cards = std::move(cards)](quor_engine::App& app) {
    const auto installed = install(app, cards);
    EXPECT_TRUE(installed) << installed.error();
  };
}

material::StandardMaterial with_texture(quor_engine::App& app, const std::vector<std::uint8_t>& dds, bool unlit) {
  material::StandardMaterial m;
  auto image = texture_upload::image_with_color_space(dds, quor_engine::image::ImageSampler{}, true);
  EXPECT_TRUE(image.has_value());
  m.base_colour_texture = rt::add_image(app, std::move(*image));
  m.unlit = unlit;
  m.perceptual_roughness = 1.0f;
  return m;
}

Cards lit_cards(const std::vector<std::pair<std::string, float>>& densities) {
  Cards cards;
  std::vector<std::uint8_t> flat;
  for (int i = 0; i < 16; ++i) flat.insert(flat.end(), {255, 128, 128, 255});
  cards.normal_atlases["trees/flat_n"] = quor_fixtures::dds::file({4, 4, 1, std::nullopt}, flat);
  for (const auto& [name, density] : densities) cards.lighting[name] = {"trees/flat_n", 0.0f, density};
  return cards;
}

TEST(TreeCardsGpu, TheSecondUvSetBlendsTheNextView) {
  QUOR_OFFSCREEN_APP(app, {}, true,
                     installing(lit_cards({{"trees/card/a", 0.0f}, {"trees/card/b", 0.0f}, {"trees/card/c", 0.0f}})));
  const Scene s = cards_scene(app);
  const auto views = atlas({{{255, 0, 0}, {0, 0, 255}, {0, 255, 0}, {0, 255, 0}, {0, 255, 0}, {0, 255, 0}, {0, 255, 0}, {0, 255, 0}}});
  const auto look = rt::add_material(app, with_texture(app, views, true));
  const float weights[3] = {0.0f, 0.25f, 1.0f};
  const char* names[3] = {"trees/card/a", "trees/card/b", "trees/card/c"};
  for (int k = 0; k < 3; ++k) {
    const Entity e = rt::spawn_drawn(app, rt::add_mesh(app, card(-3.0f + 3.0f * float(k), weights[k])), look, Transform{}.affine());
    app.world().insert(e, quor_engine::ecs::Name{names[k]});
  }
  const auto shot = rt::screenshot(app, s.target, 4);
  ASSERT_TRUE(shot.has_value());
  for (int k = 0; k < 3; ++k) {
    const auto [x, y] = rt::pixel_of(app, s.camera, {-3.0f + 3.0f * float(k), 0, 0});
    const auto t = rt::texel(*shot, x, y);
    // Mixed in linear light, written as sRGB.
    const float w = weights[k];
    EXPECT_NEAR(t[0], rt::srgb_code(1.0f - w), 2) << k;
    EXPECT_NEAR(t[1], 0, 2) << k;
    EXPECT_NEAR(t[2], rt::srgb_code(w), 2) << k;
  }
}

TEST(TreeCardsGpu, LightThroughTheFoliageFollowsTheInverseDensity) {
  const float densities[3] = {0.0f, 0.7f, 1.0f};
  QUOR_OFFSCREEN_APP(app, {}, true,
                     installing(lit_cards({{"trees/card/a", densities[0]}, {"trees/card/b", densities[1]},
                                           {"trees/card/c", densities[2]}})));
  const Scene s = cards_scene(app);
  app.world().insert(s.camera, quor_engine::camera::Exposure{10.0f});
  app.world().insert_resource(quor_engine::camera::AmbientLight{{1, 1, 1}, 0.0f});
  // The sun behind the cards and high: N·L is about -0.4 for a card's outward normal, so no
  // direct light reaches the face and only the foliage term lights it.
  const Vec3 to_sun = math::normalize({0, 0.9f, -0.4f});
  app.world().spawn_with(quor_engine::render::light::DirectionalLight{{1, 1, 1}, 2000.0f, false},
                         quor_engine::transform::GlobalTransform{Transform{}.looking_at(to_sun * -1.0f, {0, 1, 0}).affine()});
  const auto grey = atlas({{{180, 180, 180}, {180, 180, 180}, {180, 180, 180}, {180, 180, 180}, {180, 180, 180},
                            {180, 180, 180}, {180, 180, 180}, {180, 180, 180}}});
  const auto look = rt::add_material(app, with_texture(app, grey, false));
  const char* names[3] = {"trees/card/a", "trees/card/b", "trees/card/c"};
  for (int k = 0; k < 3; ++k) {
    const Entity e = rt::spawn_drawn(app, rt::add_mesh(app, card(-3.0f + 3.0f * float(k), 0.0f)), look, Transform{}.affine());
    app.world().insert(e, quor_engine::ecs::Name{names[k]});
  }
  const auto shot = rt::screenshot(app, s.target, 4);
  ASSERT_TRUE(shot.has_value());
  std::array<float, 3> linear{};
  for (int k = 0; k < 3; ++k) {
    const auto [x, y] = rt::pixel_of(app, s.camera, {-3.0f + 3.0f * float(k), 0, 0});
    linear[static_cast<std::size_t>(k)] = srgb_to_linear(rt::texel(*shot, x, y)[1]);
  }
  // The CPU's sums: the atlas normal (128 decodes to 1/255 off the card's plane) and the sun.
  const float off = 128.0f / 255.0f * 2.0f - 1.0f;
  const Vec3 n = math::normalize(Vec3{0, 0, 1} + Vec3{0, 1, 0} * off + Vec3{-1, 0, 0} * off);
  const float nl = math::dot(n, to_sun);
  const auto term = [&](float density) { return std::clamp(nl + density, 0.0f, 1.0f) - std::clamp(nl, 0.0f, 1.0f); };
  // No foliage term, no light.
  EXPECT_LT(linear[0], 0.002f);
  ASSERT_GT(linear[1], 0.005f);
  // The brighter card against the dimmer: the ratio of the two terms.
  EXPECT_NEAR(linear[2] / linear[1], term(densities[2]) / term(densities[1]), 0.08f);
}

}  // namespace
}  // namespace quor_app::tree_cards
