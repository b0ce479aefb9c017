#include "quor_engine/scene/matrix.hpp"

#include <gtest/gtest.h>

#include "quor_engine/scene/transform.hpp"

namespace {

using namespace quor_engine;

math::Vec3 apply(const math::Mat4& m, math::Vec3 v) {
  const math::Vec4 r = m * math::Vec4{v.x, v.y, v.z, 0.0f};
  return {r.x, r.y, r.z};
}

// Normals turn with the surface under a rotation, and stay perpendicular to it under a scale
// that is not uniform.
TEST(NormalMatrix, TurnsNormalsWithTheSurfaceAndKeepsThemPerpendicular) {
  const math::Affine turned = transform::Transform{{1, 2, 3}, math::Quat::from_axis_angle({1, 0, 0}, -1.57079632679f)}.affine();
  const math::Vec3 up = apply(math::normal_matrix(turned), {0, 0, 1});
  EXPECT_NEAR(up.x, 0.0f, 1e-6f);
  EXPECT_NEAR(up.y, 1.0f, 1e-6f);
  EXPECT_NEAR(up.z, 0.0f, 1e-6f);
  const math::Vec3 tangent_turned = turned.transform_vector({1, 0, 0});
  EXPECT_NEAR(math::dot(up, tangent_turned), 0.0f, 1e-6f);

  const math::Affine stretched = transform::Transform{{}, math::Quat::from_axis_angle({0, 0, 1}, 0.5f), {2, 1, 1}}.affine();
  // A surface along (1, -1, 0) with normal (1, 1, 0): after the transform, the normal must be
  // perpendicular to the transformed surface direction.
  const math::Vec3 n = apply(math::normal_matrix(stretched), {1, 1, 0});
  const math::Vec3 along = stretched.transform_vector({1, -1, 0});
  EXPECT_NEAR(math::dot(n, along), 0.0f, 1e-5f);
  EXPECT_GT(math::length(n), 0.1f);
}

}  // namespace
