/*
 * Finds when a hull moving in a straight line first touches a fixed shape, and supplies the small
 * body and velocity operations that go with it. sweep_fixed asks the shape's witness function
 * about the start pose and runs cast only when that leaves the question open, while ray_cast goes
 * straight to cast. cast alternates between difference_support, which yields an extreme point of
 * the difference set, and RaySimplex::closest, which turns the points gathered so far into the
 * next direction to search. step and apply work on a body's word record and take no part in the
 * cast.
 */
#include "quor_world/collision/continuous.hpp"

#include <algorithm>
#include <cmath>

#include "quor_base/result.hpp"
#include "quor_world/body/body_record.hpp"
#include "quor_world/body/physical_pose.hpp"
#include "quor_world/core/spawn.hpp"

namespace quor_world::continuous {

namespace {

using convex_distance::Hull;
using convex_distance::HullKind;

// Bound on the rounds of one cast. Reaching it is not an error: the cast goes on with the λ and v
// it has by then.
constexpr std::size_t max_iterations = 100;

// Support of the set of hull positions at which it touches the other shape, whose own support in d
// is `a`.
Result<Vec4> difference_support(const Hull& hull, const Pose& rotation, const Vec4& a, const Vec4& d,
                                convex_distance::SupportCache& cache) {
  // The hull is subtracted in the difference, so its extreme point is the one along -d.
  QUOR_TRY(auto b, convex_distance::hull_support(hull, rotation, -d, cache));
  Vec4 p = b;
  if (hull.kind == HullKind::sphere) {
    const float q = length_squared(d);
    // hull_support gives only the centre of a sphere, so the radius is added here, towards -d. A
    // zero d has no direction and leaves the centre as it is.
    if (q > 0.0f) p = p - d * (hull.radius / std::sqrt(q));
  }
  p.w = 1.0f;
  return a - p;
}

// The ray cast of the hull along its motion into the set of positions at which it touches the
// other shape (`shape_support` gives that shape's point furthest along a direction). The hull keeps
// its start rotation, placed at the origin, so the difference set holds those positions.
template <class ShapeSupport>
Result<Hit> cast(const Hull& hull, const Pose& start, const Pose& end, const ShapeSupport& shape_support,
                 convex_distance::SupportCache& cache) {
  Pose rotation = start;
  rotation[3] = {0.0f, 0.0f, 0.0f, 1.0f};
  const auto support = [&](const Vec4& d) { return difference_support(hull, rotation, shape_support(d), d, cache); };

  Vec4 origin = start[3];
  origin.w = 1.0f;
  const Vec4 r = end[3] - start[3];
  float lambda = 0.0f;
  Vec4 x = origin;
  RaySimplex simplex;
  Vec4 separating{};  // v at the last advance of λ
  QUOR_TRY(const auto first, support(r));
  // x carries w = 1 and the difference set w = 0, so x − s has w = 1. Every later v has its w
  // cleared; the first must be too, or the 1 · 1 of the w lanes enters v·w and the first advance
  // of λ overshoots into the set.
  Vec4 v = x - first;
  v.w = 0.0f;
  if (length_squared(v) > 0.0f) {
    for (std::size_t i = 0; i < max_iterations; ++i) {
      QUOR_TRY(const auto p, support(v));
      Vec4 w = x - p;
      const float vw = dot(v, w);
      if (vw > 0.0f) {
        const float vr = dot(v, r);
        if (vr >= 0.0f) return Hit{};
        // vr is negative here, so λ grows to where the ray meets the plane through p with normal
        // v. Along x alone, with a set from 1 to 3, r = 2 and v = -3: vw = -3 · -1 = 3, vr = -6,
        // and λ = 0 + 3/6 = 0.5, which puts x on the set's near side at 1.
        lambda = lambda - vw / vr;
        separating = v;
        if (lambda > 1.0f) return Hit{};
        // x is rebuilt from the origin each time, so rounding does not add up over the advances.
        // The stored w values were measured from the old x, so the simplex is emptied and w taken
        // again.
        x = {origin.x + r.x * lambda, origin.y + r.y * lambda, origin.z + r.z * lambda, r.w * lambda + 1.0f};
        simplex.clear();
        w = x - p;
      }
      if (simplex.count >= 4) break;  // a fifth point cannot arise; stop rather than overrun
      simplex.w[simplex.count] = w;
      simplex.support[simplex.count] = p;
      simplex.lengths[simplex.count] = w.x * w.x + (w.y * w.y + (w.z * w.z + w.w * w.w));
      ++simplex.count;
      if (!simplex.closest(v)) break;
      v.w = 0.0f;
      // The tolerance is relative to the longest simplex point, so the stopping distance scales
      // with the size of the problem.
      if ((v.x * v.x + v.y * v.y) + v.z * v.z <= 1e-6f * simplex.largest) break;
    }
  }
  if (!finite(lambda) || !finite(x) || !finite(v)) return fail("nonfinite continuous ray cast");
  // λ never advanced, so no plane was found to separate the start from the set. A start that
  // already overlaps ends here without a hit, which is why sweep_fixed settles that case
  // beforehand.
  if (lambda <= 0.0f) return Hit{};
  // When x lands exactly on the set's boundary the simplex can hold the origin and v vanish; the
  // plane that stopped the ray then still gives the normal.
  const bool vanished = (v.x * v.x + v.y * v.y) + v.z * v.z == 0.0f;
  return Hit{1, x, normalize(vanished ? separating : v), lambda};
}

}  // namespace

Vec4 Fixed::support(const Vec4& d) const {
  if (kind == FixedKind::box) {
    const auto corners = box.corners();
    std::size_t best = 0;
    float best_score = dot(corners[0], d);
    for (std::size_t i = 1; i < corners.size(); ++i) {
      const float s = dot(corners[i], d);
      if (s > best_score) {
        best = i;
        best_score = s;
      }
    }
    return corners[best];
  }
  if (round.kind == round_contacts::RoundKind::disk) {
    const Vec4 centre = round.pose[3];
    const float q = (d.x * d.x + d.y * d.y) + d.z * d.z;
    // Written as a negation so that a NaN direction gives the centre too, as a zero one does.
    if (!(q > 0.0f)) return centre;
    const float k = round.radius / std::sqrt(q);
    return {centre.x + d.x * k, centre.y + d.y * k, centre.z + d.z * k, centre.w};
  }
  Vec4 p = round_contacts::CylinderShape::of(round).support(d);
  p.w = 1.0f;
  return p;
}

bool RaySimplex::closest(Vec4& v) {
  const auto keep_only = [this](std::size_t i) {
    w[0] = w[i];
    support[0] = support[i];
    lengths[0] = lengths[i];
    count = 1;
    largest = lengths[0];
  };
  const auto keep_flags = [this](const convex_distance::SimplexFeature& f) {
    std::uint8_t n = 0;
    // Entries move only towards the front and in order, so none is overwritten before it has been
    // read.
    for (std::size_t i = 0; i < count; ++i) {
      if (f.keep[i] == 0) continue;
      w[n] = w[i];
      support[n] = support[i];
      lengths[n] = lengths[i];
      ++n;
    }
    count = n;
    largest = 0.0f;
    for (std::size_t i = 0; i < count; ++i) largest = std::max(largest, lengths[i]);
  };
  switch (count) {
    case 1:
      v = w[0];
      largest = lengths[0];
      return true;
    case 2: {
      const Vec4 a = w[0];
      const Vec4 ab = w[1] - w[0];
      const float t = dot(Vec4{0.0f, 0.0f, 0.0f, 1.0f} - a, ab);
      // Two coincident points give ab = 0 and t = 0, so they end here and never reach the division
      // by l.
      if (t <= 0.0f) {
        keep_only(0);
        v = w[0];
        return true;
      }
      const float l = length_squared(ab);
      if (l > t) {
        // For points (1, 1) and (1, -1), ab = (0, -2), t = 2 and l = 4, so k = 0.5 and v = (1, 0).
        const float k = t / l;
        v = a + ab * k;
        largest = std::max(lengths[0], lengths[1]);
        return true;
      }
      keep_only(1);
      v = w[0];
      return true;
    }
    case 3: {
      const auto f = convex_distance::triangle_feature(w[0], w[1], w[2], w[1] - w[0], w[2] - w[0]);
      v = {f.closest[0], f.closest[1], f.closest[2], f.closest[3]};
      keep_flags(f);
      return f.weights[0] >= 0.0f && f.weights[1] >= 0.0f && f.weights[2] >= 0.0f;
    }
    case 4: {
      const auto f = convex_distance::tetrahedron_feature(w[0], w[1], w[2], w[3]);
      if (f.keep[0] == convex_distance::origin_inside) {
        // The origin lies within the tetrahedron, so x is in the set. The zero v makes cast stop
        // at its distance test.
        v = {};
        return true;
      }
      if (f.keep[0] == convex_distance::degenerate_simplex) return false;
      v = {f.closest[0], f.closest[1], f.closest[2], f.closest[3]};
      keep_flags(f);
      return f.weights[0] >= 0.0f && f.weights[1] >= 0.0f && f.weights[2] >= 0.0f && f.weights[3] >= 0.0f;
    }
    default:
      return false;
  }
}

Result<Hit> sweep_fixed(const Hull& hull, const Pose& start, const Pose& end, const Fixed& fixed,
                        const convex_distance::ContactDirections& directions, Vec4& cached_normal) {
  convex_distance::Context context = convex_distance::Context::make();
  QUOR_TRY(const auto witness, fixed.kind == FixedKind::round
                                   ? round_contacts::witness(context, hull, start, fixed.round, directions, cached_normal)
                                   : box_contacts::witness(context, hull, start, fixed.box, directions, cached_normal));
  // Tag 1 ends the sweep as a miss and tag 2 as a hit at fraction 0 with the witness's own point
  // and normal. Any other tag leads to the cast.
  if (witness.tag == 1) return Hit{};
  if (witness.tag == 2) return Hit{1, witness.second, witness.normal, 0.0f};

  // The witness has already searched the hull's vertices, so the cast starts its own vertex
  // searches from where those ended.
  convex_distance::SupportCache cache = context.cache;
  return cast(hull, start, end, [&fixed](const Vec4& d) { return fixed.support(d); }, cache);
}

Result<Hit> ray_cast(const Hull& hull, const Pose& start, const Pose& end, const std::array<Vec4, 3>& triangle,
                     convex_distance::Context& context) {
  // The caller's cache is both read and updated, so it must fit this hull, and repeated casts of
  // one hull can start from the last vertices found.
  return cast(hull, start, end, [&triangle](const Vec4& d) { return triangle_support(triangle, d); }, context.cache);
}

Vec4 triangle_support(const std::array<Vec4, 3>& triangle, const Vec4& d) {
  const float s0 = dot(triangle[0], d);
  const float s1 = dot(triangle[1], d);
  const float s2 = dot(triangle[2], d);
  const std::size_t better = s1 > s0 ? 1 : 0;
  const float best = better == 1 ? s1 : s0;
  return s2 > best ? triangle[2] : triangle[better];
}

std::optional<Vec4> mean(std::span<const Vec4> points) {
  if (points.empty()) return std::nullopt;
  float sx = 0.0f;
  float sy = 0.0f;
  float sz = 0.0f;
  for (const Vec4& p : points) {
    sx = sx + p.x;
    sy = sy + p.y;
    sz = sz + p.z;
  }
  const float n = static_cast<float>(points.size());
  const float c = spawn::reference_seed(1, n);
  // c is an estimate of 1/n and e its relative error, which refine uses for one Newton step. With
  // n = 3, c = 0.33 and a sum of 6, e = 0.01 and the result is 1.98 + 0.0198 = 1.9998.
  const float e = 1.0f - n * c;
  const auto refine = [&](float sum) { return (sum * c) + (sum * c) * e; };
  return Vec4{refine(sx), refine(sy), refine(sz), 1.0f};
}

StepRecord step(std::span<const std::uint32_t> body) {
  const Mat4 published = word_record::get(body, body_record::published_pose);
  const Vec4 before = word_record::get(body, body_record::old_centre_of_mass);
  const Vec4 moved = word_record::get(body, body_record::centre_of_mass) - before;
  Mat4 back = published;
  back[3] = published[3] - moved;
  StepRecord out{};
  std::size_t at = 0;
  const auto put = [&](const Vec4& v) {
    for (std::size_t k = 0; k < 4; ++k) out[at++] = v[k];
  };
  // The order of these writes is the record's layout: the pose moved back at 0 to 15, the
  // displacement at 16, the earlier centre at 20 and the published pose from 24 to 39.
  for (const Vec4& row : back.row) put(row);
  put(moved);
  put(before);
  for (const Vec4& row : published.row) put(row);
  return out;
}

Result<void> apply(std::span<std::uint32_t> body, const Vec4& centre) {
  if (!finite(centre)) return fail("nonfinite continuous correction");
  const std::span<const std::uint32_t> read = body;
  Pose physical = word_record::get(read, body_record::physical_pose);
  physical[3] = centre;
  const Vec4 o = word_record::get(read, body_record::centre_offset);
  Pose published = physical;
  // Steps back from the centre of mass along the body's axes by the stored offset to reach the
  // published origin.
  published[3] = centre - ((physical[0] * o.x + physical[2] * o.z) + (physical[1] * o.y + centre * o.w));
  QUOR_TRY(const auto out, physical_pose::outputs(physical, published, word_record::get(read, body_record::inertia),
                                                  word_record::get(read, body_record::inverse_inertia), {}));
  // The old centre is read before the writes, since the physical pose carries the centre in its
  // last row. All checks that can fail also come first, so a failed call leaves the body
  // unchanged.
  const Vec4 old_centre = word_record::get(read, body_record::centre_of_mass);
  word_record::set(body, body_record::physical_pose, out.physical);
  word_record::set(body, body_record::published_pose, out.published);
  word_record::set(body, body_record::world_inertia, out.world_inertia);
  word_record::set(body, body_record::world_inverse_inertia, out.world_inverse_inertia);
  word_record::set(body, body_record::prediction_move, centre - old_centre);
  return {};
}

std::optional<Vec4> response(const Vec4& n, float k, const Vec4& u, const Vec4& base, float s) {
  // s cancels out in s · f, and dividing by dot(n, n) lets n have any length.
  const float f = -dot(n, u) / ((s + 0.0f) * dot(n, n));
  if (!(f > 0.0f)) return std::nullopt;
  // The blend keeps m of u and takes 1 - m of u without its normal part. With k = 0.5, u = (1, -2,
  // 0), n = +y and a zero base, m = 0.505 and the result is (1, -1.01, 0).
  const float m = std::min(k * 1.01f, 1.0f);
  return base + (u * m + (u + n * (s * f)) * (1.0f - m));
}

Vec4 normalize(const Vec4& v) {
  const float s = length_squared(v);
  if (s == 0.0f) return v;
  const float r = spawn::reference_seed(0, s);
  // One Newton step on the estimate r of 1/√s. For s = 25 and r = 0.19 it gives about 0.1993,
  // closer to 0.2.
  return v * (((1.0f - (s * r) * r) * r) * 0.5f + r);
}

}  // namespace quor_world::continuous
