/*
 * Checks the parts of the shadow twins apart from each other: swap_shadow_twins on cascade lists
 * built by hand, ShadowTwins::run in a small Scene, and the turned geometry straight from
 * sun_faced. No app or schedule runs, so the tests set for themselves what the code reads, such as
 * the sun's GlobalTransform. Each call to run stands for one frame, because it compares the sun
 * with that of the call before.
 */
#include "quor_app/scene/trees/shadow_twins.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numbers>

#include "quor_app/scene/trees/source_trees.hpp"
#include "quor_engine/ecs/name.hpp"
#include "quor_engine/render/lighting/light.hpp"
#include "quor_engine/render/material.hpp"
#include "quor_engine/render/lighting/shadow.hpp"
#include "quor_engine/render/view.hpp"
#include "quor_engine/scene/transform.hpp"

namespace quor_app::source_trees {
namespace {

namespace mesh = quor_engine::render::mesh;
namespace view = quor_engine::render::view;
namespace shadow = quor_engine::render::shadow;
using quor_engine::ecs::Entity;
using quor_engine::ecs::World;
using quor_engine::math::Quat;
using quor_engine::math::Vec3;
using quor_engine::transform::GlobalTransform;
using quor_engine::transform::Transform;
constexpr float degree = std::numbers::pi_v<float> / 180.0f;

// One upright sheet quad about (0, 5, 0): corners (±1, ±1).
mesh::Mesh quad() {
  mesh::Mesh m;
  m.set_f32x3(mesh::attribute::position, std::vector<Vec3>(4, Vec3{0, 5, 0}));
  m.set_f32x3(mesh::attribute::normal, std::vector<Vec3>(4, Vec3{0, 0, 1}));
  m.set_f32x2(mesh::attribute::uv0, std::vector<std::array<float, 2>>{{0, 0}, {0.125f, 0}, {0.125f, 1}, {0, 1}});
  m.set_f32x2(mesh::attribute::uv1, std::vector<std::array<float, 2>>{{-1, -1}, {1, -1}, {1, 1}, {-1, 1}});
  m.indices = std::vector<std::uint16_t>{0, 1, 2, 0, 2, 3};
  return m;
}

// Sets shadow_twin by hand, since run passes over a Facing without it. The name must be one that
// from_mesh accepts, as its result is used unchecked.
Facing facing(std::string_view name, const mesh::Mesh& m, Vec3 at = {}) {
  const Matrix4 matrix{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, at.x, at.y, at.z, 1};
  Facing f = FacingSource::placed(*FacingSource::from_mesh(name, m), matrix);
  f.shadow_twin = true;
  return f;
}

struct Scene {
  World world;
  Entity sun;
  Scene() {
    world.insert_resource(quor_engine::assets::Assets<mesh::Mesh>{});
    quor_engine::render::light::DirectionalLight light;
    light.shadows_enabled = true;
    sun = world.spawn_with(light, GlobalTransform{});
    // This turns the light's forward from (0, 0, -1) to about (0, -0.71, -0.71), so it shines down
    // at a slant.
    aim(Quat::from_axis_angle({1, 0, 0}, -45 * degree));
  }
  void aim(Quat rotation) {
    Transform t;
    t.rotation = rotation;
    world.insert(sun, GlobalTransform{t.affine()});
  }
  Entity sheet(bool material = true, std::string_view name = "trees/sheet/a", Vec3 at = {}) {
    auto* meshes = world.resource_mut<quor_engine::assets::Assets<mesh::Mesh>>();
    const mesh::Mesh m = quad();
    const auto handle = meshes->add(m);
    Transform t;
    t.translation = at;
    const Entity e = world.spawn_with(facing(name, m, at), mesh::Mesh3d{handle}, t);
    if (material) world.insert(e, quor_engine::render::material::MeshMaterial3d{});
    return e;
  }
  std::vector<Vec3> twin_positions(Entity sheet) {
    const auto* twin = world.get<ShadowTwin>(sheet);
    return world.resource<quor_engine::assets::Assets<mesh::Mesh>>()->get(twin->mesh)->positions();
  }
};

void expect_near(Vec3 a, Vec3 b) {
  EXPECT_NEAR(a.x, b.x, 1e-4f);
  EXPECT_NEAR(a.y, b.y, 1e-4f);
  EXPECT_NEAR(a.z, b.z, 1e-4f);
}

TEST(ShadowTwins, SwapReplacesSheetsByTheirTwinsAndDropsStrayTwins) {
  World world;
  const Entity twin_a = world.spawn_with(view::ViewVisibility{});
  const Entity a = world.spawn();
  world.insert(twin_a, TwinOf{a});
  // The mesh handle can stay empty because the swap looks only at the twin entity.
  world.insert(a, ShadowTwin{{}, twin_a});
  const Entity other_sheet = world.spawn();
  const Entity twin_b = world.spawn_with(TwinOf{other_sheet}, view::ViewVisibility{});
  const Entity c = world.spawn();
  // A sheet whose twin is gone keeps casting its own shadow.
  const Entity gone = world.spawn();
  // Given visibility first and then despawned, so the link on gone names an entity that no longer
  // exists.
  const Entity lost = world.spawn_with(view::ViewVisibility{});
  world.insert(gone, ShadowTwin{{}, lost});
  world.despawn(lost);
  const Entity camera = world.spawn();
  shadow::CascadesVisibleEntities lists;
  // Two cascades for one camera. a is in both, so replaced is 2 while marked is 1; twin_b is
  // dropped although its sheet is in neither list.
  lists.by_view[camera] = {{a, twin_b, c}, {c, a, gone}};
  const Entity light = world.spawn_with(std::move(lists));

  const Swapped swapped = swap_shadow_twins(world);
  const auto& out = world.get<shadow::CascadesVisibleEntities>(light)->by_view.at(camera);
  EXPECT_EQ(out[0], (std::vector<Entity>{twin_a, c}));
  EXPECT_EQ(out[1], (std::vector<Entity>{c, twin_a, gone}));
  EXPECT_EQ(swapped.replaced, 2u);
  EXPECT_EQ(swapped.dropped, 1u);
  EXPECT_EQ(swapped.marked, 1u);
  EXPECT_TRUE(world.get<view::ViewVisibility>(twin_a)->visible);
  EXPECT_FALSE(world.get<view::ViewVisibility>(twin_b)->visible);
}

TEST(ShadowTwins, TwinsAreMadeOnceForShadowCastingSheetsWithAMaterial) {
  Scene s;
  const Entity a = s.sheet();
  const Entity bare = s.sheet(false);
  const Entity quiet = s.sheet();
  s.world.get_mut<Facing>(quiet)->shadow_twin = false;
  ShadowTwins twins;
  EXPECT_EQ(twins.run(s.world), 1u);
  // The second run finds the link on a and a sun that has not moved. bare lacks the material and
  // quiet the flag, so they are passed over both times.
  EXPECT_EQ(twins.run(s.world), 0u);
  EXPECT_FALSE(s.world.has<ShadowTwin>(bare));
  EXPECT_FALSE(s.world.has<ShadowTwin>(quiet));
  const auto* link = s.world.get<ShadowTwin>(a);
  ASSERT_NE(link, nullptr);
  const Entity twin = link->twin;
  EXPECT_EQ(s.world.get<TwinOf>(twin)->sheet, a);
  EXPECT_EQ(s.world.get<quor_engine::ecs::Name>(twin)->value, "shadow twin");
  EXPECT_EQ(s.world.get<view::RenderLayers>(twin)->mask, std::uint64_t{1} << 29);
  EXPECT_TRUE(s.world.has<view::NoAutoAabb>(twin));
  EXPECT_TRUE(s.world.has<quor_engine::render::material::MeshMaterial3d>(twin));
  // Both must hold the same handle, or a rebuild through the link would not reach the twin.
  EXPECT_EQ(s.world.get<mesh::Mesh3d>(twin)->mesh, link->mesh);

  // Without a shadowing sun nothing is made.
  Scene dark;
  dark.world.get_mut<quor_engine::render::light::DirectionalLight>(dark.sun)->shadows_enabled = false;
  const Entity b = dark.sheet();
  EXPECT_EQ(ShadowTwins{}.run(dark.world), 0u);
  EXPECT_FALSE(dark.world.has<ShadowTwin>(b));
}

TEST(ShadowTwins, OnlyASunStepAboveTheThresholdTurnsTheTwinsAgain) {
  Scene s;
  s.sheet();
  s.sheet(true, "trees/facing/b", {3, 0, 0});
  ShadowTwins twins;
  float pitch = -45 * degree;
  const Vec3 yaw_axis{0, 1, 0};
  EXPECT_EQ(twins.run(s.world), 2u);
  for (int frame = 0; frame < 20; ++frame) {
    // cos 0.2° is about 0.999994, above sun_still, and each frame is compared only with the one
    // before. Twenty steps add up to 4 degrees without a rebuild.
    pitch += 0.2f * degree;
    s.aim(Quat::from_axis_angle(yaw_axis, 0) * Quat::from_axis_angle({1, 0, 0}, pitch));
    EXPECT_EQ(twins.run(s.world), 0u) << frame;
  }
  // cos 1° is about 0.99985, below the threshold, so both twins turn. The run after that compares
  // the new direction with itself and does nothing.
  pitch += 1.0f * degree;
  s.aim(Quat::from_axis_angle({1, 0, 0}, pitch));
  EXPECT_EQ(twins.run(s.world), 2u);
  EXPECT_EQ(twins.run(s.world), 0u);
}

TEST(ShadowTwins, SunFacedSheetsTurnTowardsTheSun) {
  const mesh::Mesh m = quad();
  // A sun shining along -X from high up: upright kinds turn their face to +X.
  const Vec3 sun = quor_engine::math::normalize(Vec3{-1, -1, 0});
  // An upright sheet follows only the horizontal part of the sun direction, so its right is (0, 0,
  // -1) and not the light's right passed in. Corner (-1, -1) gives (0, 5, 0) + (0, 0, 1) - (0, 1,
  // 0) = (0, 4, 1). Positions are local, so the placement at x = 10 does not show.
  const Facing sheet = facing("trees/sheet/a", m, {10, 0, 0});
  const auto turned = sun_faced(sheet, m, {0, 0, 1}, {0, 1, 0}, sun).positions();
  ASSERT_EQ(turned.size(), 4u);
  expect_near(turned[0], {0, 4, 1});
  expect_near(turned[1], {0, 4, -1});
  expect_near(turned[2], {0, 6, -1});
  // Facing foliage lies square to the light's own right and up.
  const Facing free = facing("trees/facing/a", m);
  // Corner (1, 1) adds right (0, 0, 1) and up (k, -k, 0) to the centre (0, 5, 0), with k about
  // 0.707.
  const auto square = sun_faced(free, m, {0, 0, 1}, quor_engine::math::normalize(Vec3{1, -1, 0}), sun).positions();
  const float k = std::sqrt(0.5f);
  expect_near(square[2], {k, 5 - k, 1});
  // A card seen from the sun along its X axis shows view 2, unblended.
  const Facing card = facing("trees/card/a", m);
  // Light travelling along -X comes from +X, and view 2 moves the first u from 0 to 2 · 0.125 =
  // 0.25.
  const mesh::Mesh faced = sun_faced(card, m, {0, 0, 1}, {0, 1, 0}, Vec3{-1, 0, 0});
  const auto* uv0 = faced.get(mesh::attribute::uv0);
  std::array<float, 2> first{};
  std::memcpy(first.data(), uv0->bytes.data(), 8);
  EXPECT_FLOAT_EQ(first[0], 0.25f);
  const auto* uv1 = faced.get(mesh::attribute::uv1);
  // Before the turn this slot held the corner (-1, -1).
  std::memcpy(first.data(), uv1->bytes.data(), 8);
  EXPECT_EQ(first, (std::array<float, 2>{0, 0}));
}

}  // namespace
}  // namespace quor_app::source_trees
