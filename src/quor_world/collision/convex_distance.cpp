/*
 * Measures how far a hull is from a static shape and, when they overlap, estimates the contact
 * that would part them. contact_static drives the work: batch_depth rejects distant pairs,
 * run_query grows a Simplex of difference points towards the origin, and penetration takes over
 * when the query reports an overlap or its answer fails the separates check. Throughout, v runs
 * from the hull towards the shape, and each simplex point w is a shape point minus a hull point.
 * The support cache and simplex pass from one stage to the next, so each vertex search starts near
 * the last answer, and a Context takes on new state only when a whole contact query succeeds.
 */
#include "quor_world/collision/convex_distance.hpp"

#include <cmath>
#include <limits>

#include "quor_base/result.hpp"
#include "quor_world/collision/collision_mesh.hpp"
#include "quor_world/collision/round_contacts.hpp"
#include "quor_world/core/spawn.hpp"

namespace quor_world::convex_distance {
namespace {

constexpr float f32_max = std::numeric_limits<float>::max();
// Stands for "no point added yet": no real difference point comes close enough to it to count as a
// repeat.
constexpr Vec4 far_point{f32_max, f32_max, f32_max, 1.0f};

bool within(float value, float limit) { return finite(value) && std::fabs(value) <= limit; }
bool margin_ok(float margin) { return finite(margin) && margin >= 0.0f && margin <= 1000000.0f; }

float abs_difference_sum(const Vec4& a, const Vec4& b) {
  return ((std::fabs(a.x - b.x) + std::fabs(a.y - b.y)) + std::fabs(a.z - b.z)) + std::fabs(a.w - b.w);
}

// Reciprocal square root estimate refined by one Newton step.
float refined_rsqrt(float q) {
  const float r = spawn::reference_seed(0, q);
  return ((r * 0.5f) * (1.0f - (q * r) * r)) + r;
}

// Subtracts, because directions here run from the hull to the shape and moving against them pulls
// the two apart.
Pose shifted(const Pose& pose, const Vec4& by) {
  Pose out = pose;
  out[3] = out[3] - by;
  return out;
}

Vec4 as_point(Vec4 p) {
  p.w = 1.0f;
  return p;
}

// Round hull support in the local frame: a cylinder about y.
Vec4 round_local_support(const Hull& hull, const Vec4& d) {
  Vec4 p{0.0f, d.y >= 0.0f ? hull.half_height : -hull.half_height, 0.0f, 1.0f};
  const float r = std::sqrt(d.x * d.x + d.z * d.z);
  // A direction almost parallel to the axis has no usable radial part, so the point stays at the
  // centre of the cap. Otherwise it goes to the rim: for radius 0.5 and d = (3, 0, 4), r = 5 and k
  // = 0.1, giving x = 0.3 and z = 0.4.
  if (r > 1e-6f) {
    const float k = hull.radius / r;
    p.x = d.x * k;
    p.z = d.z * k;
  }
  return p;
}

}  // namespace

// Takes the dot product with each axis row, which undoes the rotation as long as the rows are
// orthonormal. The position plays no part, and w is set to 0 so the result stays a direction.
Vec4 to_local_direction(const Pose& pose, const Vec4& d) noexcept {
  return {dot(pose[0], d), dot(pose[1], d), dot(pose[2], d), 0.0f};
}

Vec4 transform(const Pose& pose, const Vec4& p) noexcept {
  return ((pose[0] * p.x + pose[1] * p.y) + pose[2] * p.z) + pose[3] * p.w;
}

Vec4 Static::support(const Vec4& direction) const {
  if (cylinder != nullptr) return cylinder->support(direction);
  if (points.empty()) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // A shape without points has no support, and the NaN carries that into the finite checks
    // further on.
    return {nan, nan, nan, 1.0f};
  }
  std::size_t best = 0;
  float best_score = dot(points[0], direction);
  for (std::size_t i = 1; i < points.size(); ++i) {
    const float score = dot(points[i], direction);
    if (score > best_score) {
      best = i;
      best_score = score;
    }
  }
  return points[best];
}

// Checks that a cache can be used with this hull: for a mesh, every slot must be an existing
// vertex index, and for the other kinds, which have no vertices to search, every slot must be 0.
// It compares index ranges, not the identity of the mesh.
bool cache_belongs(const Hull& hull, const SupportCache& cache) {
  if (hull.kind == HullKind::mesh) {
    if (hull.mesh == nullptr) return false;
    for (const auto index : cache) {
      if (index >= hull.mesh->point_count()) return false;
    }
    return true;
  }
  for (const auto index : cache) {
    if (index != 0) return false;
  }
  return true;
}

