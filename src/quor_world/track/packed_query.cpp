#include "quor_world/track/packed_query.hpp"

#include "quor_base/result.hpp"

namespace quor_world::packed_query {

namespace {

// Always made whole where it is made: a walk's stack of them is left unset until pushed.
struct Pending {
  float min_x;
  float min_z;
  float max_x;
  float max_z;
  std::size_t node;
  std::size_t depth;
};

}  // namespace

const std::vector<std::uint16_t>* Mesh::leaf(std::uint16_t id) const {
  if (leaves == nullptr) return nullptr;
  const auto it = leaves->find(id);
  return it == leaves->end() ? nullptr : &it->second;
}

Result<Outcome> Mesh::query(const Vec4& start, const Vec4& end, rectangle_cull::Cache& cache) const {
  bool ok = !nodes.empty() && nodes.size() <= max_nodes && vertices.size() <= max_vertices &&
            triangles.size() <= max_triangles && finite(start) && finite(end);
  for (const float b : bounds) ok = ok && finite(b);
  // Every coordinate of every vertex, without an exit per vertex: a mesh is refused whichever
  // coordinate fails, so the loop runs through as one answer (and in vector registers).
  const auto not_finite = [](float c) { return static_cast<std::uint32_t>((bits(c) << 1) >= 0xFF000000u); };
  std::uint32_t faults = 0;
  for (const Vertex& v : vertices) faults |= not_finite(v[0]) | not_finite(v[1]) | not_finite(v[2]);
  ok = ok && faults == 0;
  ok = ok && bounds[0] < bounds[3] && bounds[1] < bounds[4] && bounds[2] < bounds[5];
  if (!ok) return fail("invalid packed-query mesh or segment");

  const Vec4 displacement = end - start;
  if (!finite(displacement)) return fail("packed-query displacement overflow");

  const rectangle_cull::Point2 origin{start.x, start.z};
  const rectangle_cull::Point2 travel{displacement.x, displacement.z};
  const float min_x = bounds[0];
  const float min_z = bounds[2];
  const float max_x = bounds[3];
  const float max_z = bounds[5];
  QUOR_TRY(const auto root, cache.intersects(origin, travel, {(min_x + max_x) * 0.5f, (min_z + max_z) * 0.5f},
                                             {(max_x - min_x) * 0.5f, (max_z - min_z) * 0.5f}));
  if (!root) return Outcome{};

  leaf_query::Cursor cursor = leaf_query::Cursor::start(start, displacement);
  // Depth first: below each node on the path at most three siblings wait, and a node past the
  // depth bound fails as it comes off, so the stack never holds more than 3 × (64 + 1) + 4.
  std::array<Pending, 256> stack;
  stack[0] = Pending{min_x, min_z, max_x, max_z, 0, 0};
  std::size_t waiting = 1;
  std::size_t processed = 0;
  while (waiting > 0) {
    const Pending n = stack[--waiting];
    // Nothing beats a hit at the very start of the segment.
    if (cursor.state == leaf_query::State::hit_at_start) break;
    if (n.depth > max_depth || processed >= max_nodes) return fail("packed-query traversal bound exceeded");
    if (n.node >= nodes.size()) return fail("packed-query node outside table");
    const std::uint16_t entry = nodes[n.node];
    if (entry == empty_node) {
      // nothing below
    } else if ((entry & leaf_bit) != 0) {
      const auto* list = leaf(static_cast<std::uint16_t>(entry & 0x7FFFu));
      if (list == nullptr) return fail("packed-query leaf absent");
      // Every vertex was found finite above.
      const auto visited = cursor.visit(vertices, triangles, *list, true);
      if (!visited) return std::unexpected(visited.error());
    } else {
      const std::size_t c = entry;
      if (c + 4 > nodes.size()) return fail("packed-query children outside table");
      const float gx = (n.max_x - n.min_x) * 0.5f;
      const float gz = (n.max_z - n.min_z) * 0.5f;
      const float mz = n.min_z + gz;
      const float mx_high = n.max_x - gx;
      const float mx = n.min_x + gx;
      const float mz_high = n.max_z - gz;
      const rectangle_cull::Point2 half{(mx_high - n.min_x) * 0.5f, (n.max_z - mz) * 0.5f};
      const float low_x_centre = (n.min_x + mx_high) * 0.5f;
      const float high_x_centre = (n.max_x + mx) * 0.5f;
      const float high_z_centre = (n.max_z + mz) * 0.5f;
      const float low_z_centre = (n.min_z + mz_high) * 0.5f;
      const std::array<rectangle_cull::Point2, 4> centres{{{low_x_centre, high_z_centre},
                                                           {high_x_centre, high_z_centre},
                                                           {low_x_centre, low_z_centre},
                                                           {high_x_centre, low_z_centre}}};
      const std::array<Pending, 4> children{{{n.min_x, mz, mx_high, n.max_z, c, n.depth + 1},
                                             {mx, mz, n.max_x, n.max_z, c + 1, n.depth + 1},
                                             {n.min_x, n.min_z, mx_high, mz_high, c + 2, n.depth + 1},
                                             {mx, n.min_z, n.max_x, mz_high, c + 3, n.depth + 1}}};
      std::array<bool, 4> pass{};
      for (std::size_t k = 0; k < 4; ++k) {
        QUOR_TRY(const auto hit, cache.intersects(origin, travel, centres[k], half));
        pass[k] = hit;
      }
      if (stack.size() - waiting < children.size()) return fail("packed-query traversal bound exceeded");
      // Pushed last to first, so they come off in child order.
      for (std::size_t k = 4; k-- > 0;) {
        if (pass[k]) stack[waiting++] = children[k];
      }
    }
    ++processed;
  }
  return Outcome{cursor.best_triangle, cursor.hit_displacement, cursor.hit_fraction, cursor.state};
}

}  // namespace quor_world::packed_query
