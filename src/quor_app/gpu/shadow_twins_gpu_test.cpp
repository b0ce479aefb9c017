// A tree sheet's shadow on a device: with its sun-facing twin in the cascades the shadow stays
// where the sun puts it however the camera circles; without the twin it swings with the sheet.
#include <gtest/gtest.h>

#include "quor_app/camera/orbit.hpp"
#include "quor_app/graphics/mesh_stream.hpp"
#include "quor_app/scene/trees/shadow_twins.hpp"
#include "quor_app/scene/trees/source_trees.hpp"
#include "quor_engine/render/lighting/light.hpp"
#include "quor_engine/render/resources/mesh.hpp"
#include "quor_engine/render/lighting/shadow.hpp"
#include "quor_engine/render/testing/render_harness.hpp"
#include "quor_engine/scene/camera.hpp"
#include "quor_engine/scene/transform.hpp"

namespace quor_app::source_trees {
namespace {

namespace rt = quor_engine::render::testing;
namespace mesh = quor_engine::render::mesh;
namespace material = quor_engine::render::material;
namespace math = quor_engine::math;
using quor_engine::ecs::Entity;
using quor_engine::math::Vec3;
using quor_engine::transform::Transform;

// An upright sheet 3 m wide, 2 m tall, its centre 3 m above the origin.
mesh::Mesh sheet_mesh() {
  mesh::Mesh m;
  m.set_f32x3(mesh::attribute::position, std::vector<Vec3>(4, Vec3{0, 3, 0}));
  m.set_f32x3(mesh::attribute::normal, std::vector<Vec3>(4, Vec3{0, 1, 0}));
  m.set_f32x2(mesh::attribute::uv0, std::vector<std::array<float, 2>>{{0, 1}, {1, 1}, {1, 0}, {0, 0}});
  m.set_f32x2(mesh::attribute::uv1, std::vector<std::array<float, 2>>{{-1.5f, -1}, {1.5f, -1}, {1.5f, 1}, {-1.5f, 1}});
  m.indices = std::vector<std::uint16_t>{0, 1, 2, 0, 2, 3};
  return m;
}

float brightness(const std::array<std::uint8_t, 4>& t) { return static_cast<float>(t[0]) + t[1] + t[2]; }

// Whether the ground point `inside` (where the sun-facing sheet's shadow falls) is in shadow,
// seen from each of two places on a circle round the tree, against a point far from any shadow.
std::vector<bool> shadowed_from(quor_engine::App& app, bool twins) {
  auto& world = app.world();
  mesh_stream::install(app);
  install(app);
  const auto target = rt::add_image(app, rt::target_image(128, 128));
  const Entity camera = rt::spawn_scene_camera(app, target, {0.3f, 0.4f, 0.6f, 1}, {0, 6, 14}, {2, 0.5f, 0});
  world.insert(camera, ViewerCamera{});
  world.insert(camera, quor_engine::camera::Exposure{10.0f});
  world.insert_resource(quor_engine::camera::AmbientLight{{1, 1, 1}, 250.0f});
  // The sun shines along +X and down at 45 degrees: the sun-facing sheet's shadow lies on
  // x 2..4, z -1.5..1.5.
  const quor_engine::render::light::DirectionalLight sun{{1, 1, 1}, 2000.0f, true};
  world.spawn_with(sun, quor_engine::transform::GlobalTransform{
                            Transform{}.looking_at(math::normalize({1, -1, 0}), {0, 1, 0}).affine()});

  material::StandardMaterial ground;
  ground.base_colour = {0.7f, 0.7f, 0.7f, 1};
  ground.perceptual_roughness = 0.9f;
  const Entity plane = rt::spawn_drawn(app, rt::add_mesh(app, mesh::quad(12, 12)), rt::add_material(app, ground),
                                       Transform{}.looking_at({0, -1, 0}, {0, 0, -1}).affine());
  world.insert(plane, quor_engine::render::shadow::NotShadowCaster{});

  material::StandardMaterial leaves;
  leaves.base_colour = {0.2f, 0.6f, 0.2f, 1};
  leaves.cull.reset();
  const mesh::Mesh m = sheet_mesh();
  const Entity tree = rt::spawn_drawn(app, rt::add_mesh(app, m), rt::add_material(app, leaves), Transform{}.affine());
  Facing facing = FacingSource::placed(*FacingSource::from_mesh("trees/sheet/oak", m), {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1});
  facing.shadow_twin = twins;
  world.insert(tree, std::move(facing));
  world.insert(tree, Transform{});

  std::vector<bool> out;
  for (const Vec3 eye : {Vec3{0, 6, 14}, Vec3{14, 6, 2}}) {
    world.insert(camera, Transform::from_translation(eye).looking_at({2, 0.5f, 0}, {0, 1, 0}));
    const auto shot = rt::screenshot(app, target, 4);
    EXPECT_TRUE(shot.has_value());
    if (!shot) return {};
    const auto [ix, iy] = rt::pixel_of(app, camera, {3, 0, 0.9f});
    const auto [lx, ly] = rt::pixel_of(app, camera, {3, 0, -4});
    out.push_back(brightness(rt::texel(*shot, ix, iy)) * 1.25f < brightness(rt::texel(*shot, lx, ly)));
  }
  EXPECT_EQ(world.query<const TwinOf>().entities().size(), twins ? 1u : 0u);
  return out;
}

TEST(ShadowTwinsGpu, ASheetsShadowStaysPutAsTheCameraCircles) {
  {
    // With its twin the sheet shades the same ground from both places.
    QUOR_OFFSCREEN_APP(app);
    EXPECT_EQ(shadowed_from(app, true), (std::vector<bool>{true, true}));
  }
  {
    // Without it the sheet's shadow turns with the sheet: seen from the front the sheet stands
    // edge-on to the sun and its shadow shrinks to a line beside that ground.
    QUOR_OFFSCREEN_APP(app);
    EXPECT_EQ(shadowed_from(app, false), (std::vector<bool>{false, true}));
  }
}

}  // namespace
}  // namespace quor_app::source_trees