Result<Vec4> mesh_support_local(const Hull& hull, const Pose& pose, const Vec4& direction, SupportCache& cache) {
  if (hull.kind != HullKind::mesh || hull.mesh == nullptr || hull.mesh->point_count() == 0) {
    return fail("mesh support did not converge");
  }
  const collision_mesh::Mesh& mesh = *hull.mesh;
  // A cache from another mesh would name vertices that do not exist here.
  if (!cache_belongs(hull, cache)) return fail("feature support cache belongs to another mesh");
  const Vec4 d = to_local_direction(pose, direction);
  const auto score = [&](std::size_t k) {
    const Vec4 p = mesh.position(k);
    return (d.x * p.x + d.y * p.y) + (d.z * p.z + 0.0f * p.w);
  };
  std::size_t start_slot = 0;
  // The search starts from the best of the seven cached vertices. The slot that won is remembered
  // so that it can take the new result.
  std::size_t current = static_cast<std::size_t>(cache[0]);
  float s = score(current);
  for (std::size_t slot = 1; slot < 7; ++slot) {
    const auto k = static_cast<std::size_t>(cache[slot]);
    const float candidate = score(k);
    if (candidate > s) {
      s = candidate;
      current = k;
      start_slot = slot;
    }
  }
  // Each move strictly raises the score, so no vertex comes up twice and a search ends well below
  // this bound, which for 8 points is 64.
  const std::uint64_t limit = mesh.point_count() * mesh.point_count();
  std::uint64_t climbed = 0;
  for (;;) {
    bool moved = false;
    const std::size_t count = mesh.neighbour_count(current);
    for (std::size_t i = 0; i < count; ++i) {
      const std::size_t next = mesh.neighbour(current, i);
      const float candidate = score(next);
      // Takes the first neighbour that is better, not the best one. The small threshold stops
      // rounding from driving moves between vertices that are practically level, such as the
      // corners of a face seen head on.
      if (candidate > s + 1e-6f) {
        current = next;
        s = candidate;
        moved = true;
        break;
      }
    }
    if (!moved) break;
    if (++climbed >= limit) return fail("mesh support did not converge");
  }
  // Slot 6 holds the latest result, and the winning slot moves along with it while the other slots
  // keep older vertices as alternative starts. A failed search returns before this and leaves the
  // cache as it was.
  cache[6] = current;
  cache[start_slot] = current;
  return mesh.position(current);
}

Result<Vec4> mesh_support(const Hull& hull, const Pose& pose, const Vec4& direction, SupportCache& cache) {
  const auto local = mesh_support_local(hull, pose, direction, cache);
  if (!local) return local;
  return transform(pose, *local);
}

Result<Vec4> hull_support(const Hull& hull, const Pose& pose, const Vec4& direction, SupportCache& cache) {
  switch (hull.kind) {
    case HullKind::mesh:
      return mesh_support(hull, pose, direction, cache);
    case HullKind::round:
      return transform(pose, round_local_support(hull, to_local_direction(pose, direction)));
    case HullKind::sphere:
      // A sphere is treated as its centre alone. Callers account for the radius themselves, as
      // contact_static does by adding it to the contact radius.
      return transform(pose, Vec4{0.0f, 0.0f, 0.0f, 1.0f});
  }
  return fail("mesh support did not converge");
}

Result<std::pair<Vec4, Vec4>> Hull::world_bounds(const Pose& pose, float margin) const {
  if (kind == HullKind::mesh) {
    if (mesh == nullptr) return fail("invalid mesh bounds controls");
    return mesh->world_bounds(pose, margin);
  }
  bool ok = margin_ok(margin);
  for (std::size_t i = 0; i < 4 && ok; ++i) {
    for (std::size_t k = 0; k < 4; ++k) ok = ok && within(pose[i][k], 100000.0f);
  }
  if (!ok) return fail("invalid round body bounds controls");
  float r = radius;
  float h = half_height;
  float m = margin;
  if (kind == HullKind::sphere) {
    // A sphere looks the same under any rotation, so its radius joins the margin and the terms
    // that depend on the axes drop out.
    m = margin + radius;
    r = 0.0f;
    h = 0.0f;
  }
  Vec4 low{0.0f, 0.0f, 0.0f, 1.0f};
  Vec4 high{0.0f, 0.0f, 0.0f, 1.0f};
  for (std::size_t k = 0; k < 3; ++k) {
    // Bounds the cylinder by its enclosing box with half sizes r, h and r along the pose's axes.
    // Unrotated, with r = 0.5, h = 1 and a margin of 0.1, this gives 0.6 along x and 1.1 along y.
    const float extent = ((r * std::fabs(pose[0][k]) + h * std::fabs(pose[1][k])) + r * std::fabs(pose[2][k])) + m;
    low[k] = pose[3][k] - extent;
    high[k] = pose[3][k] + extent;
  }
  if (!finite(low) || !finite(high)) return fail("nonfinite round body bounds");
  return std::pair{low, high};
}

