#pragma once

// Shapes shared by the collision tests, in the physics world's own types.
#include <cmath>
#include <vector>

#include "quor_fixtures/collision/collision_shapes.hpp"
#include "quor_world/collision/collision_mesh.hpp"
#include "quor_world/core/vector.hpp"

namespace quor_world::test {

inline Vec4 to_vec(const quor_fixtures::collision_shapes::Point& p) { return {p[0], p[1], p[2], p[3]}; }

struct SourceMesh {
  std::vector<Vec4> points;
  std::vector<collision_mesh::Triangle> triangles;
};

inline SourceMesh box_source(float hx, float hy, float hz) {
  const auto box = quor_fixtures::collision_shapes::box_mesh(hx, hy, hz);
  SourceMesh out;
  for (const auto& p : box.points) out.points.push_back(to_vec(p));
  for (const auto& t : box.triangles) out.triangles.push_back(t);
  return out;
}

// A box mesh ready for contact queries: built and shape-initialised, normals outwards.
inline collision_mesh::Mesh box_hull_mesh(float hx, float hy, float hz) {
  const SourceMesh source = box_source(hx, hy, hz);
  auto built = collision_mesh::build(source.points, source.triangles, 0);
  auto mesh = collision_mesh::Mesh::initialize_shape(std::move(*built), {1328, 0.0f, 0, 0}, 0);
  return std::move(*mesh);
}

// A triangular prism whose top face is one large triangle at y = 0.5.
inline collision_mesh::Mesh prism() {
  const std::vector<Vec4> points{{-3, 0.5f, -3, 1}, {-3, 0.5f, 3, 1}, {3, 0.5f, 0, 1},
                                 {-3, -0.5f, -3, 1}, {-3, -0.5f, 3, 1}, {3, -0.5f, 0, 1}};
  const std::vector<collision_mesh::Triangle> triangles{{0, 1, 2}, {3, 5, 4}, {0, 3, 4}, {0, 4, 1},
                                                        {1, 4, 5}, {1, 5, 2}, {2, 5, 3}, {2, 3, 0}};
  auto built = collision_mesh::build(points, triangles, 0);
  return std::move(*collision_mesh::Mesh::initialize_shape(std::move(*built), {1000, 0.0f, 0, 0}, 0));
}

inline Pose translation(float x, float y, float z) {
  Pose pose = Pose::identity();
  pose[3] = {x, y, z, 1.0f};
  return pose;
}

inline float length(const Vec4& v) { return std::sqrt(length_squared(v)); }

}  // namespace quor_world::test
