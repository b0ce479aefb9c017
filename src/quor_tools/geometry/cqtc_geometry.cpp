/*
 * Turns the bytes of a CQTC file into 16-bit tables and finds the contacts of a convex hull
 * against them. Geometry::read parses with the format reader, checks sizes, narrows the nodes,
 * proves the tree with acyclic and only then copies the other tables, so a refused file yields no
 * partial Geometry. Callers take checked() once per geometry and pass that report to the contact
 * calls, which hand it on to the packed contact code beside the mesh view.
 */
#include "quor_tools/geometry/cqtc_geometry.hpp"

#include "quor_base/result.hpp"
#include "quor_formats/collision/cqtc.hpp"

namespace quor_tools::cqtc_geometry {

namespace {

namespace pc = quor_world::packed_contacts;

// With at most 32768 entries, node indices end at 0x7FFF, which leaves bit 15 of a narrowed entry
// free to mark leaves.
constexpr std::size_t kMaxNodes = 32768;
constexpr std::size_t kMaxLeafTriangles = 256;
constexpr std::uint32_t kMaxDepth = 64;
constexpr std::uint64_t kMaxVisits = 1'000'000;


// One stack entry: with returning false the node is to be entered, with returning true its subtree
// is done and it comes off the path.
struct Visit {
  std::uint32_t node;
  std::uint32_t depth;
  bool returning;
};

// Walks the tree from the root with an explicit stack, refusing a node that is its own ancestor,
// a depth beyond 64 and more than a million visits. A node shared by two parents is visited once
// through each and is fine.
bool acyclic(const std::vector<std::uint16_t>& nodes) {
  std::vector<std::uint8_t> on_path(nodes.size(), 0);
  std::vector<Visit> stack{{0, 0, false}};
  std::uint64_t visits = 0;
  while (!stack.empty()) {
    const Visit v = stack.back();
    stack.pop_back();
    if (v.returning) {
      on_path[v.node] = 0;
      continue;
    }
    ++visits;
    // Depth 64 still passes and 65 fails. Visits are counted apart from nodes because a shared
    // subtree is walked again for each parent, so the work can grow far beyond the table size.
    if (v.depth > kMaxDepth || visits > kMaxVisits) return false;
    // The reader proved every child span lies inside the table.
    if (on_path[v.node] != 0) return false;
    const std::uint16_t e = nodes[v.node];
    if (e >= 0x8000) continue;  // a leaf or an empty cell
    on_path[v.node] = 1;
    // Pushed beneath the four children, so it pops only after their subtrees. Clearing the mark at
    // that point is what lets a second parent reach the same node.
    stack.push_back({v.node, v.depth, true});
    for (std::uint32_t k = 4; k-- > 0;) stack.push_back({std::uint32_t{e} + k, v.depth + 1, false});
  }
  return true;
}

}  // namespace

std::expected<Geometry, GeometryError> Geometry::read(std::span<const std::uint8_t> bytes) {
  const auto chunk = quor_formats::cqtc::read(bytes);
  if (!chunk) return std::unexpected(GeometryError{chunk.error()});
  if (chunk->nodes.size() > kMaxNodes) return fail_geometry("CQTC selected tree/list bound exceeded");
  for (const auto& [offset, list] : chunk->leaves) {
    if (list.size() > kMaxLeafTriangles) return fail_geometry("CQTC selected tree/list bound exceeded");
  }

  Geometry g;
  g.nodes.reserve(chunk->nodes.size());
  for (const std::uint32_t e : chunk->nodes) {
    // Tested before the leaf bit, since 0xFFFFFF has that bit set as well.
    if (e == 0xFFFFFF) {
      g.nodes.push_back(0xFFFF);
    } else if ((e & 0x800000) != 0) {
      const std::uint32_t offset = e & 0x7FFFFF;
      // Offset 32767 would narrow to 0x8000 | 0x7FFF = 0xFFFF, the empty marker, so 32766 (giving
      // 0xFFFE) is the last that fits.
      if (offset > 32766) return fail_geometry("CQTC leaf offset cannot fit selected representation");
      g.nodes.push_back(static_cast<std::uint16_t>(0x8000 | offset));
    } else {
      // From 0x8000 on, a narrowed child index would read as a leaf.
      if (e > 0x7FFF) return fail_geometry("CQTC child index cannot fit selected representation");
      g.nodes.push_back(static_cast<std::uint16_t>(e));
    }
  }
  if (!acyclic(g.nodes)) return fail_geometry("CQTC selected tree cycle/depth/visit bound exceeded");

  g.vertices.assign(chunk->vertices.begin(), chunk->vertices.end());
  g.triangles.reserve(chunk->triangles.size());
  g.triangle_materials.reserve(chunk->triangles.size());
  for (const auto& t : chunk->triangles) {
    g.triangles.push_back({t.a, t.b, t.c});
    g.triangle_materials.push_back(static_cast<std::uint8_t>(t.material & 0xFF));
  }
  g.materials = chunk->materials;
  g.bounds_min = chunk->bounds_min;
  g.bounds_max = chunk->bounds_max;
  for (const auto& [offset, list] : chunk->leaves) {
    // Stopping here, where a skip might be expected, relies on the lists coming in ascending
    // offset order.
    if (offset > 0x7FFE) break;
    std::vector<std::uint16_t> narrowed;
    narrowed.reserve(list.size());
    for (const std::uint32_t index : list) narrowed.push_back(static_cast<std::uint16_t>(index));
    g.leaves.emplace(static_cast<std::uint16_t>(offset), std::move(narrowed));
  }
  return g;
}

quor_world::packed_query::Mesh Geometry::mesh() const {
  return {vertices, triangles, nodes, &leaves,
          {bounds_min[0], bounds_min[1], bounds_min[2], bounds_max[0], bounds_max[1], bounds_max[2]}};
}

pc::PackedMeshReport Geometry::checked() const { return pc::check(mesh(), triangle_materials); }

quor_world::Result<std::vector<quor_world::contact_manifold::Contact>> Geometry::contacts_known(
    const quor_world::convex_distance::Hull& hull, const quor_world::Pose& pose, const pc::PackedContactControls& controls,
    const pc::PackedMeshReport& checked) const {
  pc::Room room;
  QUOR_TRY(contacts_known_into(hull, pose, controls, checked, room));
  return std::move(room.contacts);
}

quor_world::Result<void> Geometry::contacts_known_into(const quor_world::convex_distance::Hull& hull,
                                                       const quor_world::Pose& pose,
                                                       const pc::PackedContactControls& controls,
                                                       const pc::PackedMeshReport& checked, pc::Room& room) const {
  // The report stands for the mesh; the query box is the hull's own at this pose.
  QUOR_TRY(const auto bounds, hull.world_bounds(pose, controls.margin + controls.directions.radius));
  pc::Known known;
  known.report = checked;
  known.box = {bounds.first, bounds.second};
  known.directions_valid = pc::directions_valid(controls.directions) ? 1 : 0;
  // Emptied before generating, so contacts left in a reused room do not mix with this call's. A
  // failure of world_bounds returns earlier and leaves the old list, so the room is to be read
  // only after success.
  room.contacts.clear();
  QUOR_TRY(pc::generate_into(hull, pose, mesh(), triangle_materials, controls, true, &known, room));
  return {};
}

}  // namespace quor_tools::cqtc_geometry
