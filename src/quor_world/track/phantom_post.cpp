/*
 * Tilts a post about its base when a moving car box runs into it, and carries the tilt over to a
 * body's pose. refresh derives the post's segment, axis and bounds, which sweep needs before it
 * can test anything. sweep steps the box along its motion and calls push at each stop, where
 * penetration and closest decide the new axis. The turn that sweep reports is an axis and a
 * cosine, the form turn_body takes, and place writes a pose with its derived inertia into the body
 * record.
 */
#include "quor_world/track/phantom_post.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "quor_base/text/convert.hpp"
#include "quor_world/body/body_record.hpp"
#include "quor_world/core/spawn.hpp"

namespace quor_world::phantom_post {

namespace {

// The square root of q as q times an estimate of 1/sqrt(q), with one correction step: q = 4 and r
// = 0.49 give 1.96, then 1.9988. Zero is answered first because it has no reciprocal.
float length_of(float q) {
  if (q == 0.0f) return 0.0f;
  const float r = spawn::reference_seed(0, q);
  const float a = q * r;
  return a + (a * (1.0f - a * r)) * 0.5f;
}

// Zero is not handled here, so callers of unit rule out vectors without length first.
float reciprocal_length(float q) {
  const float r = spawn::reference_seed(0, q);
  return r + ((1.0f - (q * r) * r) * r) * 0.5f;
}

float length(const Vec4& v) { return length_of(length_squared(v)); }
Vec4 unit(const Vec4& v) { return v * reciprocal_length(length_squared(v)); }

// The interval [c − r, c + r] against [−h, h]: none when apart, else the signed depth of the
// shallower way out.
std::optional<float> depth_on(float c, float r, float h) {
  const float lo = c - r;
  const float hi = c + r;
  if (h < lo || hi < -h) return std::nullopt;
  // For c = 0.9, r = 0.2, h = 1 the interval is [0.7, 1.1] and the result is 0.7 − 1 = −0.3:
  // moving by the negated depth, +0.3, just separates them. Mere touching counts as contact with
  // depth 0.
  return std::fabs(lo - h) < std::fabs(h + hi) ? lo - h : h + hi;
}

// Sine and cosine by quadrant reduction and short polynomials.
std::pair<float, float> sin_cos(float theta) {
  const float scaled = theta * 0.636619747f;
  const float rounded = scaled + std::copysign(0.5f, scaled);
  // The range is tested before the conversion; a NaN fails both comparisons and takes the
  // INT32_MIN branch too.
  const std::int32_t k = (rounded < 2147483648.0f && rounded > -2147483648.0f)
                             ? quor_base::saturating_cast<std::int32_t>(rounded)
                             : INT32_MIN;
  const float kf = static_cast<float>(k);
  // The quarter turns are taken off in a large and a small part, which keeps digits of the
  // remainder that a single float constant would lose.
  const float t = (theta + kf * -1.57079625f) + kf * -7.54979013e-8f;
  const float z = t * t;
  const float c = ((-0.00136022491f * z + 0.0416566953f) * z - 0.499999017f) * z + 1.0f;
  const float s = t + (t * z) * ((-0.000195072702f * z + 0.00833207555f) * z - 0.166666523f);
  const auto ku = static_cast<std::uint32_t>(k);
  // Odd quarter turns swap the two series, and the low two bits of k set the signs. For k = −1
  // those bits are 3, so with t = 0 the sine is −c = −1 and the cosine is s = 0.
  float sine = (ku & 1u) ? c : s;
  float cosine = (ku & 1u) ? s : c;
  if (((ku + 1u) & 2u) != 0) cosine = -cosine;
  if ((ku & 2u) != 0) sine = -sine;
  return {sine, cosine};
}

}  // namespace

void refresh(Post& post, const Vec4& base, const Vec4& centre) {
  const Vec4 half = centre - base;
  post.base = base;
  post.top = base + half * 2.0f;
  post.centre = centre;
  post.half_length = length(half);
  const float u = spawn::reference_seed(1, post.half_length);
  // One Newton step on the estimate u of 1/half_length: for length 2 and u = 0.49 the factor
  // becomes 0.49 + 0.49 × 0.02 = 0.4998.
  post.axis = half * u + (half * u) * (1.0f - post.half_length * u);
  for (std::size_t k = 0; k < 4; ++k) {
    post.bounds_min[k] = std::min(post.base[k], post.top[k]);
    post.bounds_max[k] = std::max(post.base[k], post.top[k]);
  }
}

// Row 3 is the translation and is scaled by p.w, so w = 1 maps a point and w = 0 only turns a
// direction.
Vec4 pivot(const Vec4& p, const Pose& pose) {
  return (pose[3] * p.w + pose[1] * p.y) + (pose[2] * p.z + pose[0] * p.x);
}

Bounds swept_bounds(const Pose& pose, const std::array<float, 3>& h, const std::array<float, 3>& motion) {
  const Vec4 p = pose[3];
  Bounds out;
  for (std::size_t k = 0; k < 3; ++k) {
    const float e = (std::fabs(pose[0][k] * h[0]) + std::fabs(pose[1][k] * h[1])) + std::fabs(pose[2][k] * h[2]);
    const float m = motion[k];
    // The box is stretched back against the motion, to cover where it came from. With p = 10, e =
    // 1 and m = 3 the range is 6 to 11; with m = −3 it is 9 to 14.
    out.min[k] = m >= 0.0f ? (p[k] - e) - m : p[k] - e;
    out.max[k] = m >= 0.0f ? p[k] + e : (p[k] + e) - m;
  }
  out.min.w = p.w;
  out.max.w = p.w + 0.0f;
  return out;
}

std::pair<Vec4, Vec4> closest(const Vec4& start, const Vec4& end, const CarBox& car) {
  // In box coordinates the squared distance of start + t·(end − start) to the box is a convex
  // piecewise quadratic in t, with pieces bounded where a coordinate crosses a face plane. Its
  // least value over [0, 1] lies at a piece's end or at the vertex of a piece's parabola.
  const Vec4 e = end - start;
  std::array<float, 3> s0{};
  std::array<float, 3> ds{};
  for (std::size_t j = 0; j < 3; ++j) {
    // The distances below and the rebuilt q2 hold only if the car's axes are unit length and
    // mutually perpendicular.
    s0[j] = dot(start - car.centre, car.axes[j]);
    ds[j] = dot(e, car.axes[j]);
  }
  const auto outside = [&](float t) {
    float q = 0.0f;
    for (std::size_t j = 0; j < 3; ++j) {
      const float s = s0[j] + ds[j] * t;
      const float h = car.half_extents[j];
      const float over = s > h ? s - h : (s < -h ? s + h : 0.0f);
      q = q + over * over;
    }
    return q;
  };
  std::vector<float> cuts{0.0f, 1.0f};
  for (std::size_t j = 0; j < 3; ++j) {
    // A coordinate that does not change crosses no face plane, and would divide by zero below.
    if (ds[j] == 0.0f) continue;
    for (const float plane : {car.half_extents[j], -car.half_extents[j]}) {
      const float t = (plane - s0[j]) / ds[j];
      if (t > 0.0f && t < 1.0f) cuts.push_back(t);
    }
  }
  std::sort(cuts.begin(), cuts.end());
  float best_t = 0.0f;
  float best = outside(0.0f);
  const auto consider = [&](float t) {
    const float q = outside(t);
    // Strictly less, so among equal distances the smallest t stays: a segment that passes through
    // the box yields its entry, not its exit.
    if (q < best) {
      best = q;
      best_t = t;
    }
  };
  for (std::size_t i = 0; i + 1 < cuts.size(); ++i) {
    const float a = cuts[i];
    const float b = cuts[i + 1];
    consider(b);
    // On this piece each axis is wholly below, inside or above its slab.
    const float mid = (a + b) * 0.5f;
    float num = 0.0f;
    float den = 0.0f;
    for (std::size_t j = 0; j < 3; ++j) {
      const float s = s0[j] + ds[j] * mid;
      const float h = car.half_extents[j];
      if (s > h || s < -h) {
        const float face = s > h ? h : -h;
        num = num + ds[j] * (face - s0[j]);
        den = den + ds[j] * ds[j];
      }
    }
    // Zero means the distance is constant on this piece, so its ends are enough.
    if (den > 0.0f) {
      // Least squares over the axes outside their slabs. With h = 1, s0 = (3, 1) and ds = (−2, 2),
      // num = 4 and den = 8, so t = 0.5, where the squared distance is 2 against 4 at both ends.
      const float t = num / den;
      if (t > a && t < b) consider(t);
    }
  }
  const Vec4 q1 = start + e * best_t;
  Vec4 q2 = car.centre;
  for (std::size_t j = 0; j < 3; ++j) {
    const float h = car.half_extents[j];
    // Clamping each box coordinate gives the nearest box point; a q1 inside the box comes back as
    // itself.
    const float c = std::clamp(dot(q1 - car.centre, car.axes[j]), -h, h);
    q2 = q2 + car.axes[j] * c;
  }
  return {q1, q2};
}

// Separating-axis test of a segment against a box: three face directions, then the cross product
// of each with the post's axis. One direction that shows a gap settles it as no hit.
Penetration penetration(const Post& post, const CarBox& car) {
  const Vec4 d = post.centre - car.centre;
  const Vec4& a = post.axis;
  const float l = post.half_length;
  std::array<float, 6> depth{};
  std::array<Vec4, 6> axis{};
  for (std::size_t k = 0; k < 3; ++k) {
    const auto face = depth_on(dot(d, car.axes[k]), l * std::fabs(dot(a, car.axes[k])), car.half_extents[k]);
    if (!face) return {};
    depth[k] = *face;
    axis[k] = car.axes[k];
  }
  for (std::size_t k = 0; k < 3; ++k) {
    const Vec4 x = cross(car.axes[k], a);
    if (length(x) <= 1e-5f) {
      // Parallel to a face axis: that face already measures this direction.
      depth[3 + k] = 2.0f * depth[k];
      axis[3 + k] = x;
      continue;
    }
    const Vec4 n = unit(x);
    // Half the box's width along n, the counterpart of half_extents for a slanted direction.
    const float radius = (car.half_extents[0] * std::fabs(dot(car.axes[0], n)) +
                          car.half_extents[1] * std::fabs(dot(car.axes[1], n))) +
                         car.half_extents[2] * std::fabs(dot(car.axes[2], n));
    const auto cross_depth = depth_on(dot(d, n), l * std::fabs(dot(a, n)), radius);
    if (!cross_depth) return {};
    depth[3 + k] = *cross_depth;
    axis[3 + k] = n;
  }
  std::size_t best = 0;
  for (std::size_t i = 1; i < 6; ++i) {
    // Ties keep the lower index, so the doubled depth of a parallel axis cannot displace the face
    // it was copied from.
    if (std::fabs(depth[i]) < std::fabs(depth[best])) best = i;
  }
  // d runs from the car to the post, so the negated depth moves the post out of the box, not the
  // box off the post.
  return {true, axis[best] * -depth[best]};
}

void push(Post& post, const CarBox& car) {
  // Each turn changes the overlap, so it is measured again, up to three times. The base and
  // half_length stay fixed throughout; only the direction changes.
  for (int pass = 0; pass < 3; ++pass) {
    const Penetration p = penetration(post, car);
    if (!p.hit) return;
    const Vec4 start = post.base + p.push * 2.0f;
    const Vec4 end = post.top + p.push * 2.0f;
    const auto [q1, q2] = closest(start, end, car);
    // The box touches the shifted segment near its base: turning about the base cannot free it.
    if (length(start - q1) < 0.1f) return;
    // Measured from the unshifted base, since the post turns about it to point at the box's
    // nearest point.
    const Vec4 e = q2 - post.base;
    if (length(e) < 1e-5f) return;
    post.axis = unit(e);
    post.centre = post.base + post.axis * post.half_length;
    post.top = post.base + post.axis * 2.0f * post.half_length;
    // Set here and never cleared, so that sweep can tell after its last step whether any step
    // turned the post.
    post.hit = 1;
  }
}

std::optional<SweepResult> sweep(Post& post, const CarBox& car, const Vec4& previous, const Bounds& swept) {
  for (std::size_t k = 0; k < 3; ++k) {
    if (post.bounds_max[k] < swept.min[k] || swept.max[k] < post.bounds_min[k]) return std::nullopt;
  }
  // A post without length has no direction to turn.
  if (!positive(post.half_length) || !finite(post.axis)) return std::nullopt;
  const Vec4 d = car.centre - previous;
  const float scaled = length(d) * -3.33333325f;
  // A non-finite motion has no steps and leaves the post as it was; a long one is capped rather
  // than walked in 0.3 steps.
  if (!finite(scaled) || !finite(car.centre)) return std::nullopt;
  const Vec4 old_axis = post.axis;
  post.hit = 0;
  const float rounded = std::nearbyint(std::max(scaled, -static_cast<float>(max_sweep_steps)));
  // A motion of length 1 scales to −3.33 and rounds to −3, giving 3 steps and four box positions,
  // both ends included.
  const std::int32_t steps = -quor_base::saturating_cast<std::int32_t>(rounded);
  for (std::int32_t i = 0; i <= steps; ++i) {
    CarBox at = car;
    // The last position is the car's own centre, not an interpolated one. With zero steps this
    // also skips the division, and the box is tested once where it stands.
    if (i < steps) at.centre = previous + d * (static_cast<float>(i) / static_cast<float>(steps));
    push(post, at);
  }
  if (post.hit == 0) return std::nullopt;
  post.hit = 0;
  const float cosine = dot(old_axis, post.axis);
  if (cosine < 0.99999f) {
    const Vec4 x = cross(old_axis, post.axis);
    // Exactly reversed, the two axes name no plane to turn in.
    if (length_squared(x) > 0.0f) return SweepResult{1, unit(x), cosine};
  }
  // Contact with too little turn to apply is still reported, unlike the empty result for no
  // contact.
  return SweepResult{0, post.axis, cosine};
}

Pose turn_body(const Pose& pose, const Vec4& v, const Vec4& n, float cosine) {
  // Rounding can carry a cosine of unit vectors just past ±1, where acos has no value.
  const double x = std::clamp(static_cast<double>(cosine), -1.0, 1.0);
  const float theta = quor_base::round_to_f32(std::acos(x));
  const auto [s, c] = sin_cos(theta);
  const float m = 1.0f - c;
  // Rotation about the unit axis n by theta, with w passed through. For n = (0, 0, 1) and a
  // quarter turn, (1, 0, 0) becomes (0, 1, 0).
  const auto rotate = [&](const Vec4& p) {
    return Vec4{(m * n.x * n.x + c) * p.x + (m * n.x * n.y - s * n.z) * p.y + (m * n.x * n.z + s * n.y) * p.z,
                (m * n.y * n.x + s * n.z) * p.x + (m * n.y * n.y + c) * p.y + (m * n.y * n.z - s * n.x) * p.z,
                (m * n.z * n.x - s * n.y) * p.x + (m * n.z * n.y + s * n.x) * p.y + (m * n.z * n.z + c) * p.z, p.w};
  };
  Pose out = pose;
  for (std::size_t i = 0; i < 3; ++i) out[i] = rotate(pose[i]);
  // The offset from v is turned and v added back, so v is the point that stays in place.
  out[3] = v + rotate(pose[3] - v);
  return out;
}

Result<physical_pose::Output> place(std::span<std::uint32_t> body, const Pose& pose) {
  Pose published = pose;
  // The rows take the w values of pure directions and a point, whatever the incoming pose carried.
  published[0].w = 0.0f;
  published[1].w = 0.0f;
  published[2].w = 0.0f;
  published[3].w = 1.0f;
  const std::span<const std::uint32_t> read = body;
  auto out = physical_pose::from_publication(published, word_record::get(read, body_record::centre_offset),
                                             word_record::get(read, body_record::inertia),
                                             word_record::get(read, body_record::inverse_inertia), {});
  // Nothing has been written yet, so a failure leaves the body record as it was.
  if (!out) return std::unexpected(out.error());
  word_record::set(body, body_record::physical_pose, out->physical);
  word_record::set(body, body_record::published_pose, out->published);
  word_record::set(body, body_record::world_inertia, out->world_inertia);
  word_record::set(body, body_record::world_inverse_inertia, out->world_inverse_inertia);
  return out;
}

}  // namespace quor_world::phantom_post
