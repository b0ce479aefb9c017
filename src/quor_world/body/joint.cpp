#include "quor_world/body/joint.hpp"

#include <cmath>
#include <cstring>
#include <type_traits>

#include "quor_world/body/pose.hpp"
#include "quor_world/core/spawn.hpp"

namespace quor_world::joint {

static_assert(std::is_trivially_copyable_v<Joint> && std::is_standard_layout_v<Joint>);
static_assert(sizeof(Joint) % 4 == 0);

namespace {

float refined_inverse(float q) {
  const float r = spawn::reference_seed(0, q);
  return r + ((1.0f - (q * r) * r) * r) * 0.5f;
}

float squared3(Vec4 v) { return (v.x * v.x + v.y * v.y) + v.z * v.z; }
float dot3(Vec4 a, Vec4 b) { return (a.x * b.x + a.y * b.y) + a.z * b.z; }

Vec4 unit3(Vec4 v) {
  const float r = refined_inverse(squared3(v));
  return {v.x * r, v.y * r, v.z * r, 0.0f};
}

// A local point or direction taken into the world by a pose.
Vec4 apply(const Mat4& pose, Vec4 a) {
  return (pose[0] * a.x + pose[2] * a.z) + (pose[1] * a.y + pose[3] * a.w);
}

// The inverse of a rigid pose; non-finite values pass through.
Mat4 inverse(const Mat4& pose) {
  const Vec4& r0 = pose[0];
  const Vec4& r1 = pose[1];
  const Vec4& r2 = pose[2];
  const Vec4& t = pose[3];
  Mat4 out;
  out[0] = Vec4{r0.x, r1.x, r2.x, 0.0f};
  out[1] = Vec4{r0.y, r1.y, r2.y, 0.0f};
  out[2] = Vec4{r0.z, r1.z, r2.z, 0.0f};
  out[3] = Vec4{((-(t.x * r0.x)) - r0.y * t.y) - r0.z * t.z, ((-(t.x * r1.x)) - r1.y * t.y) - r1.z * t.z,
                ((-(t.x * r2.x)) - r2.y * t.y) - r2.z * t.z, 1.0f};
  return out;
}

float clamp_unit(float c) { return c > 1.0f ? 1.0f : (c < -1.0f ? -1.0f : c); }

// The angle whose cosine is c and whose sine is s >= 0. The arc cosine of the cosine loses most of
// its precision near 0 and π, where the sine's arc (as π/2 minus its arc cosine) keeps it.
float angle_of(float c, float s) {
  constexpr double half_pi = 1.5707963267948966;
  const double sine = static_cast<double>(clamp_unit(s));
  if (c >= 0.7071f) return static_cast<float>(half_pi - std::acos(sine));
  if (c <= -0.7071f) return static_cast<float>(half_pi + std::acos(sine));
  return static_cast<float>(std::acos(static_cast<double>(clamp_unit(c))));
}

// NaN limits stay NaN, made quiet, instead of being negated.
float negated_limit(float angle) {
  if (std::isnan(angle)) return from_bits(bits(angle) | 0x00400000u);
  return -angle;
}

void clear_counts(Joint& j) {
  j.row_count = 0;
  j.correction_row_count = 0;
}

// The signed angle that turns `from` onto `to` about `axis` (all unit, `from` and `to` normal to
// `axis`).
float signed_angle(Vec4 from, Vec4 to, Vec4 axis) {
  const Vec4 turn = cross(from, to);
  const float angle = angle_of(dot3(from, to), refined_length(squared3(turn)));
  return dot3(turn, axis) < 0.0f ? -angle : angle;
}

// Rotates v by the unit quaternion (q.xyz, q.w).
Vec4 rotate(Vec4 q, Vec4 v) {
  const Vec4 u{q.x, q.y, q.z, 0.0f};
  const Vec4 t = cross(u, v) * 2.0f;
  return v + t * q.w + cross(u, t);
}

void measure_plane(Joint& j) {
  const Vec4 n = j.world_a[2];
  const Vec4 ax = j.world_a[0];
  const Vec4 bx = j.world_b[0];
  const Vec4 projected = bx - n * dot3(bx, n);
  const Vec4 in_plane = squared3(projected) > 0.0f ? unit3(projected) : ax;
  // Angle within the plane about its normal, limited by the swing slot.
  const float phi = signed_angle(ax, in_plane, n);
  // Angle out of the plane; its cosine is never negative, as B's axis is measured against its own
  // projection.
  const float lift = dot3(bx, n);
  float psi = angle_of(dot3(bx, in_plane), std::fabs(lift));
  if (lift < 0.0f) psi = -psi;
  j.swing_axis = n;
  j.swing_axis_2 = unit3(cross(in_plane, n));
  j.max_length = psi;
  limit(j, swing, phi);
  j.row_count += 1;
  j.correction_row_count += 1;
}

void measure_cone(Joint& j) {
  const Vec4 a = j.world_a[0];
  const Vec4 b = j.world_b[0];
  const float c = dot3(a, b);
  Vec4 axis = cross(a, b);
  const float theta = angle_of(c, refined_length(squared3(axis)));
  if (std::fabs(c) >= 0.999f) {
    // Nearly parallel axes: the cross product of the scaled difference keeps its direction.
    const Vec4 spread = cross(a, (b - a) * 10.0f);
    axis = refined_length(squared3(spread)) < 0.001f ? j.world_a[1] : spread;
  }
  j.swing_axis = unit3(axis);
  j.swing_axis_2 = unit3(cross(b, j.swing_axis));
  limit(j, swing, theta);
  const Slot& slot = j.slots[swing];
  j.locked = !(slot.hard_upper > slot.hard_lower) ? 1 : 0;
  if (j.locked == 1 || j.current_length != 0.0f) {
    j.row_count += 1;
    j.correction_row_count += 1;
  }
}

void measure_twist(Joint& j) {
  const Vec4 a = j.world_a[0];
  const Vec4 b = j.world_b[0];
  Vec4 turned = j.world_b[1];
  // The half-angle rotation that swings B's axis onto A's; skipped when they are opposite.
  if (dot3(a, b) >= -0.9995f) {
    const Vec4 half = unit3(a + b);
    const Vec4 v = cross(b, half);
    const Vec4 q{v.x, v.y, v.z, dot3(b, half)};
    turned = unit3(rotate(q, turned));
  }
  j.twist_axis = a;
  limit(j, twist, signed_angle(j.world_a[1], turned, a));
}

bool beyond(float angle, const Slot& slot, float& excess) {
  const float upper = 0.8f * slot.hard_upper;
  const float lower = 0.8f * slot.hard_lower;
  if (angle > upper) {
    excess = angle - upper;
    return true;
  }
  if (angle < lower) {
    excess = angle - lower;
    return true;
  }
  return false;
}

// Lets the reference follow B once an angle passes 0.8 of its limit, so that friction holds B
// near where it last slipped to rather than pulling it back across the whole range.
void follow_reference(Joint& j, const Mat4& pose_a) {
  const Vec4 angles = friction_angles(j);
  bool turned = false;
  for (std::size_t axis = 0; axis < 3; ++axis) {
    const bool limited = axis == 0 ? j.twist_type == 1 : j.swing_type != 0;
    float excess = angles[axis];
    const Slot& slot = j.slots[axis == 0 ? twist : swing];
    const bool turn = j.rereference == 1 || (limited && beyond(angles[axis], slot, excess));
    if (!turn) continue;
    const auto r = pose::rotation(excess, j.world_reference[axis]);
    if (!r) continue;  // a non-finite frame stays as it is and fails in the row checks
    for (std::size_t row = 0; row < 3; ++row) j.world_reference[row] = apply(*r, j.world_reference[row]);
    turned = true;
  }
  j.rereference = 0;
  if (turned) j.local_reference = compose(j.world_reference, inverse(pose_a));
}

}  // namespace

float refined_length(float q) noexcept {
  if (q == 0.0f) return 0.0f;
  const float r = spawn::reference_seed(0, q);
  const float a = q * r;
  return a + (a * (1.0f - a * r)) * 0.5f;
}

Mat4 compose(const Mat4& l, const Mat4& p) noexcept {
  Mat4 out;
  for (std::size_t i = 0; i < 4; ++i) {
    out[i] = (p[0] * l[i].x + p[2] * l[i].z) + (p[1] * l[i].y + p[3] * l[i].w);
  }
  return out;
}

Mat4 pose_of(const BodyRecord& body) noexcept { return word_record::get(body, body_record::physical_pose); }

void orthonormalize(Mat4& f) noexcept {
  const Vec4 x = f[0];
  const Vec4 c = cross(x, f[1]);
  const float qz = c.z * c.z + (c.x * c.x + c.y * c.y);
  const float rz = refined_inverse(qz);
  const Vec4 z{c.x * rz, c.y * rz, c.z * rz, 0.0f};
  const Vec4 y = cross(z, x);
  const float ry = refined_inverse(squared3(y));
  f[2] = z;
  f[1] = Vec4{y.x * ry, y.y * ry, y.z * ry, 0.0f};
  const float qx = (x.x * x.x + x.y * x.y) + (x.z * x.z + x.w * x.w);
  f[0] = x * refined_inverse(qx);
}

void orthonormalize(Joint& joint, Frame frame) noexcept {
  switch (frame) {
    case Frame::a: orthonormalize(joint.local_a); break;
    case Frame::b: orthonormalize(joint.local_b); break;
    case Frame::reference: orthonormalize(joint.local_reference); break;
  }
}

void limit(Joint& j, std::size_t slot_index, float v) noexcept {
  Slot& s = j.slots[slot_index];
  s.flags = {};
  s.hard_violation = 0.0f;
  s.spring_violation = 0.0f;
  bool hard = false;
  if (v >= s.hard_upper) {
    hard = true;
    s.flags[hard_upper_side] = 1;
    s.hard_violation = v - s.hard_upper;
    if (s.hard_upper != s.hard_lower) s.flags[hard_push_upper] = 1;
  } else if (v <= s.hard_lower) {
    hard = true;
    s.hard_violation = v - s.hard_lower;
    if (s.hard_upper != s.hard_lower) s.flags[hard_push_lower] = 1;
  }
  if (hard) {
    s.flags[hard_active] = 1;
    j.row_count += 1;
    j.correction_row_count += 1;
  }
  if (s.stiffness == 0.0f && s.damping == 0.0f) return;
  const bool upper = v > s.spring_upper;
  if (!upper && !(v < s.spring_lower)) return;
  // A damper alone gives way to an active hard limit.
  if (s.stiffness == 0.0f && hard) return;
  s.flags[spring_active] = 1;
  s.flags[spring_upper_side] = upper ? 1 : 0;
  s.spring_violation = upper ? v - s.spring_upper : v - s.spring_lower;
  j.row_count += 1;
  j.correction_row_count += 1;
}

void construct(Joint& j, const Descriptor& d, const Bodies& bodies, std::uint32_t index) noexcept {
  QUOR_ASSERT(bodies.a != nullptr);
  j.external = static_cast<std::uint8_t>(d.flags & 0xFFu);
  j.upper_flags = static_cast<std::uint8_t>((d.flags >> 8) & 0xFFu);
  j.zero_byte = 0;
  j.reserved = 0;
  clear_counts(j);
  j.upper_padding = {};
  j.cleared = {};
  j.index_a = 0xFFFFFFFFu;
  j.index_b = 0xFFFFFFFFu;
  j.broken = 0;
  j.index = index;
  j.distance_mode = d.distance_mode;

  const Mat4 pose_a = pose_of(*bodies.a);
  if (d.distance_mode != 0) {
    j.local_a[3] = d.frames[0][3];
    j.local_b[3] = d.frames[1][3];
    j.anchor_a = apply(pose_a, j.local_a[3]);
    j.anchor_b = bodies.b != nullptr ? apply(pose_of(*bodies.b), j.local_b[3]) : d.frames[1][3];
    j.max_length = refined_length(length_squared(j.anchor_b - j.anchor_a));
    return;
  }

  const Mat4 to_a = inverse(pose_a);
  j.local_a = compose(d.frames[0], to_a);
  j.local_reference = compose(d.frames[2], to_a);
  j.local_b = bodies.b != nullptr ? compose(d.frames[1], inverse(pose_of(*bodies.b))) : d.frames[1];
  orthonormalize(j.local_a);
  orthonormalize(j.local_reference);
  orthonormalize(j.local_b);
  j.world_a = compose(j.local_a, pose_a);
  j.world_reference = compose(j.local_reference, pose_a);
  j.world_b = bodies.b != nullptr ? compose(j.local_b, pose_of(*bodies.b)) : j.local_b;

  for (std::size_t k = 0; k < 3; ++k) {
    Slot& s = j.slots[k];
    s.hard_lower = d.linear_limit_min[k];
    s.hard_upper = d.linear_limit_max[k];
    s.spring_lower = d.linear_spring_min[k];
    s.spring_upper = d.linear_spring_max[k];
    s.stiffness = d.linear_stiffness[k];
    s.damping = d.linear_damping[k];
  }
  const auto angular = [](Slot& s, float limit_angle, float spring_angle, float stiffness, float damping) {
    s.hard_upper = limit_angle;
    s.hard_lower = negated_limit(limit_angle);
    if (std::isnan(limit_angle)) s.hard_upper = s.hard_lower;
    s.spring_upper = spring_angle;
    s.spring_lower = negated_limit(spring_angle);
    if (std::isnan(spring_angle)) s.spring_upper = s.spring_lower;
    s.stiffness = stiffness;
    s.damping = damping;
  };
  angular(j.slots[swing], d.rotation_limit, d.rotation_spring_angle, d.rotation_stiffness, d.rotation_damping);
  angular(j.slots[twist], d.twist_limit, d.twist_spring_angle, d.twist_stiffness, d.twist_damping);
  j.friction = d.friction;
  j.break_linear = d.break_linear;
  j.break_angular = d.break_angular;
  j.swing_type = d.swing_type;
  j.twist_type = d.twist_type;
  j.current_length = d.tangential_damping;
  j.marker = d.marker;
  if (j.friction > 0.0f) {
    for (const std::size_t k : {std::size_t{swing}, std::size_t{twist}}) {
      j.slots[k].stiffness = 0.0f;
      j.slots[k].damping = 0.0f;
    }
    j.current_length = 0.0f;
  }
}

void prepare(Joint& j, const Bodies& bodies) noexcept {
  QUOR_ASSERT(bodies.a != nullptr);
  const bool with_b = bodies.b_takes_part && bodies.b != nullptr;
  const Mat4 pose_a = pose_of(*bodies.a);
  clear_counts(j);
  j.angular_row_count = 0;

  if (j.distance_mode != 0) {
    j.anchor_a = apply(pose_a, j.local_a[3]);
    if (with_b) j.anchor_b = apply(pose_of(*bodies.b), j.local_b[3]);
    j.current_length = refined_length(length_squared(j.anchor_a - j.anchor_b));
    if (j.current_length >= j.max_length) {
      j.row_count = 1;
      j.correction_row_count = 1;
    }
    return;
  }

  j.world_a = compose(j.local_a, pose_a);
  j.world_reference = compose(j.local_reference, pose_a);
  if (with_b) j.world_b = compose(j.local_b, pose_of(*bodies.b));
  if (j.friction > 0.0f) {
    const float mass_a = word_record::get(*bodies.a, body_record::mass);
    const float arm_a = refined_length(squared3(j.local_a[3]));
    if (with_b) {
      const float mass_b = word_record::get(*bodies.b, body_record::mass);
      const float arm_b = refined_length(squared3(j.local_b[3]));
      j.friction_limit = j.friction * ((arm_b + arm_a) * (mass_b + mass_a));
    } else {
      j.friction_limit = j.friction * (arm_a * mass_a);
    }
  }

  j.anchor_a = j.world_a[3];
  j.anchor_b = j.world_b[3];
  const Vec4 d = j.anchor_b - j.anchor_a;
  std::array<float, 3> v{};
  for (std::size_t k = 0; k < 3; ++k) {
    v[k] = dot(d, j.world_a[k]);
    limit(j, k, v[k]);
  }
  const auto& s = j.slots;
  j.locked_error = (j.world_a[0] * (v[0] - s[0].hard_violation) + j.world_a[2] * (v[2] - s[2].hard_violation)) +
                   j.world_a[1] * (v[1] - s[1].hard_violation);
  const std::uint32_t after_linear = j.correction_row_count;

  j.locked = 0;
  if (j.swing_type == 1) {
    measure_plane(j);
  } else if (j.swing_type == 2) {
    measure_cone(j);
  }
  if (j.twist_type == 1) measure_twist(j);

  // The reference follows B past 0.8 of a limit whether or not the joint has friction; only
  // friction's rows read it.
  follow_reference(j, pose_a);
  if (j.friction > 0.0f) {
    j.row_count += friction_row_count(j);
    j.correction_row_count += friction_row_count(j);
  }
  j.angular_row_count = j.correction_row_count - after_linear;
}

std::optional<Mat4> rows(const Joint& joint, std::size_t byte_position) noexcept {
  static_assert(last_rows_position + sizeof(Mat4) <= sizeof(Joint));
  if (byte_position > last_rows_position) return std::nullopt;
  Mat4 out;
  std::memcpy(&out, reinterpret_cast<const unsigned char*>(&joint) + byte_position, sizeof(Mat4));
  return out;
}

Vec4 friction_angles(const Joint& j) noexcept {
  // Half the summed cross products of matching axes is sin θ times the turn's axis, and the summed
  // dot products are 1 + 2 cos θ; together they give the rotation vector θ × axis.
  const Mat4& r = j.world_reference;
  const Mat4& b = j.world_b;
  const Vec4 sine = ((cross(r[0], b[0]) + cross(r[1], b[1])) + cross(r[2], b[2])) * 0.5f;
  const float cosine = (((dot3(r[0], b[0]) + dot3(r[1], b[1])) + dot3(r[2], b[2])) - 1.0f) * 0.5f;
  const float sine_length = refined_length(squared3(sine));
  const float angle = angle_of(cosine, sine_length);
  const Vec4 turn = sine_length > 1e-6f ? sine * (angle / sine_length) : sine;
  return {dot3(turn, j.world_reference[0]), dot3(turn, j.world_reference[1]), dot3(turn, j.world_reference[2]),
          0.0f};
}

std::uint32_t friction_row_count(const Joint& joint) noexcept { return joint.swing_type == 1 ? 2 : 3; }

std::array<std::size_t, 3> friction_axes(const Joint& joint) noexcept {
  // A plane joint turns freely about the plane's normal and its own axis only.
  if (joint.swing_type == 1) return {2, 0, 1};
  return {0, 1, 2};
}

}  // namespace quor_world::joint
