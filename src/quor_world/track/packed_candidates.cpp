/*
 * Collects the triangles of a quadtree mesh that touch a box. After the controls are checked, the
 * tree is walked with an explicit stack, nodes being rejected by their x-z rectangle alone; height
 * matters only in the triangle test. Each leaf's triangles are looked up among those already met,
 * then checked against the tables and tested on thirteen separating axes.
 */
#include "quor_world/track/packed_candidates.hpp"

#include <algorithm>
#include <cmath>

#include "quor_base/result.hpp"
#include "quor_world/core/spawn.hpp"

namespace quor_world::packed_candidates {

namespace {

bool within(float v, float limit) { return finite(v) && std::fabs(v) <= limit; }

struct Pending {
  float min_x = 0.0f;
  float min_z = 0.0f;
  float max_x = 0.0f;
  float max_z = 0.0f;
  std::size_t node = 0;
  std::size_t depth = 0;
};

// Approximates 1 / sqrt(s) by one Newton step on the seed. For s = 4, a seed of 0.4 would become
// 0.4 + 0.2 × (1 − 0.64) = 0.472, nearer to 0.5, while 0.5 itself would stay put.
float plane_refined(float s) {
  const float r = spawn::reference_seed(0, s);
  return r + (r * 0.5f) * (1.0f - r * (s * r));
}

}  // namespace

bool bounds_valid(const QueryBox& box) {
  for (std::size_t k = 0; k < 4; ++k) {
    // The loop takes in w as well; the finite test refuses infinities and NaN before the magnitude
    // is compared.
    if (!within(box.min[k], 1000000.0f) || !within(box.max[k], 1000000.0f)) return false;
  }
  return box.min.w == 1.0f && box.max.w == 1.0f && box.min.x <= box.max.x && box.min.y <= box.max.y &&
         box.min.z <= box.max.z;
}

bool structure_valid(const packed_query::Mesh& mesh) {
  if (mesh.nodes.empty() || mesh.triangles.size() > packed_query::max_triangles || mesh.vertices.size() >= 65536) {
    return false;
  }
  for (const float b : mesh.bounds) {
    if (!finite(b)) return false;
  }
  for (const auto& v : mesh.vertices) {
    if (!finite(v[0]) || !finite(v[1]) || !finite(v[2])) return false;
  }
  return mesh.bounds[0] < mesh.bounds[3] && mesh.bounds[1] < mesh.bounds[4] && mesh.bounds[2] < mesh.bounds[5];
}

Vec4 face_normal(const Vec4& a, const Vec4& b, const Vec4& c) {
  const Vec4 n = cross(a - b, a - c);
  const float s = n.z * n.z + (n.x * n.x + n.y * n.y);
  const float r = plane_refined(s);
  return {n.x * r, n.y * r, n.z * r, 0.0f * r};
}

// Works relative to the box centre, so the box spans −h to h on each axis. Any one separating axis
// settles the answer as false; true needs all of them to fail to separate.
bool overlaps(const std::array<Vec4, 3>& triangle, const Vec4& centre, const Vec4& h) {
  const Vec4 a = triangle[0] - centre;
  const Vec4 b = triangle[1] - centre;
  const Vec4 c = triangle[2] - centre;
  for (const std::size_t axis : {std::size_t{1}, std::size_t{0}, std::size_t{2}}) {
    const float lo = std::min({a[axis], b[axis], c[axis]});
    const float hi = std::max({a[axis], b[axis], c[axis]});
    // Negating the whole condition makes a NaN bound count as separated.
    if (!(lo <= h[axis] && hi >= -h[axis])) return false;
  }

  const Vec4 n = cross(a - b, a - c);
  const float s = n.z * n.z + (n.x * n.x + n.y * n.y);
  // A zero squared length gives no normal to scale, so the triangle is dropped before the
  // reciprocal root is taken.
  if (s == 0.0f) return false;
  const float r = plane_refined(s);
  const Vec4 u{n.x * r, n.y * r, n.z * r, 0.0f * r};
  const float d = (a.x * u.x + a.y * u.y) + (a.z * u.z + a.w * u.w);
  // The box's half-width along the unit normal. With half extents of 1 and a normal along y it is
  // 1, so a plane at distance 1 still touches.
  const float reach = h.x * std::fabs(u.x) + (h.y * std::fabs(u.y) + h.z * std::fabs(u.z));
  if (d > reach || d < -reach) return false;

  const std::array<Vec4, 3> edges{b - a, c - b, a - c};
  const auto project = [](const Vec4& p, const Vec4& axis) { return (p.x * axis.x + p.y * axis.y) + p.z * axis.z; };
  for (const Vec4& f : edges) {
    // Each edge is crossed with the three box axes. The x axis and f give (0, −f.z, f.y), hence
    // the first radius uses only h.y and h.z.
    const std::array<Vec4, 3> axes{cross({1, 0, 0, 0}, f), cross({0, 1, 0, 0}, f), cross({0, 0, 1, 0}, f)};
    const std::array<float, 3> radii{h.y * std::fabs(f.z) + h.z * std::fabs(f.y),
                                     h.x * std::fabs(f.z) + h.z * std::fabs(f.x),
                                     h.x * std::fabs(f.y) + h.y * std::fabs(f.x)};
    for (std::size_t k = 0; k < 3; ++k) {
      const float pa = project(a, axes[k]);
      const float pb = project(b, axes[k]);
      const float pc = project(c, axes[k]);
      // An edge parallel to a box axis gives a zero axis with zero projections and radius; the
      // strict comparisons keep it from separating anything.
      if (std::min({pa, pb, pc}) > radii[k] || std::max({pa, pb, pc}) < -radii[k]) return false;
    }
  }
  return true;
}

Result<Collected> collect_set(const packed_query::Mesh& mesh, const QueryBox& box, std::uint64_t budget,
                              std::uint8_t structure, bool allow_large) {
  Collected out;
  QUOR_TRY(collect_into(mesh, box, budget, structure, allow_large, out));
  return out;
}

// A failure during the walk leaves in `out` what was gathered up to then, so the lists are
// meaningful only on success.
Result<void> collect_into(const packed_query::Mesh& mesh, const QueryBox& box, std::uint64_t budget,
                          std::uint8_t structure, bool allow_large, Collected& out) {
  out.overlapping.clear();
  out.visited.clear();
  out.visited_bits.reset();
  if (mesh.vertices.size() > packed_query::max_vertices && !allow_large) {
    return fail("packed candidate vertex count exceeds bound");
  }
  if (budget > max_budget || !bounds_valid(box) || structure == static_cast<std::uint8_t>(Structure::malformed) ||
      structure > static_cast<std::uint8_t>(Structure::validate)) {
    return fail("invalid packed candidate controls");
  }
  if (structure == static_cast<std::uint8_t>(Structure::validate) && !structure_valid(mesh)) {
    return fail("invalid packed candidate controls");
  }
  const Vec4 centre = box.min + (box.max - box.min) * 0.5f;
  const Vec4 extent = (box.max - box.min) * 0.5f;
  const Vec4 half{extent.x, extent.y, extent.z, 0.0f};

  // Depth first, so the stack holds at most three waiting siblings a level above the node being
  // opened and that node's four children: a fixed array, and the walk asks nothing of the heap.
  std::array<Pending, 3 * (packed_query::max_depth + 1) + 4> stack{};
  std::size_t pending = 0;
  stack[pending++] = Pending{mesh.bounds[0], mesh.bounds[2], mesh.bounds[3], mesh.bounds[5], 0, 0};
  std::size_t processed = 0;
  while (pending > 0) {
    const Pending n = stack[--pending];
    // These limits end the walk even if child links lead back to an earlier node.
    if (n.depth > packed_query::max_depth || processed >= packed_query::max_nodes) {
      return fail("packed candidate traversal bound exceeded");
    }
    ++processed;
    // Tested before the node is read, so a bad index outside the box's rectangle is not reported.
    // Touching edges count as overlap.
    if (!(box.min.x <= n.max_x && n.min_x <= box.max.x && box.min.z <= n.max_z && n.min_z <= box.max.z)) continue;
    if (n.node >= mesh.nodes.size()) return fail("packed candidate node absent");
    const std::uint16_t entry = mesh.nodes[n.node];
    if (entry == packed_query::empty_node) continue;
    if ((entry & packed_query::leaf_bit) == 0) {
      const std::size_t c = entry;
      if (c + 4 > mesh.nodes.size()) return fail("packed candidate children absent");
      const float gx = (n.max_x - n.min_x) * 0.5f;
      const float gz = (n.max_z - n.min_z) * 0.5f;
      const std::size_t d = n.depth + 1;
      if (pending + 4 > stack.size()) return fail("packed candidate traversal bound exceeded");
      // Pushed in reverse, so child c is opened first. For a node spanning 0 to 8 on both axes, c
      // covers x 0 to 4 and z 4 to 8, c + 1 the high x half beside it, and c + 2 and c + 3 the low
      // z half.
      stack[pending++] = {n.min_x + gx, n.min_z, n.max_x, n.max_z - gz, c + 3, d};
      stack[pending++] = {n.min_x, n.min_z, n.max_x - gx, n.max_z - gz, c + 2, d};
      stack[pending++] = {n.min_x + gx, n.min_z + gz, n.max_x, n.max_z, c + 1, d};
      stack[pending++] = {n.min_x, n.min_z + gz, n.max_x - gx, n.max_z, c, d};
      continue;
    }
    const auto* list = mesh.leaf(static_cast<std::uint16_t>(entry & 0x7FFFu));
    if (list == nullptr) return fail("packed candidate leaf absent");
    for (const std::uint16_t t : *list) {
      // Indices below 4096 are looked up in the bitmap; higher ones need a linear search of the
      // visited list.
      if (t < bitmap_size ? out.visited_bits.test(t)
                          : std::find(out.visited.begin(), out.visited.end(), t) != out.visited.end()) {
        continue;
      }
      if (t < bitmap_size) out.visited_bits.set(t);
      // The budget caps the lists, not the walk: later triangles are still checked, and a bad
      // index among them still fails the call.
      if (out.visited.size() < budget) out.visited.push_back(t);
      if (t >= mesh.triangles.size()) return fail("packed candidate triangle absent");
      const auto& tri = mesh.triangles[t];
      for (const std::uint16_t v : tri) {
        if (v >= mesh.vertices.size()) return fail("packed candidate vertex absent");
      }
      const std::array<Vec4, 3> points{leaf_query::point(mesh.vertices[tri[0]]), leaf_query::point(mesh.vertices[tri[1]]),
                                       leaf_query::point(mesh.vertices[tri[2]])};
      if (overlaps(points, centre, half) && out.overlapping.size() < budget) out.overlapping.push_back(t);
    }
  }
  return {};
}

}  // namespace quor_world::packed_candidates
