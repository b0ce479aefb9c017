#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "quor_tools/geometry/geometry_error.hpp"
#include "quor_world/collision/contact_manifold.hpp"
#include "quor_world/collision/convex_distance.hpp"
#include "quor_world/collision/packed_contacts.hpp"
#include "quor_world/track/packed_query.hpp"

// A CQTC tree (the route's boundary walls) as packed collision geometry: every table narrowed to
// the 16-bit form the packed contact code walks, and the quadtree proved finite, acyclic and of
// bounded depth when it is read, so that queries need not guard against it.
namespace quor_tools::cqtc_geometry {

struct Geometry {
  std::vector<quor_world::packed_query::Vertex> vertices;
  std::vector<quor_world::packed_query::TriangleIndices> triangles;
  std::vector<std::uint8_t> triangle_materials;  // the low byte of each triangle's material index
  std::vector<std::uint32_t> materials;
  std::vector<std::uint16_t> nodes;  // 0xFFFF empty, 0x8000 | offset a leaf, else four children
  std::array<float, 3> bounds_min{};
  std::array<float, 3> bounds_max{};
  // Leaf offset to its triangles. Lists beyond the offsets a node entry can name (0x7FFE) are
  // unreachable and not kept.
  quor_world::packed_query::LeafMap leaves;

  [[nodiscard]] static GeometryResult<Geometry> read(std::span<const std::uint8_t> bytes);

  // The packed view; valid while the geometry lives and is not changed.
  quor_world::packed_query::Mesh mesh() const;

  // The mesh report the caller keeps for every contacts_known call.
  quor_world::packed_contacts::PackedMeshReport checked() const;

  // The hull's contacts with the walls; an empty list when there is nothing to generate.
  [[nodiscard]] quor_world::Result<std::vector<quor_world::contact_manifold::Contact>> contacts_known(
      const quor_world::convex_distance::Hull& hull, const quor_world::Pose& pose,
      const quor_world::packed_contacts::PackedContactControls& controls,
      const quor_world::packed_contacts::PackedMeshReport& checked) const;
  // As `contacts_known`, worked in `room`: the contacts are its own list (empty when there is
  // nothing to generate).
  [[nodiscard]] quor_world::Result<void> contacts_known_into(const quor_world::convex_distance::Hull& hull,
                                                             const quor_world::Pose& pose,
                                                             const quor_world::packed_contacts::PackedContactControls& controls,
                                                             const quor_world::packed_contacts::PackedMeshReport& checked,
                                                             quor_world::packed_contacts::Room& room) const;
};

}  // namespace quor_tools::cqtc_geometry
