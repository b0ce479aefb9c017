#pragma once

#include <array>
#include <cstddef>
#include <map>
#include <set>
#include <vector>

#include "quor_tools/track/dynamic_props/pieces.hpp"
#include "quor_world/collision/contact_manifold.hpp"
#include "quor_world/core/vector.hpp"

// The pieces of the prop contacts: a shape as a convex form in world space, the hull-against-hull
// contact generator, a shape's world triangles, and the exclusion that keeps jointed pieces from
// colliding.
namespace quor_tools::dynamic_props {

class PropWorld;

// A piece shape in world space.
struct Convex {
  struct Plane {
    quor_world::Vec4 normal{};  // unit, outwards, w = 0
    float offset = 0.0f;        // normal · a point of the face
  };
  std::vector<quor_world::Vec4> vertices;  // w = 1
  std::vector<Plane> planes;               // one per triangle, in triangle order
  quor_world::Vec4 centre{};               // the pose's translation
  float radius = 0.0f;                     // the farthest vertex from the centre

  static Convex of(const PieceShape& shape, const quor_world::Mat4& pose);
  // The same form built again in `out`'s lists, which keep their room.
  static void of_into(const PieceShape& shape, const quor_world::Mat4& pose, Convex& out);
};

// Contacts of hull A against hull B by separating axes: at most `most` points, the normal from B
// towards A, depths counted with the margin.
std::vector<quor_world::contact_manifold::Contact> convex_contacts(const Convex& a, const Convex& b, std::size_t most,
                                                                   float margin);

// The shape's vertices placed by the pose, three by three through its triangles.
std::vector<std::array<std::array<float, 3>, 3>> world_triangles(const PieceShape& shape, const quor_world::Mat4& pose);
// The same triangles into a kept list.
void world_triangles_into(const PieceShape& shape, const quor_world::Mat4& pose,
                          std::vector<std::array<std::array<float, 3>, 3>>& out);

// Which piece bodies may not collide: the bodies joined by a held joint, and the pieces of a
// breakable joined through held joints when one of their joints excludes connected pieces.
struct Exclusion {
  std::map<std::size_t, std::vector<std::size_t>> graph;  // body -> the bodies held joints join it to
  std::set<std::size_t> grouped;                          // bodies of joints that exclude connected pieces
  std::map<std::size_t, std::size_t> owner;               // piece body -> breakable, when any are grouped

  static Exclusion of(const PropWorld& world);
  bool excluded(std::size_t a, std::size_t b) const;
};

}  // namespace quor_tools::dynamic_props