// ---------------------------------------------------------------------------------------------
// Simplex

std::uint8_t Simplex::reduce() {
  // The result is remembered: until a point is added or changed is set again, a further call
  // returns the last answer and leaves v and pa alone. Callers rely on this when they call reduce
  // just before reading pa.
  if (changed == 0) return last_result;
  changed = 0;
  // Kept so that restore can undo this reduction if the new v turns out to be no better.
  saved_pa = pa;
  saved_v = v;
  std::uint8_t result = 0;
  switch (count) {
    case 1:
      pa = a[0];
      v = w[0];
      result = 1;
      break;
    case 2: {
      const Vec4 edge = w[0] - w[1];
      const float e = dot(w[0], edge);
      const float q = length_squared(edge);
      // e / q is the position along the segment from w[0] to w[1]. For (1, 1) and (1, -1), e = 2
      // and q = 4, so t = 0.5 and v = (1, 0). Coincident points give e = 0 and are settled in this
      // branch, before any division.
      if (e <= 0.0f) {
        pa = a[0];
        v = w[0];
        remove(1);
      } else if (q > e) {
        const float t = e / q;
        v = w[0] + (w[1] - w[0]) * t;
        // The shape points are blended with the same t as the differences, so pa stays the shape
        // point that matches v, and pa - v is the hull point.
        pa = a[0] + (a[1] - a[0]) * t;
      } else {
        pa = a[1];
        v = w[1];
        remove(0);
      }
      result = 1;
      break;
    }
    case 3:
      result = feature(triangle_feature(w[0], w[1], w[2], w[1] - w[0], w[2] - w[0])) ? 1 : 0;
      break;
    case 4: {
      const SimplexFeature f = tetrahedron_feature(w[0], w[1], w[2], w[3]);
      if (f.keep[0] == origin_inside) {
        v = Vec4{};
        result = 1;
      } else if (f.keep[0] == degenerate_simplex) {
        result = 0;
      } else {
        result = feature(f) ? 1 : 0;
      }
      break;
    }
    default:
      result = 0;
      break;
  }
  last_result = result;
  return result;
}

void Simplex::remove(std::size_t index) {
  if (count > 4 || index >= count) return;
  const std::size_t last = count - 1u;
  count = static_cast<std::uint8_t>(last);
  // The last entry fills the gap, so the order of the points is not kept.
  w[index] = w[last];
  a[index] = a[last];
  lengths[index] = lengths[last];
  // If the longest point goes, this only raises a flag, and run_query then looks for the new
  // longest. If the longest point was the last entry, its index follows it: removing 0 of 3 with
  // largest_index 2 makes it 0.
  if (static_cast<std::int32_t>(index) == largest_index) largest_stale = 1;
  if (largest_index == static_cast<std::int32_t>(last)) largest_index = static_cast<std::int32_t>(index);
}

bool Simplex::feature(const SimplexFeature& f) {
  if (count > 4) return false;
  // The weights refer to the points in their present order, so the sum has to be complete before
  // remove starts moving entries.
  Vec4 sum = a[0] * f.weights[0];
  sum = sum + a[1] * f.weights[1];
  sum = sum + a[2] * f.weights[2];
  if (count == 4) sum = sum + a[3] * f.weights[3];
  pa = sum;
  v = {f.closest[0], f.closest[1], f.closest[2], 0.0f};
  // Runs from the back because remove puts the last entry in the freed slot. That entry has
  // already been examined, so none is skipped and the keep flags still match the indices.
  for (std::size_t i = count; i-- > 0;) {
    if (f.keep[i] == 0) remove(i);
  }
  return f.weights[0] >= 0.0f && f.weights[1] >= 0.0f && f.weights[2] >= 0.0f && f.weights[3] >= 0.0f;
}

// Goes back to the v and pa from before the latest reduction. The point set is not rolled back.
// Clearing changed makes a later reduce return at once, so the restored values stay in place.
void Simplex::restore(Vec4& v_out) {
  v = saved_v;
  pa = saved_pa;
  changed = 0;
  v_out = saved_v;
}

