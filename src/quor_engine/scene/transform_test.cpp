/*
 * Checks how transforms are aimed and how they combine down a hierarchy. The aiming test works on
 * plain values, comparing the resulting axes with the expected direction. The propagation test
 * spawns a three-level chain in a headless app and reads global placements only after an update,
 * since that is when they are worked out.
 */
#include "quor_engine/scene/transform.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "quor_engine/app/app.hpp"
#include "quor_engine/ecs/hierarchy.hpp"
#include "quor_engine/ecs/world.hpp"
#include "quor_engine/app/plugins.hpp"

namespace {

using quor_engine::math::Quat;
using quor_engine::math::Vec3;
using quor_engine::transform::GlobalTransform;
using quor_engine::transform::Transform;

// The tolerance is absolute and per component; it absorbs float rounding, such as a quarter turn's
// cosine not being exactly zero.
void expect_near(Vec3 a, Vec3 b, float tolerance = 1e-5f) {
  EXPECT_NEAR(a.x, b.x, tolerance);
  EXPECT_NEAR(a.y, b.y, tolerance);
  EXPECT_NEAR(a.z, b.z, tolerance);
}

TEST(Transform, LookingAtPointsMinusZAtTheTarget) {
  struct Case {
    Vec3 eye;
    Vec3 target;
    Vec3 up;
  };
  for (const Case& c : std::vector<Case>{{{0, 0, 5}, {0, 0, 0}, {0, 1, 0}},
                                         {{3, 4, -2}, {1, 0, 1}, {0, 1, 0}},
                                         {{-4, 8, 5}, {0, 0, 0}, {0, 1, 0}},
                                         // Up parallel to the view direction: any perpendicular up.
                                         {{0, 10, 0}, {0, 0, 0}, {0, 1, 0}}}) {
    const Transform t = Transform::from_translation(c.eye).looking_at(c.target, c.up);
    // Also fixes the length of local Z, as the expected direction is a unit vector.
    expect_near(t.forward(), quor_engine::math::normalize(c.target - c.eye));
    // Orthonormal axes.
    EXPECT_NEAR(quor_engine::math::length(t.local_x()), 1.0f, 1e-5);
    EXPECT_NEAR(quor_engine::math::dot(t.local_x(), t.local_y()), 0.0f, 1e-5);
    EXPECT_NEAR(quor_engine::math::dot(t.local_y(), t.local_z()), 0.0f, 1e-5);
  }
  // Here back is +Z and right is +Y x +Z = +X, so the basis is the world's own axes and the
  // expected values are exact directions.
  const Transform level = Transform::from_translation({0, 0, 5}).looking_at({0, 0, 0}, {0, 1, 0});
  expect_near(level.local_y(), {0, 1, 0});
  expect_near(level.local_x(), {1, 0, 0});
  // Looking at its own position leaves the rotation alone.
  const Transform same = Transform::from_translation({1, 1, 1}).looking_at({1, 1, 1}, {0, 1, 0});
  // Exact equality holds because looking_at returns its input unchanged when eye and target
  // coincide.
  EXPECT_EQ(same.rotation, Quat::identity());
}

TEST(Transform, PropagationComposesParentAndChild) {
  quor_engine::App app;
  quor_engine::run_config::headless(app);
  auto& world = app.world();
  Transform parent_t = Transform::from_translation({10, 0, 0});
  // Turn and scale are both set so that a wrong order of composition, or a dropped factor, shows
  // up in the descendants' positions.
  parent_t.rotation = Quat::from_axis_angle({0, 1, 0}, static_cast<float>(M_PI / 2.0));
  parent_t.scale = {2, 2, 2};
  const auto parent = world.spawn_with(parent_t);
  const auto child = world.spawn_with(Transform::from_translation({1, 0, 0}));
  const auto grandchild = world.spawn_with(Transform::from_translation({0, 1, 0}));
  // Linked before the first update, so that neither descendant is placed as a root.
  quor_engine::ecs::set_parent(world, child, parent);
  quor_engine::ecs::set_parent(world, grandchild, child);
  app.update();
  expect_near(world.get<GlobalTransform>(parent)->translation(), {10, 0, 0});
  // The child's +X offset is turned a quarter about +Y (to -Z) and doubled.
  expect_near(world.get<GlobalTransform>(child)->translation(), {10, 0, -2});
  // The offset (0, 1, 0) lies on the turn axis, so it is only doubled: (10, 0, -2) + (0, 2, 0).
  // The scale comes from the root, through a child that has none of its own.
  expect_near(world.get<GlobalTransform>(grandchild)->translation(), {10, 2, -2});

  // Moving the root moves the subtree in the next frame's propagation.
  world.get_mut<Transform>(parent)->translation = {0, 0, 0};
  // Changing the local Transform does not touch any global; the second update has to carry it
  // down.
  app.update();
  // Just the root's 10 along X is gone; its turn and scale still shape the offset (0, 2, -2).
  expect_near(world.get<GlobalTransform>(grandchild)->translation(), {0, 2, -2});
}

}  // namespace
