/*
 * Finishes a vehicle step on the image's own cells: the inputs are checked, then speed, engine,
 * reset, camber, upright push, hold timer and brake heat are worked out in that order. The order
 * matters, since the idle keeper reads the engine speed left by the shift floor, the brakes use
 * the fresh speed, and the engine-off test comes last to override what raised the engine. The idle
 * speed cell carries the engine speed from one call to the next. One entry point works on a copy
 * and the other directly on the caller's cells.
 */
#include "quor_world/vehicle/force/vehicle_post_force.hpp"

#include <algorithm>
#include <cmath>

#include "quor_base/result.hpp"
#include "quor_world/vehicle/image/estimates.hpp"
#include "quor_world/vehicle/image/image_fields.hpp"
#include "quor_world/vehicle/image/stage_checks.hpp"
#include "quor_world/vehicle/force/vehicle_handling.hpp"

namespace quor_world::vehicle_post_force {

namespace {

namespace si = standard_image;
namespace f = si::field;
namespace wf = si::wheel_field;

float clamp01(float x) { return std::clamp(x, 0.0f, 1.0f); }
// Zero counts as positive, so the result is never 0.
float sign(float x) { return x < 0.0f ? -1.0f : 1.0f; }

// The idle keeper's start condition value is the ratio cell of gear 2.
inline constexpr si::Field<float> start_value = f::gear_ratios[2];

// Runs before anything is written, so a non-finite input is refused with the cells untouched.
bool valid_scalars(si::ConstView image) {
  if (!si::all_finite(image, f::velocity, f::angular_velocity, f::lateral_axis, f::up_axis, f::forward_axis,
                      f::reference_speed, f::engine_speed, start_value, f::engine_speed_limit, f::throttle,
                      f::time_since_shift, f::idle_engine_speed, f::fuel, f::reset, f::inverse_mass,
                      f::throttle_pedal, f::brake_pedal, f::brake_hold_time)) {
    return false;
  }
  for (std::size_t i = 0; i < 4; ++i) {
    if (!si::all_finite(image, si::wheel(i, wf::rest_position), si::wheel(i, wf::travel), si::wheel(i, wf::load),
                        si::wheel(i, wf::brake_temperature), si::wheel(i, wf::spin_speed))) {
      return false;
    }
  }
  return true;
}

// The engine-off cell holds the handling's event word as its bits. Its notifications byte is a
// setting of the handling, on for every car that reports its damage, not an event: read as a
// whole the flag would stop every such engine at once. What else it holds stops the engine.
bool engine_off(si::ConstView image) {
  // The cell is tested as bits, not as a number. With 0x00010000 the mask leaves 0 and the engine
  // runs on; with 0x000100FF it leaves 0xFF and the engine stops.
  return (bits(get(image, f::engine_off)) & ~vehicle_handling::notifications_byte) != 0;
}

}  // namespace

// Picks a target speed and lifts the engine to it, never lowering it. With a reference of 100 and
// an engine at 96, past the 95 threshold, the target is 101. At 90 with a non-zero start cell the
// target comes from the starter: the last stored idle speed plus t × 95, or 0 with the starter
// off, which leaves the engine as it is.
void idle(si::View cells, float t) {
  const float r = get(cells, f::reference_speed);
  const float e = 0.95f * r;
  const float start = get(cells, start_value);
  const float m = get(cells, f::engine_speed);
  float target;
  if (start == 0.0f || m >= e) {
    target = 1.01f * r;
    const float b = start != 0.0f ? 0.5f * get(cells, f::engine_speed_limit) : 1.5f * r;
    const float throttle = get(cells, f::throttle);
    // Above half throttle the target may climb towards b. With t = 0.016, b = 300 and m = 100,
    // full throttle gives the stored idle speed plus 0.016 × 200 × 2 = 6.4, and a throttle of 0.75
    // gives half that gain. The max keeps the target from falling below 1.01 of the reference.
    if (get(cells, f::gear_index) == 1 && m < b && throttle > 0.5f) {
      target = std::max(target, get(cells, f::idle_engine_speed) +
                                    t * (b - m) * 2.0f * std::min((throttle - 0.5f) * 2.0f, 1.0f));
    }
  } else {
    target = get(cells, f::starter) != 0 ? get(cells, f::idle_engine_speed) + t * e : 0.0f;
  }
  if (get(cells, f::fuel) > 0.0f && get(cells, f::reset) == 0.0f && m < target) set(cells, f::engine_speed, target);
}

Result<void> apply(si::Prefix& prefix, std::uint32_t axles, float t) {
  // The camber and final checks can fail after cells have been written, so the work is done on a
  // copy and a failure returns before it is copied back.
  si::Prefix work = prefix;
  QUOR_TRY(apply_in_place(work, axles, t));
  prefix = work;
  return {};
}

Result<void> apply_in_place(si::PrefixWords prefix, std::uint32_t axles, float t) {
  const si::ConstView in(prefix);
  if (!vehicle_checks::valid_delta(t) || get(in, f::wheel_count) != 4) return fail("invalid post-force delta");
  if (!valid_scalars(in)) return fail("invalid post-force scalar");

  const si::PrefixWords work = prefix;
  const si::View image(work);

  const float squared = length_squared(get(image, f::velocity));
  // Finite components can still overflow when squared, from about 1.8e19 upwards.
  if (!finite(squared)) return fail("invalid post-force speed");
  const float s = estimates::length(squared);
  set(image, f::speed, s);

  const bool running = get(image, f::engine_running) != 0;
  const float reference = get(image, f::reference_speed);
  // Shortly after a shift the engine is held at 1.01 of the reference before idle runs. With a
  // reference of 100, an engine at 60 goes to 101; idle alone, with the starter off and a non-zero
  // start cell, would leave it at 60.
  if (get(image, f::time_since_shift) < 0.25f && get(image, f::starter_turning) == 0 && running &&
      get(image, f::fuel) > 0.0f) {
    set(image, f::engine_speed, std::max(get(image, f::engine_speed), 1.01f * reference));
  }
  // Must run before the idle speed cell is overwritten below, because it climbs from the value the
  // previous call stored there.
  if (running) idle(image, t);
  set(image, f::idle_engine_speed, get(image, f::engine_speed));

  if (get(image, f::reset) != 0.0f) {
    for (std::size_t i = 0; i < 4; ++i) {
      for (const auto cell : {wf::smoothed_lateral, wf::limited_lateral, wf::limited_longitudinal, wf::grip_excess,
                              wf::smoothed_longitudinal}) {
        set(image, si::wheel(i, cell), 0.0f);
      }
    }
    // Idle does not lift the engine during a reset, so a speed under the reference is dropped to
    // zero here.
    if (get(image, f::engine_speed) < reference) set(image, f::engine_speed, 0.0f);
  }

  for (const std::size_t a : {std::size_t{0}, std::size_t{2}}) {
    // An axle that is not flagged keeps its earlier camber.
    if ((axles & (a == 0 ? front_axle : rear_axle)) == 0) continue;
    const std::size_t b = a + 1;
    const float rise = get(image, si::wheel(a, wf::travel)) - get(image, si::wheel(b, wf::travel));
    const float span = get(image, si::wheel(a, wf::rest_position)).x - get(image, si::wheel(b, wf::rest_position)).x;
    const float quotient = rise / span;
    // Equal x positions make the span zero and the quotient infinite or NaN, which is refused
    // here. Otherwise a rise of 0.1 over a span of 1.5 gives about 0.067 radians, applied with
    // opposite signs to the two wheels.
    if (!finite(quotient)) return fail("invalid camber span");
    const float angle = std::atan(quotient);
    set(image, si::wheel(a, wf::camber), -angle);
    set(image, si::wheel(b, wf::camber), angle);
  }

  if (get(image, f::upright_assist) != 0) {
    const Vec4 side = get(image, f::lateral_axis);
    const Vec4 forward = get(image, f::forward_axis);
    Vec4 w = get(image, f::angular_velocity);
    // Rolled far over and rolling further: turn back about the forward axis. A turn of +w about
    // the forward axis raises the side axis (the pose's right-handed rotation), so the car tips
    // further while the side axis's height and that turn share their sign.
    const float roll = side.y;
    if (std::fabs(roll) > 0.5f && roll * dot(w, forward) > 0.0f) {
      // The push fades in from a height of 0.5, which is 30° for a unit axis, to full strength at
      // about 0.643. At 0.6, g is about 0.7, so a step of 0.016 takes about 0.11 off the turn
      // about the forward axis. At full strength the whole angular velocity is dropped first, not
      // just its roll part.
      const float g = clamp01((std::fabs(roll) - 0.5f) * 6.9930067f);
      w = (g >= 1.0f ? Vec4{} : w) - forward * (t * sign(roll) * g * 10.0f);
      w.w = 0.0f;
    }
    // Pitched far over: the same about the side axis, where a turn of +w lowers the forward axis.
    const float pitch = forward.y;
    // This test sees the angular velocity as the roll correction left it.
    if (std::fabs(pitch) > 0.5f && pitch * dot(w, side) < 0.0f) {
      const float g = clamp01((std::fabs(pitch) - 0.5f) * 6.9930067f);
      w = (g >= 1.0f ? Vec4{} : w) + side * (t * sign(pitch) * g * 10.0f);
      w.w = 0.0f;
    }
    set(image, f::angular_velocity, w);
  }

  // The time counts unbroken holding: one call that misses any of the three conditions puts it
  // back to 0.
  const bool holding = get(image, f::throttle_pedal) < 0.1f && get(image, f::braking_aid) != 0 &&
                       get(image, f::brake_pedal) > 0.9f;
  set(image, f::brake_hold_time, holding ? get(image, f::brake_hold_time) + t : 0.0f);

  const float inverse_mass = get(image, f::inverse_mass);
  const float brake = get(image, f::brake_pedal);
  for (std::size_t i = 0; i < 4; ++i) {
    const auto cell = si::wheel(i, wf::brake_temperature);
    // The speed factor is 0 up to a speed of 2 and reaches 1 at 4, so a braked car at a standstill
    // cools. An unloaded wheel gives 0 as well.
    const float q = clamp01(get(image, si::wheel(i, wf::load)) * inverse_mass * 0.6795786f) * clamp01((s - 2.0f) * 0.5f) *
                    brake;
    // Each step closes a share of the gap to one of the two temperatures. With t = 0.016 and q =
    // 1, a brake at 293.15 closes 0.0112 of the 630 gap and rises by about 7.1; with q = 0, one at
    // 923.15 falls by about 3.4.
    const float temperature = get(image, cell);
    set(image, cell, q <= 0.0f ? ambient_brake + (temperature - ambient_brake) * (1.0f - 0.333f * t)
                              : hot_brake + (temperature - hot_brake) * (1.0f - 0.7f * t * q));
  }

  // Placed after the shift floor and the idle keeper, so neither can lift a stopped engine again
  // in the same call.
  if (engine_off(image)) set(image, f::engine_speed, 0.0f);

  // The copying entry point relies on this check to keep a non-finite result away from its caller.
  bool finite_out = si::all_finite(si::ConstView(image), f::speed, f::engine_speed, f::idle_engine_speed,
                                   f::brake_hold_time, f::angular_velocity);
  for (std::size_t i = 0; finite_out && i < 4; ++i) {
    finite_out = si::all_finite(si::ConstView(image), si::wheel(i, wf::spin_speed), si::wheel(i, wf::brake_temperature),
                                si::wheel(i, wf::camber));
  }
  if (!finite_out) return fail("nonfinite post-force result");
  return {};
}

}  // namespace quor_world::vehicle_post_force