SimplexFeature triangle_feature(const Vec4& a, const Vec4& b, const Vec4& c, const Vec4& ab, const Vec4& ac) {
  SimplexFeature f;
  const auto set = [&f](const Vec4& p, float l0, float l1, float l2, std::uint8_t k0, std::uint8_t k1,
                        std::uint8_t k2) {
    f.closest = {p.x, p.y, p.z, p.w};
    f.weights = {l0, l1, l2, 0.0f};
    f.keep = {k0, k1, k2, 0};
    return f;
  };
  // Finds the point of the triangle nearest to the origin by testing corners, then edges, then the
  // interior. The dot products use the corners themselves and not vectors to the origin, so a
  // positive d1 means that the origin lies behind a as seen along ab.
  const float d1 = dot(ab, a);
  const float d2 = dot(ac, a);
  if (d1 >= 0.0f && d2 >= 0.0f) return set(a, 1.0f, 0.0f, 0.0f, 1, 0, 0);
  const float d3 = dot(ab, b);
  const float d4 = dot(ac, b);
  if (d3 <= 0.0f && d4 >= d3) return set(b, 0.0f, 1.0f, 0.0f, 0, 1, 0);
  const float vc = d1 * d4 - d2 * d3;
  // d3 - d1 is the squared length of ab, so the last test keeps a nearly zero edge out of the
  // division. With a = (1, -1, 0), b = (1, 1, 0) and c = (3, 0, 0), d1 = -2 and d3 = 2 give t =
  // 0.5 and the point (1, 0, 0).
  if (d3 >= 0.0f && d1 <= 0.0f && vc <= 0.0f && (d3 - d1) > 1e-6f) {
    const float t = -d1 / (d3 - d1);
    return set(a + ab * t, 1.0f - t, t, 0.0f, 1, 1, 0);
  }
  const float d5 = dot(ac, c);
  const float d6 = dot(ab, c);
  if (d5 <= 0.0f && d6 >= d5) return set(c, 0.0f, 0.0f, 1.0f, 0, 0, 1);
  const float vb = d2 * d6 - d1 * d5;
  if (d5 >= 0.0f && d2 <= 0.0f && vb <= 0.0f && (d5 - d2) > 1e-6f) {
    const float t = -d2 / (d5 - d2);
    return set(a + ac * t, 1.0f - t, 0.0f, t, 1, 0, 1);
  }
  const float va = d3 * d5 - d4 * d6;
  // The same edge test for bc, expressed through differences of the earlier products. The two
  // brackets add up to the squared length of bc.
  if ((d5 - d6) >= 0.0f && (d3 - d4) >= 0.0f && va <= 0.0f && (d3 - d4) + (d5 - d6) > 1e-6f) {
    const float t = (d3 - d4) / ((d3 - d4) + (d5 - d6));
    return set(b + (c - b) * t, 0.0f, 1.0f - t, t, 0, 1, 1);
  }
  // s equals the squared length of the cross product of ab and ac, so a value near zero means a
  // triangle with almost no area.
  const float s = vc + (va + vb);
  if (std::fabs(s) > 1e-6f) {
    const float inverse = 1.0f / s;
    const float lb = vb * inverse;
    const float lc = vc * inverse;
    return set((a + ab * lb) + ac * lc, (1.0f - lb) - lc, lb, lc, 1, 1, 1);
  }
  // A sliver has no stable interior solution, so this takes roughly its middle and keeps all three
  // corners. The weights are positive and add up to 1, so the result still passes the callers'
  // sign checks.
  return set((a + ab * 0.333f) + ac * 0.333f, 0.334f, 0.333f, 0.333f, 1, 1, 1);
}

SimplexFeature tetrahedron_feature(const Vec4& p0, const Vec4& p1, const Vec4& p2, const Vec4& p3) {
  const std::array<Vec4, 4> p{p0, p1, p2, p3};
  // Each row names the three corners of a face and then the corner opposite it.
  constexpr std::size_t faces[4][4] = {{0, 1, 2, 3}, {0, 2, 3, 1}, {0, 3, 1, 2}, {1, 3, 2, 0}};
  std::array<bool, 4> outside{};
  bool any = false;
  for (std::size_t i = 0; i < 4; ++i) {
    const Vec4& q0 = p[faces[i][0]];
    const Vec4 n = cross(p[faces[i][1]] - q0, p[faces[i][2]] - q0);
    const float s = dot(n, p[faces[i][3]] - q0);
    // s is six times the signed volume. Below about 1e-4 in size the tetrahedron is too flat to
    // tell the two sides of a face apart.
    if (s * s < 1e-8f) {
      SimplexFeature f;
      f.keep[0] = degenerate_simplex;
      return f;
    }
    // The origin is outside a face when it and the opposite corner lie on different sides.
    // Comparing against s makes the direction of n irrelevant, and an origin exactly in the plane
    // counts as inside.
    outside[i] = -dot(n, q0) * s < 0.0f;
    any = any || outside[i];
  }
  SimplexFeature best;
  if (!any) {
    best.keep[0] = origin_inside;
    return best;
  }
  float best_distance = 0.0f;
  bool have = false;
  for (std::size_t i = 0; i < 4; ++i) {
    if (!outside[i]) continue;
    const Vec4& q0 = p[faces[i][0]];
    const Vec4& q1 = p[faces[i][1]];
    const Vec4& q2 = p[faces[i][2]];
    const SimplexFeature f = triangle_feature(q0, q1, q2, q1 - q0, q2 - q0);
    const float distance = (f.closest[0] * f.closest[0] + f.closest[1] * f.closest[1]) + f.closest[2] * f.closest[2];
    // Of the faces that have the origin outside, the one with the nearest point wins, and the
    // earlier face wins a tie.
    if (!have || distance < best_distance) {
      have = true;
      best_distance = distance;
      best = SimplexFeature{};
      best.closest = f.closest;
      for (std::size_t k = 0; k < 3; ++k) {
        // The face's results go back to the tetrahedron's own corner numbers. The corner opposite
        // the chosen face gets no entry, so its keep flag and weight stay at their defaults.
        best.keep[faces[i][k]] = f.keep[k];
        best.weights[faces[i][k]] = f.weights[k];
      }
    }
  }
  return best;
}

