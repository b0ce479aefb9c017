/*
 * Carries a joint of a breakable prop from its template to the descriptor of one placed piece. The
 * template's orientations are composed with a transform into three local frames, which are stored
 * in a request beside the limits, springs and break impulses scaled for the prop. A request holds
 * nothing of the piece, so it can serve several: the piece's pose and per-axis scale enter only
 * when a descriptor is built from it.
 */
#include "quor_world/body/joint_template.hpp"

#include "quor_world/core/spawn.hpp"

namespace quor_world::joint_template {

namespace {

float refined_inverse(float q) {
  // One Newton step for 1/sqrt(q), not 1/q: with q = 4 and a seed of 0.49 the result is about
  // 0.4997.
  const float r = spawn::reference_seed(0, q);
  return ((1.0f - (q * r) * r) * r) * 0.5f + r;
}

Vec4 box(const std::array<float, 3>& v, float s) { return {v[0] * s, v[1] * s, v[2] * s, 0.0f * s}; }

// Expects a unit quaternion, as nothing is normalised here. The rows are the turned axes: (0, 0,
// 1, 0) gives x = (-1, 0, 0) and y = (0, -1, 0), a half turn about z.
Mat4 rotation_of(Vec4 q) {
  const float x = q.x;
  const float y = q.y;
  const float z = q.z;
  const float w = q.w;
  const float x2 = x + x;
  const float y2 = y + y;
  const float z2 = z + z;
  Mat4 r;
  r[0] = Vec4{(1.0f - y * y2) - z * z2, x * y2 + z2 * w, x * z2 - y2 * w, 0.0f};
  r[1] = Vec4{y * x2 - z2 * w, (1.0f - z * z2) - x * x2, x2 * w + y * z2, 0.0f};
  r[2] = Vec4{x2 * z + y2 * w, z * y2 - x2 * w, (1.0f - x * x2) - y * y2, 0.0f};
  r[3] = Vec4{0.0f, 0.0f, 0.0f, 1.0f};
  return r;
}

// Scales a break impulse with the prop, keeping an unbreakable joint unbreakable.
float scaled_break(float impulse, float s) { return impulse == joint::unbounded ? impulse : impulse * s; }

}  // namespace

Mat4 template_transform(const Mat4& m) noexcept {
  const auto unit4 = [](Vec4 v) {
    // The w lane counts towards the length, so a row with a nonzero w comes out with a shorter xyz
    // part.
    const float q = (v.x * v.x + v.y * v.y) + (v.z * v.z + v.w * v.w);
    return v * refined_inverse(q);
  };
  const Vec4 x = unit4(m[0]);
  const Vec4 y = unit4(m[1]);
  const Vec4 c = cross(x, y);
  // x and y need not be perpendicular, and their cross product is then shorter than 1 (0.5 at 30
  // degrees), so z needs its own normalisation.
  const float r = refined_inverse((c.x * c.x + c.y * c.y) + c.z * c.z);
  Mat4 out;
  out[0] = x;
  out[1] = y;
  out[2] = Vec4{c.x * r, c.y * r, c.z * r, 0.0f * r};
  out[3] = m[3];
  return out;
}

std::array<Mat4, 3> template_frames(const Mat4& transform, const Template& constraint) noexcept {
  std::array<Mat4, 3> frames;
  // The orientation is applied after the transform and so turns the anchor too: a half turn about
  // z takes (1, 2, 3) to (-1, -2, 3).
  for (std::size_t i = 0; i < 3; ++i) frames[i] = joint::compose(transform, rotation_of(constraint.orientations[i]));
  return frames;
}

Request request(const std::array<Mat4, 3>& frames, const Template& t, std::uint32_t caller, float s) noexcept {
  Request r;
  r.caller = caller;
  r.linear_limit_min = box(t.linear_limit_min, s);
  r.linear_limit_max = box(t.linear_limit_max, s);
  r.linear_spring_min = box(t.linear_spring_min, s);
  r.linear_spring_max = box(t.linear_spring_max, s);
  for (std::size_t k = 0; k < 3; ++k) {
    r.linear_stiffness[k] = t.linear_spring_k[k] * s;
    r.linear_damping[k] = t.linear_spring_s[k] * s;
  }
  r.frames = frames;
  // Angles, angular springs, the tangential damping and friction are copied unscaled; the scale
  // touches only the linear values and both break impulses.
  r.rotation_type = t.rotation_type;
  r.rotation_limit = t.rotation_limit_angle;
  r.rotation_spring_angle = t.rotation_spring_angle;
  r.rotation_stiffness = t.rotation_spring_k;
  r.rotation_damping = t.rotation_spring_s;
  r.tangential_damping = t.rotation_tan_spring_s;
  r.twist_flag = t.circular_twist;
  r.twist_limit = t.twist_limit_angle;
  r.twist_spring_angle = t.twist_spring_angle;
  r.twist_stiffness = t.twist_spring_k;
  r.twist_damping = t.twist_spring_s;
  r.break_linear = scaled_break(t.break_linear_impulse, s);
  r.break_angular = scaled_break(t.break_angular_impulse, s);
  r.friction = t.hard_rotational_friction;
  r.marker = t.flag != 0 ? flagged_marker : 0;
  return r;
}

joint::Descriptor descriptor(const Request& r, const Mat4& pose, const std::array<float, 3>& scale,
                             std::uint32_t flags) noexcept {
  joint::Descriptor d;
  // Any nonzero caller sets the same bit, so flags 0x01 become 0x101; the caller's value itself
  // goes no further.
  d.flags = flags | (r.caller != 0 ? 0x100u : 0u);
  for (std::size_t i = 0; i < 3; ++i) {
    Mat4 local = r.frames[i];
    const Vec4 a = local[3];
    // Only the anchor is scaled, before the piece's pose is applied, so uneven scales leave the
    // axes unskewed. Anchor (1, 2, 3) at scale (2, 3, 4) becomes (2, 6, 12), and a piece at x = 10
    // puts it at (12, 6, 12).
    local[3] = Vec4{scale[0] * a.x, scale[1] * a.y, scale[2] * a.z, a.w};
    d.frames[i] = joint::compose(local, pose);
  }
  d.linear_limit_min = r.linear_limit_min;
  d.linear_limit_max = r.linear_limit_max;
  d.linear_spring_min = r.linear_spring_min;
  d.linear_spring_max = r.linear_spring_max;
  d.linear_stiffness = r.linear_stiffness;
  d.linear_damping = r.linear_damping;
  // Every type above 1 becomes 2, so an unexpected 5 is treated as a cone.
  d.swing_type = r.rotation_type == 0 ? 0 : (r.rotation_type == 1 ? 1 : 2);
  d.rotation_limit = r.rotation_limit;
  d.rotation_spring_angle = r.rotation_spring_angle;
  d.rotation_stiffness = r.rotation_stiffness;
  d.rotation_damping = r.rotation_damping;
  d.tangential_damping = r.tangential_damping;
  d.twist_type = r.twist_flag != 0 ? 1 : 0;
  d.twist_limit = r.twist_limit;
  d.twist_spring_angle = r.twist_spring_angle;
  d.twist_stiffness = r.twist_stiffness;
  d.twist_damping = r.twist_damping;
  d.break_linear = r.break_linear;
  d.break_angular = r.break_angular;
  d.friction = r.friction;
  d.marker = r.marker;
  d.distance_mode = 0;
  return d;
}

}  // namespace quor_world::joint_template
