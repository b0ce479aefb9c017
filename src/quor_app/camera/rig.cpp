/*
 * Turns a car sample into a camera shot. The frame time is split into equal sub-steps, each
 * sub-step runs the chase, mounted or cockpit step that the view's variant holds, and the field of
 * view and near plane are set once at the end. A step rebuilds the car's rotation from its pose,
 * places the eye and writes translation and rotation to the shot. Whatever must outlive a step,
 * such as springs, spin, knock, look smoothing and shake time, sits in RigState, so samples must
 * arrive in time order and a state should stay with one view.
 */
#include "quor_app/camera/rig.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "quor_engine/scene/transform.hpp"

namespace quor_app::camera {

namespace {

namespace math = quor_engine::math;
using camera_spring::Axes;

constexpr float degrees = 0.017453292f;
constexpr float pi = 3.1415927f;
constexpr math::Vec3 x_axis{1.0f, 0.0f, 0.0f};
constexpr math::Vec3 y_axis{0.0f, 1.0f, 0.0f};
constexpr math::Vec3 z_axis{0.0f, 0.0f, 1.0f};
constexpr Axes world_axes{x_axis, y_axis, z_axis};

math::Vec3 v3(quor_world::Vec4 v) { return {v.x, v.y, v.z}; }
math::Vec3 v3(const Vector& v) { return {v[0], v[1], v[2]}; }

float dot4(math::Quat a, math::Quat b) { return a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w; }

// The negated test also catches a NaN length, so a zero or broken quaternion becomes the default
// one instead of being divided by its length.
math::Quat normalised(math::Quat q) {
  const float n = std::sqrt(dot4(q, q));
  if (!(n > 0.0f)) return math::Quat{};
  return {q.x / n, q.y / n, q.z / n, q.w / n};
}

// Blends component by component and rescales. It does not choose the shorter way round, so a
// caller must first negate one input if their dot product is negative.
math::Quat nlerp(math::Quat a, math::Quat b, float t) {
  return normalised({a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t, a.z + (b.z - a.z) * t, a.w + (b.w - a.w) * t});
}

// The car's rotation from its pose's axes.
math::Quat rotation_of(const quor_world::Mat4& pose) {
  // The x axis keeps its direction, and z and y are rebuilt from cross products. A scaled or
  // slightly skewed pose therefore still gives a right-handed orthonormal basis; the pose's own
  // third axis is not read.
  const math::Vec3 x = math::normalize(v3(pose[0]));
  const math::Vec3 z = math::normalize(math::cross(x, math::normalize(v3(pose[1]))));
  const math::Vec3 y = math::cross(z, x);
  return math::Quat::from_basis(x, y, z);
}

Axes axes_of(math::Quat q) { return {q * x_axis, q * y_axis, q * z_axis}; }

math::Vec3 along(const Axes& axes, math::Vec3 offset) {
  return axes[0] * offset.x + axes[1] * offset.y + axes[2] * offset.z;
}

// The camera looks down its own -z; a half turn about up points it along the car's forward.
const math::Quat half_turn = math::Quat::from_axis_angle(y_axis, pi);

// The rotation that takes `from` onto `to` (both unit vectors).
math::Quat turn_onto(math::Vec3 from, math::Vec3 to) {
  // The cross product with 1 + dot as w is a scaled half-angle quaternion. For vectors at 90
  // degrees, d is 0 and c has length 1, so normalising gives w = 0.707, which is a 90 degree turn.
  const float d = math::dot(from, to);
  const math::Vec3 c = math::cross(from, to);
  // Opposite vectors leave no cross product to turn about, so a fixed half turn about x stands in.
  // That is right only while `from` is perpendicular to x, as the y axis passed by both callers
  // is.
  if (d < -0.999999f) return math::Quat::from_axis_angle(x_axis, pi);
  return normalised({c.x, c.y, c.z, 1.0f + d});
}

// Scales the drop-back after an upshift. No gear, 1 and 9 leave it unscaled, while any other gear
// without a case of its own, 0 and negatives included, takes the largest factor.
float gear_factor(std::optional<std::int32_t> gear) {
  if (!gear) return 1.0f;
  switch (*gear) {
    case 1:
      return 1.0f;
    case 2:
      return 1.15f;
    case 3:
      return 1.452f;
    case 4:
      return 1.824f;
    case 5:
      return 2.1000001f;
    case 9:
      return 1.0f;
    default:
      return 2.4120002f;
  }
}

// Zero to one across [low, high]; a step at `low` when the span is empty.
float ramp(float value, float low, float high) {
  if (!(high > low)) return value >= low ? 1.0f : 0.0f;
  return std::clamp((value - low) / (high - low), 0.0f, 1.0f);
}

// Averages four waves, each moved into [0, 1], so the result stays in [0, 1] too. Entries lie
// 1/300 apart, so the 6000 of them cover 20 units of `noise` input. The constants are rounded to
// float before being widened; writing them as plain doubles would shift the values slightly.
std::array<float, 6000> build_shake_table() {
  std::array<float, 6000> table{};
  const double step = static_cast<double>(0.0033333334f);
  const double a = static_cast<double>(0.12f), b = static_cast<double>(42.56f), c = static_cast<double>(7.81f);
  const double d = static_cast<double>(2.53f), e = static_cast<double>(1.54f);
  for (std::size_t i = 0; i < table.size(); ++i) {
    const double t = static_cast<double>(i) * step;
    const double sum = (0.5 + 0.5 * std::sin((t + a) * b)) + (0.5 + 0.5 * std::cos(t * c)) +
                       (0.5 + 0.5 * std::sin(t * d)) + (0.5 + 0.5 * std::cos(t - e));
    table[i] = static_cast<float>(0.25 * sum);
  }
  return table;
}

void chase_step(const Chase& chase, RigState& state, const Sample& sample, Shot& out, float dt) {
  const math::Quat car = rotation_of(sample.pose);
  const math::Vec3 origin = v3(sample.pose[3]);
  // The spin watch must run before the frame is asked for, because it decides whether a captured
  // frame exists and how fast that frame blends.
  spin_step(state.spin, car, v3(sample.angular_velocity), sample.spinning, dt);
  const math::Quat follow = spin_frame(state.spin, car, dt);
  const Axes axes = axes_of(follow);

  // The ideal eye, dropped back by the upshift and the speed tilt.
  math::Vec3 position = v3(chase.position);
  position.z -= fall_back(chase, state.drop_back, sample.speed, sample.gear, sample.since_upshift);
  const math::Vec3 ideal = origin + along(axes, position);

  // The eye closes on its ideal place at "lagMaximum" per second and trails it by at most
  // "lagMinimum" metres; either at 0 holds it in place.
  math::Vec3 trailing{};
  // The first step has no stored eye and starts exactly at the ideal place. Later the gap shrinks
  // by a factor independent of how the time is cut up: with a rate of 10 and dt of 0.02, exp(-0.2)
  // leaves about 82% of it.
  if (chase.lag_maximum > 0.0f && chase.lag_minimum > 0.0f && state.eye) {
    trailing = (*state.eye - ideal) * std::exp(-dt * chase.lag_maximum);
    const float length = math::length(trailing);
    if (length > chase.lag_minimum) trailing = trailing * (chase.lag_minimum / length);
  }
  // The eye is stored without the knock. If the knock were included, the next step would treat it
  // as lag and trail after it.
  state.eye = ideal + trailing;
  knock_step(state.knock, v3(sample.velocity), origin, dt);
  const math::Vec3 eye = *state.eye + state.knock.spring.offset * state.knock.envelope;

  // The target is not lagged, so a trailing eye still aims at the car's present place. Using the
  // followed frame's up makes the view roll with that frame.
  const math::Vec3 target = origin + along(axes, v3(chase.target));
  const auto looking = quor_engine::transform::Transform::from_translation(eye).looking_at(target, axes[1]);
  out.translation = eye;
  out.rotation = looking.rotation;
}

void mounted_step(const Mounted& mounted, RigState& state, const Sample& sample, Shot& out, float dt) {
  const math::Quat car = rotation_of(sample.pose);
  const Axes axes = axes_of(car);
  const math::Vec3 origin = v3(sample.pose[3]);
  const math::Vec3 velocity = v3(sample.velocity);
  math::Vec3 eye = origin + along(axes, v3(mounted.offset));
  // Such a mount is rigid: it leaves before the spring, twist, aim and shake, and does not touch
  // their state.
  if (mounted.offset_only) {
    out.translation = eye;
    out.rotation = car * half_turn;
    return;
  }
  // The mount gives a little with the body's movement, by at most its largest shift.
  if (mounted.axis_scale != Vector{0.0f, 0.0f, 0.0f}) {
    // Going by the order of arguments in `head_shot`, the movement speed fills both the damping
    // and the centring slot, and the third axis scale fills the inertia slot; it is not a
    // lengthways scale.
    const camera_spring::Parameters give{mounted.axis_scale[0], mounted.axis_scale[1], mounted.movement_speed,
                                         mounted.axis_scale[2],  mounted.movement_speed, mounted.maximum_shift};
    // The spring must be given the eye before its own offset is added, or it would chase its own
    // output.
    camera_spring::spring_step(give, state.lag, axes, eye, dt);
    eye += along(axes, state.lag.offset);
  }
  const math::Vec3 local{math::dot(velocity, axes[0]), math::dot(velocity, axes[1]), math::dot(velocity, axes[2])};
  const math::Quat aim = math::Quat::from_axis_angle(y_axis, mounted.yaw * degrees) *
                         math::Quat::from_axis_angle(x_axis, mounted.pitch * degrees) *
                         math::Quat::from_axis_angle(z_axis, mounted.roll * degrees);
  out.translation = eye;
  // The rightmost factor acts first: the half turn faces the camera forward, the aim turns it
  // within the mount, the twist leans it, and the car's rotation takes it into the world.
  out.rotation = car * mounted_twist(mounted, local, sample.steer) * aim * half_turn;
  const Shake shake{mounted.shake_angle, mounted.shake_scale_x, mounted.shake_scale_y, mounted.shake_rotation_speed};
  // An empty or reversed speed span means full shake at any speed, unlike `ramp`, which would make
  // a step at the lower bound.
  const float strength = mounted.shake_max_speed > mounted.shake_min_speed
                             ? ramp(sample.speed, mounted.shake_min_speed, mounted.shake_max_speed)
                             : 1.0f;
  state.shake_total += shake_shot(shake, out, state.time, strength);
}

}  // namespace

void knock_step(Knock& k, math::Vec3 velocity, math::Vec3 position, float dt) noexcept {
  const float speed = math::length(velocity);
  const float change = std::fabs(speed - k.previous_speed);
  // With no time passed, the bare change of speed stands in for the rate, which avoids dividing by
  // zero.
  const float rate = dt != 0.0f ? change / dt : change;
  k.previous_speed = speed;
  if (rate > 50.0f) {
    // A sudden change starts a knock only when the last one has run out. One still in its hold
    // phase goes back to the start of the hold, while a rising or falling one is left alone so
    // that the envelope does not jump.
    if (k.timer <= 0.0f) {
      k.timer = 1.0f;
    } else if (k.timer > 0.4f && k.timer < 0.8f) {
      k.timer = 0.8f;
    }
  }
  // The timer runs down from 1 and is read before dt is taken off. The envelope rises for 0.2 s,
  // holds at 1 for 0.4 s and falls for 0.4 s; at 0.9 it is sqrt(0.5), about 0.71.
  const float a = k.timer;
  if (a > 0.8f) {
    // Held at 0 where rounding would take the root below zero at the very top.
    k.envelope = std::sqrt(std::max(0.0f, (a - 0.8f) / -0.19999999f + 1.0f));
  } else if (a > 0.4f) {
    k.envelope = 1.0f;
  } else if (a > 0.0f) {
    k.envelope = std::sqrt(a / 0.4f);
  } else {
    k.envelope = 0.0f;
  }
  k.timer -= dt;
  // The spring's target is a velocity, measured from the change of position, so steady motion
  // leaves the target still and only a change of velocity pushes the offset.
  const math::Vec3 knock = dt != 0.0f && k.previous_position ? (position - *k.previous_position) * (1.0f / dt)
                                                              : math::Vec3{};
  k.previous_position = position;
  camera_spring::spring_step(knock_spring, k.spring, world_axes, knock, dt);
}

std::span<const float> shake_table() noexcept {
  // A function-local static is built once even if threads race for it, and the returned span stays
  // valid because the array is never destroyed before exit.
  static const std::array<float, 6000> table = build_shake_table();
  return table;
}

float noise(float u) noexcept {
  const auto table = shake_table();
  const float m = std::fabs(u) * 300.0f;
  // A position that is not a finite number reads the table's start.
  if (!std::isfinite(m)) return table[0];
  const float whole = std::floor(m);
  // The wrap is done before the cast, since converting a float too large for size_t is undefined.
  // For u = 20, m is 6000 and k wraps to 0.
  const auto k = static_cast<std::size_t>(std::fmod(static_cast<double>(whole), 6000.0));
  const std::size_t next = k + 1 == table.size() ? 0 : k + 1;
  return table[k] + (m - whole) * (table[next] - table[k]);
}

float signed_noise(float u, float strength) noexcept {
  return std::clamp(strength * (2.0f * noise(u) - 1.0f), -1.0f, 1.0f);
}

float shake_shot(const Shake& shake, Shot& shot, float time, float strength) noexcept {
  if (shake.angle == 0.0f && shake.scale_x == 0.0f && shake.scale_y == 0.0f) return 0.0f;
  if (shake.angle != 0.0f) {
    // The turn comes first, so the side and up axes below belong to the already turned shot.
    const float turn = -(shake.angle * degrees) * signed_noise(time * shake.rotation_speed, strength);
    shot.rotation = shot.rotation * math::Quat::from_axis_angle(x_axis, turn);
  }
  if (shake.scale_x == 0.0f && shake.scale_y == 0.0f) return 0.0f;
  const math::Vec3 up = shot.rotation * y_axis;
  const math::Vec3 side = shot.rotation * x_axis;
  const math::Vec3 forward = shot.rotation * math::Vec3{0.0f, 0.0f, -1.0f};
  // The upward noise is read 0.1 later, 30 table entries on, so the two axes do not move in step.
  const math::Vec3 move =
      up * (shake.scale_y * signed_noise(time + 0.1f, strength)) + side * (shake.scale_x * signed_noise(time, strength));
  shot.translation += move;
  return math::dot(move, forward);
}

float fall_back(const Chase& chase, float& envelope, float speed, std::optional<std::int32_t> gear,
                std::optional<float> since_upshift) noexcept {
  const float factor = gear_factor(gear);
  // Without a gear or an upshift time, the largest float falls past both phases below, which
  // leaves the envelope at 0.
  const float time = gear && since_upshift ? *since_upshift : std::numeric_limits<float>::max();
  const float g = chase.gear_up_drop_back_initial_time;
  const float o = chase.gear_up_drop_back_overall_time;
  float h = 0.0f;
  if (time < g) {
    // Rises along half a cosine and never drops below the stored envelope, so another upshift
    // during the fall does not snap the eye back. With g = 0.4 and time 0.2 the curve gives 0.5.
    h = std::max(0.5f - 0.5f * std::cos(time / g * pi), envelope);
  } else if (time <= o && o > g) {
    h = (std::cos((time - g) / (o - g) * pi) + 1.0f) * 0.5f;
  }
  envelope = h;
  const float s = chase.tilt_fallback * ramp(speed, chase.minimum_tilt_speed, chase.maximum_tilt_speed);
  // Capped at the speed tilt: for a positive tilt the upshift can at most cancel it, never push
  // the result below 0. A negative tilt ignores the upshift altogether.
  const float m = std::min(factor * chase.tilt_fallback * chase.gear_up_drop_back, s);
  return s - (chase.tilt_fallback < 0.0f ? 0.0f : h) * m;
}

void spin_step(Spin& spin, const math::Quat& car, math::Vec3 w, bool out_of_control, float dt) noexcept {
  const math::Vec3 up = car * y_axis;
  const math::Vec3 forward = car * z_axis;
  // Takes away half of the yaw and roll rates but leaves pitch whole, so 6 rad/s of pure yaw
  // counts as 3.
  const math::Vec3 rest = w - up * (0.5f * math::dot(w, up)) - forward * (0.5f * math::dot(w, forward));
  const float magnitude = math::length(rest);
  if (dt > 0.0f && std::fabs(magnitude - spin.previous) / dt > 18.0f) spin.hold = 3;
  spin.previous = magnitude;
  // Calm is judged before the hold counts down, so a jump keeps this call and the next two from
  // being calm.
  const bool calm = magnitude <= 2.5f && spin.hold == 0;
  if (spin.hold > 0) --spin.hold;
  // The first call that is not calm captures the car's frame, and from the third on the blend
  // slows to 1.8. A calm car that is still out of control changes nothing here, so a running spin
  // goes on.
  if (!calm) {
    ++spin.spinning;
    if (spin.spinning == 1) {
      spin.blend = 2.0f;
      spin.frame = car;
    } else if (spin.spinning > 2) {
      spin.blend = 1.8f;
    }
  } else if (!out_of_control) {
    spin.spinning = 0;
    spin.blend = 1.2f;
    spin.frame.reset();
  }
}

math::Quat spin_frame(Spin& spin, const math::Quat& car, float dt) noexcept {
  if (!spin.frame) return car;
  const float fraction = std::clamp(spin.blend * dt, 0.0f, 1.0f);
  const math::Vec3 was = *spin.frame * z_axis;
  const math::Vec3 now = car * z_axis;
  // Forwards more than about 14 degrees apart need the even turning of `slerp`. Closer ones take
  // the cheaper blend, with the car's quaternion negated where needed, since q and -q are the same
  // rotation.
  const math::Quat blended = math::dot(was, now) < 0.97f ? slerp(*spin.frame, car, fraction)
                                                         : nlerp(*spin.frame, dot4(*spin.frame, car) < 0.0f
                                                                                  ? math::Quat{-car.x, -car.y, -car.z, -car.w}
                                                                                  : car,
                                                                 fraction);
  if (math::length(blended * z_axis) <= 0.1f) return car;
  // The result is stored, so the next step closes a share of what remains.
  spin.frame = normalised(blended);
  return *spin.frame;
}

math::Quat mounted_twist(const Mounted& mounted, math::Vec3 local, float steer) noexcept {
  const Vector& t = mounted.twist_scale;
  if (t == Vector{0.0f, 0.0f, 0.0f}) return math::Quat{};
  // The sideways lean passes from steer to velocity as speed grows, wholly velocity from 20
  // upwards.
  const float e = std::min(math::length(local) * 0.05f, 1.0f);
  const float h = std::clamp(steer * -0.1f, -1.0f, 1.0f);
  // The terms are the car's own velocity, a twentieth of it held to [-1, 1].
  const auto term = [](float v) { return std::clamp(v * 0.05f, -1.0f, 1.0f); };
  // The tilt distance lengthens the up part, so a larger one means less lean. A standing car with
  // steer 1, side scale 1 and distance 5 gives (-0.1, 5, 0).
  const math::Vec3 direction{t[0] * (term(local.x) * e + h * (1.0f - e)), t[1] * term(local.y) + mounted.tilt_distance,
                             t[2] * term(local.z)};
  const float len = math::length(direction);
  const math::Vec3 up = len > 0.0f ? direction * (1.0f / len) : y_axis;
  return turn_onto(y_axis, up);
}

void head_shot(Shot& out, const Head& head, RigState& state, const Sample& sample, int k, int n, float dt) noexcept {
  const math::Quat car = rotation_of(sample.pose);
  const Axes axes = axes_of(car);
  const math::Vec3 now = v3(sample.pose[3]) + along(axes, v3(head.position));
  // With no anchor from an earlier frame, the start equals the end and the first frame does not
  // slide in from elsewhere.
  const math::Vec3 last = state.anchor.value_or(now);
  const float fraction = n > 0 ? static_cast<float>(k) / static_cast<float>(n) : 1.0f;
  const math::Vec3 anchor = last + (now - last) * fraction;

  const camera_spring::Parameters body{head.max_body_offset_scale_side, head.max_body_offset_scale_up,
                                       head.body_damping,               head.body_inertia,
                                       head.body_centering_force,       head.max_body_offset};
  // The up scale of 0 keeps the neck from moving vertically; only the body spring can do that.
  const camera_spring::Parameters neck{1.0f, 0.0f, head.head_damping, head.head_inertia, head.head_centering_force,
                                       head.max_head_offset};
  // The springs form a chain: the body follows the anchor and the head follows the moved body, so
  // this one must step first.
  camera_spring::spring_step(body, state.body, axes, anchor, dt);
  const math::Vec3 bodied = anchor + along(axes, state.body.offset);
  camera_spring::spring_step(neck, state.head, axes, bodied, dt);

  // The look input, smoothed; it decays the same way when let go.
  for (std::size_t i = 0; i < 2; ++i) state.look[i] = sample.look[i] * 0.2f + state.look[i] * 0.8f;
  // Limits the head to 180 degrees per second, which is 3 degrees in a step of 1/60 s, without
  // overshooting the goal.
  const auto towards = [&](float& value, float goal) {
    const float most = dt * 180.0f;
    value += std::clamp(goal - value, -most, most);
  };
  towards(state.yaw, head.max_head_look * std::clamp(state.look[0], -1.0f, 1.0f));
  towards(state.pitch, head.max_head_look * std::clamp(state.look[1], -1.0f, 1.0f) * 0.3f);

  // The head leans with its offset on the body: its up points from the neck past the offset.
  const math::Vec3 lean = math::normalize(
      math::Vec3{-state.head.offset.x, std::max(head.body_length, 0.01f) * 100.0f, -state.head.offset.z});
  const math::Quat tilt = turn_onto(y_axis, lean);
  out.translation = bodied + along(axes, state.head.offset);
  out.rotation = car * tilt * math::Quat::from_axis_angle(y_axis, -state.yaw * degrees) *
                 math::Quat::from_axis_angle(x_axis, (state.pitch + head.tilt) * degrees) * half_turn;
}

math::Quat slerp(math::Quat a, math::Quat b, float t) noexcept {
  float d = dot4(a, b);
  if (d < 0.0f) {
    b = {-b.x, -b.y, -b.z, -b.w};
    d = -d;
  }
  // For nearly equal rotations the sine below would be too small to divide by, and a straight
  // blend is just as close.
  if (d > 0.9999999f) return nlerp(a, b, t);
  const float x = 1.0f - d;
  float poly = -0.0012624911f;
  // Approximates acos(d) as a polynomial in d times sqrt(1 - d), highest power first. At d = 0
  // only the last coefficient remains, giving a quarter turn.
  for (const float c : {0.00667009f, -0.017088126f, 0.03089188f, -0.050174303f, 0.08897899f, -0.2145988f, 1.5707963f}) {
    poly = poly * d + c;
  }
  const float angle = poly * std::sqrt(std::max(x, 0.0f));
  const float s = std::sin(angle);
  if (!(s > 0.0f)) return nlerp(a, b, t);
  const float wa = std::sin((1.0f - t) * angle) / s;
  const float wb = std::sin(t * angle) / s;
  return normalised({a.x * wa + b.x * wb, a.y * wa + b.y * wb, a.z * wa + b.z * wb, a.w * wa + b.w * wb});
}

void advance(Shot& out, const View& view, RigState& state, const Sample& sample, int steps, const Fov& fov, float dt) {
  // A step count of zero or less still runs one step, which also keeps the division valid.
  const int n = std::max(steps, 1);
  const float step = dt / static_cast<float>(n);
  for (int k = 1; k <= n; ++k) {
    if (const auto* chase = std::get_if<Chase>(&view.rig)) {
      chase_step(*chase, state, sample, out, step);
    } else if (const auto* mounted = std::get_if<Mounted>(&view.rig)) {
      mounted_step(*mounted, state, sample, out, step);
    } else {
      head_shot(out, std::get<Head>(view.rig), state, sample, k, n, step);
    }
    state.time += step;
  }
  // Stored only after the loop, because every sub-step measures its share of the way from the
  // previous frame's anchor.
  if (const auto* head = std::get_if<Head>(&view.rig)) {
    const math::Quat car = rotation_of(sample.pose);
    state.anchor = v3(sample.pose[3]) + along(axes_of(car), v3(head->position));
  }
  state.started = true;
  const float added = view.kind() == Rig::chase ? fov.chase : view.kind() == Rig::mounted ? fov.bonnet : fov.cockpit;
  // The clamp is in degrees, before the conversion to radians.
  out.fov = std::clamp(view.fov() + added, 1.0f, 170.0f) * degrees;
  out.perspective = true;
  out.near_plane = view.near_plane();
}

// Not a pure query: the state moves on by dt, so asking twice for the same sample advances springs
// and shake twice.
Shot shot(const View& view, RigState& state, const Sample& sample, const Fov& fov, float dt) {
  Shot out;
  advance(out, view, state, sample, 1, fov, dt);
  return out;
}

}  // namespace quor_app::camera