// ---------------------------------------------------------------------------------------------
// Distance query

Result<QueryResult> run_query(const Hull& hull, const Pose& pose, const Static& shape, bool want_points, Vec4 v,
                              const Simplex& simplex_in, const SupportCache& cache_in, float margin) {
  // v is a direction and has w = 0, whereas shape points are positions with w = 1. Every w below
  // then has its last lane at 0 and lengths stay purely spatial.
  bool ok = finite(pose) && finite(v) && v.w == 0.0f && margin_ok(margin);
  if (shape.cylinder != nullptr) {
    ok = ok && finite(shape.cylinder->centre) && shape.cylinder->centre.w == 1.0f;
  } else {
    ok = ok && !shape.points.empty();
    for (const Vec4& p : shape.points) ok = ok && finite(p) && p.w == 1.0f;
  }
  if (!ok) return fail("invalid convex distance input");

  QueryResult out;
  out.cache = cache_in;
  Simplex& s = out.simplex;
  s = simplex_in;
  // The incoming simplex supplies no points, because those belong to an earlier pose. What carries
  // over from a previous query is the start direction v and the vertex cache.
  s.count = 0;
  s.a = {};
  s.largest_stale = 0;
  s.last_result = 0;
  s.changed = 1;
  s.last_added = far_point;
  s.largest = 0.0f;
  s.largest_index = -1;
  const float m2 = margin * margin;
  float vv = f32_max;
  float F = f32_max;
  int k = 0;

  // The flags tell three outcomes apart: 1, 1 means separated with v the shortest difference
  // found, 0, 1 means touching or overlapping, and 0, 0 means further apart than the margin.
  const auto finish = [&](std::uint8_t converged, std::uint8_t within_margin) -> Result<QueryResult> {
    out.v = v;
    out.converged = converged;
    out.within_margin = within_margin;
    if (!finite(v) || !finite(s.v)) return fail("nonfinite convex distance result");
    return out;
  };

  for (;;) {
    const Vec4 a = shape.support(-v);
    QUOR_TRY(const auto b, hull_support(hull, pose, v, out.cache));
    const Vec4 w = a - b;
    const float vw = dot(v, w);
    // vw / |v| is a lower bound on the distance, and F is margin² · |v|², so this stops as soon as
    // the bound exceeds the margin without taking a square root. With a margin of 0.1, |v| = 2 and
    // vw = 1, the bound is 0.5 and 1 > 0.04 ends the query. F starts at its maximum so that the
    // first round goes on to add a point.
    if (vw > 0.0f && vw * vw > F) return finish(0, 0);
    bool converged = false;
    // A difference point that is already in the simplex means that the search cannot get closer.
    for (std::size_t i = 0; i < s.count && !converged; ++i) converged = abs_difference_sum(w, s.w[i]) < 1e-6f;
    if (!converged) {
      // vv is the squared length reached and vw the bound from the new point, so the query is done
      // once the two nearly agree in proportion to vv.
      converged = abs_difference_sum(w, s.last_added) < 1e-6f || vv - vw <= vv * from_bits(0x358637BEu);
    }
    if (converged) break;

    const std::size_t slot = s.count;
    s.w[slot] = w;
    s.a[slot] = a;
    s.last_added = w;
    s.lengths[slot] = length_squared(w);
    if (s.lengths[slot] >= s.largest) {
      s.largest = s.lengths[slot];
      s.largest_index = static_cast<std::int32_t>(slot);
    }
    s.count = static_cast<std::uint8_t>(slot + 1);
    s.changed = 1;

    const std::uint8_t r = s.reduce();
    v = s.v;
    if (s.largest_stale != 0) {
      s.largest_stale = 0;
      s.largest = 0.0f;
      s.largest_index = -1;
      for (std::size_t i = 0; i < s.count; ++i) {
        if (s.lengths[i] >= s.largest) {
          s.largest = s.lengths[i];
          s.largest_index = static_cast<std::int32_t>(i);
        }
      }
    }
    // The simplex was too flat or gave a negative weight, so v from before this point is the best
    // answer, and it is accepted as converged.
    if (r == 0) {
      s.restore(v);
      break;
    }
    const float n = length_squared(v);
    // A distance of about 0.001 or less counts as an overlap, since v is then too short to give a
    // dependable direction.
    if (n <= 1e-6f) return finish(0, 1);
    // The new point brought no real gain or even lengthened v. The earlier v is taken back and
    // counts as the result.
    if (vv - n <= vv * 1e-6f) {
      s.restore(v);
      break;
    }
    if (s.count == 4) return finish(0, 1);
    ++k;
    F = m2 * n;
    vv = n;
    if (k == 256) return fail("convex distance did not converge");
  }

  if (want_points) {
    s.reduce();
    out.pa = as_point(s.pa);
    // v is the shape point minus the hull point, so taking it from pa leaves the hull's point.
    out.pb = as_point(s.pa - s.v);
    out.tag = 1;
    if (!finite(out.pa) || !finite(out.pb)) return fail("nonfinite convex distance result");
  } else {
    out.tag = 0;
  }
  return finish(1, 1);
}

