/*
 * Measures the polyhedron by trying every triple of planes for a vertex and keeping the points
 * that satisfy all half-spaces. It then collects the vertices lying on each plane, sorts them
 * around the face and adds up tetrahedra reaching to a common centre. The caller's scratch carries
 * vertices, face lists and angles between these phases; entries past the current counts are
 * leftovers of earlier work and must not be read. Geometry is computed in double, while vertices
 * and angles are stored as float.
 */
#include "quor_world/deformation/deformation_volume.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "quor_base/result.hpp"

namespace quor_world::deformation_volume {

namespace {

// A vertex lies on or inside a plane within this distance, and two vertices closer than it are
// one; the cells and boxes measured here are centimetres to metres across.
constexpr double tolerance = 0.00005;

// Double precision keeps rounding in the products and differences well below the tolerance they
// are compared with.
struct D3 {
  double x = 0.0, y = 0.0, z = 0.0;
};
D3 d3(const Vec4& v) { return {v.x, v.y, v.z}; }
D3 operator-(D3 a, D3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
double dot(D3 a, D3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
D3 cross(D3 a, D3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }

float dot3(const Vec4& a, const Vec4& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

// Normals need not have unit length, so later distance tests must allow for their norm. The fourth
// lane must be 0 because `normalize` measures all four lanes. A zero normal passes here and is
// skipped when faces are built.
bool valid(std::span<const Vec4> normals, std::span<const float> offsets) {
  if (normals.size() < min_planes || normals.size() > max_planes || offsets.size() != normals.size()) return false;
  for (const Vec4& n : normals) {
    if (!finite(n) || n.w != 0.0f) return false;
    for (std::size_t k = 0; k < 3; ++k) {
      if (std::abs(n[k]) > 2.0f) return false;
    }
  }
  return std::all_of(offsets.begin(), offsets.end(), [](float d) { return finite(d) && std::abs(d) <= 1000.0f; });
}

}  // namespace

float length(const Vec4& v) noexcept {
  const float s = length_squared(v);
  return s == 0.0f ? 0.0f : std::sqrt(s);
}

Result<Vec4> normalize(const Vec4& v) {
  const float l = length(v);
  if (l == 0.0f) return fail("degenerate deformation face basis");
  return v * (1.0f / l);
}

Result<Output> calculate(std::span<const Vec4> normals, std::span<const float> offsets, Scratch& scratch) {
  if (!valid(normals, offsets)) return fail("invalid deformation volume input");
  constexpr std::string_view capacity = "deformation intersection capacity or numeric failure";
  const std::size_t planes = normals.size();

  // Vertices: the points where three planes meet, kept when inside every plane.
  std::size_t count = 0;
  // With i < j < k each triple is tried once, at most 220 for twelve planes.
  for (std::size_t i = 0; i < planes; ++i) {
    for (std::size_t j = i + 1; j < planes; ++j) {
      for (std::size_t k = j + 1; k < planes; ++k) {
        const D3 a = d3(normals[i]), b = d3(normals[j]), c = d3(normals[k]);
        const D3 bc = cross(b, c);
        const double det = dot(a, bc);
        // The determinant vanishes when two planes are parallel or all three share a direction;
        // they then have no single common point, and the division below would blow up.
        if (std::abs(det) < 1e-9) continue;
        const D3 ca = cross(c, a), ab = cross(a, b);
        const double di = offsets[i], dj = offsets[j], dk = offsets[k];
        // Cramer's rule in vector form. For the planes x = 1, y = 2 and z = 3 the determinant is 1
        // and the cross products are the axes, which gives (1, 2, 3).
        const D3 p{(di * bc.x + dj * ca.x + dk * ab.x) / det, (di * bc.y + dj * ca.y + dk * ab.y) / det,
                   (di * bc.z + dj * ca.z + dk * ab.z) / det};
        bool inside = true;
        // The three planes that made the point are tested as well, so the tolerance is needed to
        // keep rounding from rejecting it.
        for (std::size_t m = 0; m < planes && inside; ++m) inside = dot(d3(normals[m]), p) <= offsets[m] + tolerance;
        if (!inside) continue;
        const Vec4 v{static_cast<float>(p.x), static_cast<float>(p.y), static_cast<float>(p.z), 1.0f};
        if (!finite(v)) return fail(capacity);
        // Several triples can yield one corner: if each plane of a box is given twice, a corner
        // appears 2 × 2 × 2 = 8 times. Keeping the copies would fill the scratch and pull the
        // centres towards that corner.
        const bool known = std::any_of(scratch.vertices.begin(), scratch.vertices.begin() + count, [&](const Vec4& q) {
          const D3 d = d3(q) - p;
          return dot(d, d) <= tolerance * tolerance;
        });
        if (known) continue;
        if (count == max_vertices) return fail(capacity);
        scratch.vertices[count++] = v;
      }
    }
  }
  // Fewer than four points enclose no volume. That is a valid empty result, not an error.
  if (count < 4) return Output{};

  // The mean of the vertices of a convex body lies within it, so the tetrahedra built on it fill
  // the body without overlapping.
  D3 centre{};
  for (std::size_t v = 0; v < count; ++v) {
    centre.x += scratch.vertices[v].x;
    centre.y += scratch.vertices[v].y;
    centre.z += scratch.vertices[v].z;
  }
  centre = {centre.x / count, centre.y / count, centre.z / count};

  // Each face: its vertices ordered by angle around the face centre, fanned into tetrahedra with
  // the polyhedron's centre.
  double volume = 0.0;
  // Face lists are stored one after another in `scratch.face`; `first` marks where the current one
  // begins.
  std::size_t entries = 0;
  for (std::size_t m = 0; m < planes; ++m) {
    const D3 n = d3(normals[m]);
    const double norm = std::sqrt(dot(n, n));
    if (norm == 0.0) continue;
    // A plane that repeats an earlier one bounds the same face; count the face once.
    bool repeated = false;
    for (std::size_t e = 0; e < m && !repeated; ++e) {
      const D3 o = d3(normals[e]);
      const double other = std::sqrt(dot(o, o));
      if (other == 0.0) continue;
      const D3 diff{n.x / norm - o.x / other, n.y / norm - o.y / other, n.z / norm - o.z / other};
      // Both planes are scaled to unit normals first, so 2x <= 2 is recognised as x <= 1. Without
      // this the face's tetrahedra would be added twice.
      repeated = dot(diff, diff) <= tolerance * tolerance &&
                 std::abs(offsets[m] / norm - offsets[e] / other) <= tolerance;
    }
    if (repeated) continue;
    const std::size_t first = entries;
    for (std::size_t v = 0; v < count; ++v) {
      // The left side grows with the normal's length, so the tolerance is scaled by it to remain a
      // true distance.
      if (std::abs(dot(n, d3(scratch.vertices[v])) - offsets[m]) > tolerance * norm) continue;
      if (entries == max_face_entries) return fail("deformation face capacity exceeded");
      scratch.face[entries++] = v;
    }
    const std::size_t on_face = entries - first;
    // The plane touches only a corner or an edge, or misses the body; its entries are given back
    // to the list.
    if (on_face < 3) {
      entries = first;
      continue;
    }
    D3 fc{};
    for (std::size_t e = first; e < entries; ++e) {
      const Vec4& q = scratch.vertices[scratch.face[e]];
      fc.x += q.x;
      fc.y += q.y;
      fc.z += q.z;
    }
    fc = {fc.x / on_face, fc.y / on_face, fc.z / on_face};
    const Vec4 fcv{static_cast<float>(fc.x), static_cast<float>(fc.y), static_cast<float>(fc.z), 0.0f};
    QUOR_TRY(const Vec4 w, normalize(normals[m]));
    // Vertices carry 1 in the fourth lane, so subtracting a centre that also has 1 there leaves 0
    // and the length is purely spatial. `u` and `t` span the face, and the first vertex lies at
    // angle 0.
    QUOR_TRY(const Vec4 u, normalize(scratch.vertices[scratch.face[first]] - Vec4{fcv.x, fcv.y, fcv.z, 1.0f}));
    const Vec4 t = quor_world::cross(w, u);
    for (std::size_t e = first; e < entries; ++e) {
      const Vec4 r = scratch.vertices[scratch.face[e]] - Vec4{fcv.x, fcv.y, fcv.z, 1.0f};
      scratch.angles[e] = std::atan2(dot3(r, t), dot3(r, u));
    }
    std::array<std::size_t, max_face_entries> order{};
    // Positions in the face list are sorted, not the list itself, so `scratch.angles` still
    // matches `scratch.face`.
    std::iota(order.begin(), order.begin() + on_face, first);
    std::sort(order.begin(), order.begin() + on_face,
              [&](std::size_t a, std::size_t b) { return scratch.angles[a] < scratch.angles[b]; });
    for (std::size_t e = 0; e < on_face; ++e) {
      const D3 p = d3(scratch.vertices[scratch.face[order[e]]]) - centre;
      const D3 q = d3(scratch.vertices[scratch.face[order[(e + 1) % on_face]]]) - centre;
      // Each tetrahedron joins the body's centre, the face centre and one face edge; the modulo
      // closes the ring. The absolute value makes the winding irrelevant. For a unit cube each of
      // the 24 pieces is 0.25 / 6 = 1/24, together 1.
      volume += std::abs(dot(fc - centre, cross(p, q))) / 6.0;
    }
  }
  const auto result = static_cast<float>(volume);
  if (!finite(result)) return fail("nonfinite deformation volume output");
  // A flat body whose pieces sum to zero is also reported as empty, even though it had enough
  // vertices.
  return Output{result > 0.0f, result};
}

}  // namespace quor_world::deformation_volume