Result<std::pair<std::size_t, float>> batch_depth(const Hull& hull, const Pose& pose, const Static& shape,
                                                  std::span<const Vec4> directions, SupportCache& cache) {
  bool have = false;
  std::size_t best = 0;
  float best_depth = 0.0f;
  for (std::size_t i = 0; i < directions.size(); ++i) {
    const Vec4& n = directions[i];
    QUOR_TRY(const auto b, hull_support(hull, pose, n, cache));
    // How far the hull reaches along n past the nearest part of the shape: positive when they
    // overlap along n, negative when there is a gap. A hull reaching 1 and a shape starting at 0.9
    // give 0.1.
    const float depth = dot(n, b) - dot(n, shape.support(-n));
    if (!finite(depth) || depth == f32_max) continue;
    // The least depth is the shortest way out. Equal depths keep the earlier direction, so the
    // order of the directions matters.
    if (!have || depth < best_depth) {
      have = true;
      best = i;
      best_depth = depth;
    }
  }
  if (!have) return fail("no finite penetration sample");
  return std::pair{best, best_depth};
}

Result<Vec4> normalize_sample(const Vec4& x) {
  const float q = length_squared(x);
  // A squared length that has overflowed is refused like a zero one, as neither leaves a usable
  // direction.
  if (q == 0.0f || !finite(q)) return fail("unsupported penetration sample normal");
  return x * refined_rsqrt(q);
}

Result<bool> separates(const Hull& hull, const Pose& pose, const Static& shape, const Vec4& v, SupportCache& cache) {
  const Vec4 a = shape.support(-v);
  QUOR_TRY(const auto b, hull_support(hull, pose, v, cache));
  const float L = std::sqrt(length_squared(v));
  // L is the distance v claims and the quotient is what the supports along v confirm. If v has
  // length 2, a confirmed 1.9995 passes and 1.9 does not.
  return L - dot(a - b, v) / L <= 0.001f;
}

// ---------------------------------------------------------------------------------------------
// Context

Context Context::make() noexcept {
  Context c;
  c.simplex.v = {1.0f, 0.0f, 0.0f, 0.0f};
  c.simplex.last_added = far_point;
  c.simplex.largest_index = -1;
  c.simplex.changed = 1;
  return c;
}

Result<SupportCache> Context::feature_support(const Hull& hull, const Pose& pose, const Vec4& direction) const {
  if (!cache_belongs(hull, cache)) return fail("feature support cache belongs to another mesh");
  // The search runs on a copy, so the context keeps its own cache and the caller decides what to
  // do with the new one. Hulls that are not meshes fail in the search.
  SupportCache updated = cache;
  const auto point = mesh_support_local(hull, pose, direction, updated);
  if (!point) return std::unexpected(point.error());
  return updated;
}

Result<PenetrationResult> Context::penetration(const Hull& hull, const Pose& pose, const Static& shape,
                                               const PenetrationAxes& axes, Vec4& d,
                                               const ContactDirections& directions, float margin) {
  const bool feature_mode = axes.mode != 0;
  QUOR_TRY(const auto n, normalize_sample(d));
  candidates = {};
  // Besides the fixed sample directions, the given direction and three axes are tried in both
  // senses. The axes come from the caller in feature mode and from the hull's pose otherwise.
  candidates[0] = n;
  candidates[1] = -n;
  for (std::size_t i = 0; i < 3; ++i) {
    const Vec4 axis = feature_mode ? axes.axes[i] : pose[i];
    candidates[2 + 2 * i] = axis;
    candidates[3 + 2 * i] = -axis;
  }
  std::size_t candidate_count = 8;
  if (!feature_mode) {
    // The triangle normal needs three points; a cylinder always comes in feature mode.
    if (shape.cylinder != nullptr || shape.points.size() < 3) return fail("invalid convex distance input");
    const Vec4 p0 = shape.points[0];
    QUOR_TRY(const auto t, normalize_sample(cross(p0 - shape.points[1], p0 - shape.points[2])));
    candidates[8] = t;
    candidates[9] = -t;
    candidate_count = 10;
  }
  // The array has room for the larger candidate set, and batch_depth receives only the part that
  // was filled. The fixed directions come first and therefore win ties against the candidates.
  std::array<Vec4, sample_direction_count + 10> samples{};
  for (std::size_t i = 0; i < sample_direction_count; ++i) samples[i] = directions.directions[i];
  for (std::size_t i = 0; i < candidate_count; ++i) samples[sample_direction_count + i] = candidates[i];
  QUOR_TRY(const auto chosen, batch_depth(hull, pose, shape, std::span(samples).first(sample_direction_count + candidate_count),
                                          cache));
  const Vec4 W = samples[chosen.first];
  const float depth = chosen.second;
  const float rho = margin + directions.radius;
  PenetrationResult result;
  // The gap along W is at least as wide as both allowances together, so no contact is reported and
  // d tells the caller which direction showed it.
  if (depth + rho <= 0.0f) {
    d = W;
    return result;
  }

  // Moves the hull out a little further than needed, so that the distance query meets two separate
  // shapes. A depth of 0.1 and rho of 0.02 give 0.12 · 1.05 + 0.02 = 0.146.
  const float s1 = (depth + rho) * 1.05f + 0.02f;
  const Pose first_shift = shifted(pose, W * s1);
  // The wide margin of 100 keeps the query from giving up early on the gap that the shift has just
  // opened.
  auto query = run_query(hull, first_shift, shape, false, d, simplex, cache, 100.0f);
  if (!query) return std::unexpected(query.error());
  simplex = query->simplex;
  cache = query->cache;
  d = query->v;
  if (query->converged == 0) return result;

  Vec4 U;
  if (!feature_mode) {
    QUOR_TRY(const auto u, normalize_sample(d));
    U = u;
  } else {
    QUOR_TRY(const auto apart, separates(hull, first_shift, shape, d, cache));
    if (apart) {
      QUOR_TRY(const auto u, normalize_sample(d));
      U = u;
    } else {
      // The query's direction did not hold up against the supports, so the sampled direction with
      // the least depth is used in its place.
      d = W;
      U = W;
    }
  }

  const Vec4 a = shape.support(-U);
  QUOR_TRY(const auto b, hull_support(hull, pose, U, cache));
  // The depth is measured again along the better direction U and from the unshifted pose, so the
  // second shift replaces the first instead of adding to it.
  const float s2 = (rho + dot(U, b - a)) * 1.05f + 0.02f;
  const Pose second_shift = shifted(pose, U * s2);
  query = run_query(hull, second_shift, shape, false, d, simplex, cache, 100.0f);
  if (!query) return std::unexpected(query.error());
  simplex = query->simplex;
  cache = query->cache;
  d = query->v;
  if (query->converged == 0) return result;

  bool use_simplex = !feature_mode;
  if (feature_mode) {
    QUOR_TRY(const auto apart, separates(hull, second_shift, shape, d, cache));
    use_simplex = apart;
  }
  Vec4 pa;
  Vec4 pb;
  if (use_simplex) {
    simplex.reduce();
    pa = simplex.pa;
    pb = simplex.pa - simplex.v;
  } else {
    d = U;
    QUOR_TRY(const auto hull_point, hull_support(hull, second_shift, U, cache));
    const Vec4 static_point = shape.support(-U);
    pb = hull_point;
    // Without a usable simplex, the hull's extreme point is carried along U onto the shape's
    // supporting plane, so the two points differ only along U.
    pa = hull_point + U * dot(U, static_point - hull_point);
  }
  const Vec4 V = d;
  const float L = std::sqrt(length_squared(V));
  const float r = spawn::reference_seed(1, L);
  // r estimates 1/L, and the second term is one Newton step that brings N closer to unit length.
  const Vec4 N = V * r + (V * r) * (1.0f - L * r);
  const Vec4 S = U * s2;
  // The hull point gets the whole shift back, the shape point only the part of S that is across N.
  // Both slide sideways by the same amount, so the line between them stays parallel to N and the
  // depth shows up along it. The margin moves the shape's point towards the hull, and the radius
  // moves the hull's point towards the shape.
  result.static_point = as_point((pa - N * margin) + (S - N * dot(N, S)));
  result.hull_point = as_point((pb + N * directions.radius) + S);
  result.found = 1;
  return result;
}

Result<StaticContact> Context::contact_static(const Hull& hull, const Pose& pose, const Static& shape,
                                              const PenetrationAxes& axes, const Vec4& direction,
                                              const ContactDirections& directions_in, float margin) {
  ContactDirections directions = directions_in;
  // The hull functions treat a sphere as a point, so its radius goes into the contact radius here
  // and reaches all later stages from there.
  if (hull.kind == HullKind::sphere) directions.radius = directions_in.radius + hull.radius;
  const float radius = directions.radius;
  // Everything below works on a copy that replaces the context only at the end, so an error on the
  // way leaves the cache and simplex as they were.
  Context work = *this;
  StaticContact out;

  Vec4 d = direction;
  // A direction shorter than 0.001 is too short to normalise well, so the x axis takes its place.
  if (length_squared(d) < 1e-6f) d = {1.0f, 0.0f, 0.0f, 0.0f};
  QUOR_TRY(const auto n, normalize_sample(d));
  QUOR_TRY(const auto first, batch_depth(hull, pose, shape, std::span(&n, 1), work.cache));

  // A single support test that avoids the full query for distant pairs. With a depth of -0.2, a
  // margin of 0.05 and a radius of 0.1 the sum is -0.05, so there is no contact. The 0.01 leaves
  // borderline pairs to the query.
  if (first.second + margin + radius < -0.01f) {
    out.normal = d;
    out.tag = 0;
  } else {
    QUOR_TRY(const auto query, run_query(hull, pose, shape, false, d, work.simplex, work.cache, margin + radius));
    work.simplex = query.simplex;
    work.cache = query.cache;
    out.normal = query.v;
    bool accept = query.converged != 0;
    // With feature axes, convergence alone is not enough: v must also agree with the supports. If
    // it does not, within_margin is still set and the pair goes on to penetration.
    if (accept && axes.mode != 0) {
      QUOR_TRY(const auto apart, separates(hull, pose, shape, query.v, work.cache));
      accept = apart;
    }
    if (accept) {
      work.simplex.reduce();
      const Vec4 pa = work.simplex.pa;
      const Vec4 pb = work.simplex.pa - work.simplex.v;
      const Vec4 v = query.v;
      const float inverse = 1.0f / std::sqrt(length_squared(v));
      // Both points move along v by their allowance, the shape's towards the hull by the margin
      // and the hull's towards the shape by the radius.
      out.static_point = as_point(pa - v * (margin * inverse));
      out.hull_point = as_point(pb + v * (radius * inverse));
      out.tag = 1;
    } else if (query.within_margin != 0) {
      // An overlap can leave v exactly at the origin (a simplex enclosing it, or a symmetric
      // pair of points); it has no direction, so the estimate starts from the one given.
      Vec4 pen_direction = length_squared(query.v) == 0.0f ? d : query.v;
      QUOR_TRY(const auto pen, work.penetration(hull, pose, shape, axes, pen_direction, directions, margin));
      out.normal = pen_direction;
      out.tag = pen.found;
      out.static_point = pen.static_point;
      out.hull_point = pen.hull_point;
    } else {
      out.tag = 0;
    }
  }
  // The normal is checked in every case because it is returned even without a contact. The points
  // matter only when tag is 1.
  if (!finite(out.normal) || (out.tag == 1 && (!finite(out.static_point) || !finite(out.hull_point)))) {
    return fail("nonfinite triangle mesh contact result");
  }
  out.cache = work.cache;
  out.simplex = work.simplex;
  out.candidates = work.candidates;
  *this = work;
  return out;
}

Result<StaticContact> Context::contact_points(const Hull& hull, const Pose& pose, std::span<const Vec4> points,
                                              const PenetrationAxes& axes, const Vec4& direction,
                                              const ContactDirections& directions, float margin) {
  return contact_static(hull, pose, Static::of_points(points), axes, direction, directions, margin);
}

Result<StaticContact> Context::contact_triangle(const Hull& hull, const Pose& pose,
                                                const std::array<Vec4, 3>& triangle, const Vec4& direction,
                                                const ContactDirections& directions, float margin) {
  // The inputs are checked in full before any work starts, so a refused call does not touch the
  // context.
  bool ok = cache_belongs(hull, cache) && margin_ok(margin) && finite(pose) && finite(direction) &&
            direction.w == 0.0f && margin_ok(directions.radius);
  for (const Vec4& p : triangle) ok = ok && finite(p) && p.w == 1.0f;
  for (const Vec4& n : directions.directions) {
    const float q = (n.x * n.x + n.y * n.y) + n.z * n.z;
    // The sample directions are used without being normalised again, so their squared length must
    // lie within 1% of 1 for the depths along them to be comparable.
    ok = ok && n.w == 0.0f && within(n.x, 2.0f) && within(n.y, 2.0f) && within(n.z, 2.0f) && q >= 0.99f && q <= 1.01f;
  }
  if (!ok) return fail("invalid triangle mesh contact input");
  return contact_points(hull, pose, triangle, PenetrationAxes{}, direction, directions, margin);
}

}  // namespace quor_world::convex_distance
