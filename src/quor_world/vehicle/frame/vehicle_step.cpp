/*
 * Takes one vehicle through a whole step on a record that holds its image, the step's scratch and
 * the equations. The input is checked and the scratch cleared, then the driver, grip, prepared
 * frame, post force and chassis stages run on that same record, and finish steadies, holds or
 * brakes the body. The surfaces are looked up once before the grip and once after it, since the
 * stages on either side need different ones. The first refusal ends the step; apply shields its
 * caller from the half-done record by working on a copy, apply_in_place does not.
 */
#include "quor_world/vehicle/frame/vehicle_step.hpp"

#include <algorithm>
#include <cmath>

#include "quor_base/result.hpp"
#include "quor_world/vehicle/image/estimates.hpp"
#include "quor_world/vehicle/force/force_view.hpp"
#include "quor_world/vehicle/image/image_fields.hpp"
#include "quor_world/vehicle/frame/vehicle_chassis.hpp"
#include "quor_world/vehicle/steering/vehicle_driver_prepare.hpp"
#include "quor_world/vehicle/force/vehicle_grip.hpp"
#include "quor_world/vehicle/force/vehicle_post_force.hpp"
#include "quor_world/vehicle/frame/vehicle_prepared_frame.hpp"

namespace quor_world::vehicle_step {

namespace {

namespace si = standard_image;
namespace f = si::field;
namespace wf = si::wheel_field;
namespace sf = si::suspension_field;
namespace sc = si::scratch;
namespace cf = vehicle_contact_force;

// The grip factor each wheel starts a step with.
inline constexpr float default_grip_factor = 1.0f;
// How fast the suspension's recovery scale returns to 1, per second.
inline constexpr float recovery_rate = 0.25f;

// The four wheels' surfaces from their tokens; a wheel on none gets an entry of kind `none`, and
// a token whose entry has none is refused with `missing`.
Result<Mechanics> resolve(si::ConstView image, cf::Table table, std::string_view missing) {
  Mechanics out{};
  for (std::size_t i = 0; i < 4; ++i) {
    const std::uint32_t token = get(image, si::wheel(i, wf::mechanics_token));
    // Token 0 means no surface, so the wheel keeps its default entry and is not looked up.
    if (token == 0) continue;
    QUOR_TRY(out[i], cf::apply(token, table));
    if (out[i].kind == cf::none) return fail(missing);
  }
  return out;
}

// One byte for each wheel, wheel 0 lowest: kinds 1, 2, 0 and 3 give 0x03000201. A wheel without a
// token leaves its byte 0, which reads the same as a surface of kind 0.
std::uint32_t packed_kinds(si::ConstView image, const Mechanics& mechanics) {
  std::uint32_t packed = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    if (get(image, si::wheel(i, wf::mechanics_token)) == 0) continue;
    packed |= std::uint32_t{mechanics[i].kind} << (8 * i);
  }
  return packed;
}

vehicle_prepared_frame::Materials materials(const Mechanics& mechanics) {
  vehicle_prepared_frame::Materials out{};
  for (std::size_t i = 0; i < 4; ++i) {
    const cf::Entry& e = mechanics[i];
    // The entry stays empty, which tells the prepared frame that the wheel is off any material.
    // The kind can stand in for the token here because resolve refuses a token whose entry is
    // `none`.
    if (e.kind == cf::none) continue;
    out[i] = vehicle_prepared_frame::Material{e.roughness, e.kind, e.drag_low_speed, e.drag_high_speed, e.drag_gain};
  }
  return out;
}

// Whether the car may hold its place in this step. A request counts at any speed; otherwise the
// car must be slower than 0.5 and have both pedals at exactly 0 or gear index 0. At 0.3 with the
// brake pressed, gear index 1 gives false and 0 gives true. This is only a permission: finish adds
// its own tests of speed, time and spin.
bool rest_hold(si::ConstView image) {
  if (get(image, f::hold_request) != 0) return true;
  const bool idle = get(image, f::throttle_pedal) == 0.0f && get(image, f::brake_pedal) == 0.0f;
  return get(image, f::speed) < 0.5f && (idle || get(image, f::gear_index) == 0);
}

void clear(Record& record) {
  // The first scratch word outlives the step, so it is put back after the fill. The grip factors
  // must come after the fill too, or they would be 0 instead of 1.
  const std::uint32_t kept = record.scratch[0];
  record.scratch.fill(0);
  record.scratch[0] = kept;
  const si::ScratchView step = record.step();
  for (std::size_t i = 0; i < 4; ++i) set(step, sc::grip_factor[i], default_grip_factor);
  record.equations = {};
}

// Source pointers and table indices of another owner's contacts; this model keeps none. The
// suspension set-up's wheel links sit in the first of each record's two words: the loader checks
// and clears them before the car's first step.
bool owns_contacts(si::ConstView image) {
  for (std::size_t i = 0; i < 4; ++i) {
    if (get(image, si::suspension(i, sf::wheel_link)) != 0 || get(image, si::suspension(i, sf::source_table)) != 0) {
      return false;
    }
  }
  return get(image, f::suspension_source) == 0 && get(image, f::source_indices[0]) == 0 &&
         get(image, f::source_indices[1]) == 0;
}

}  // namespace

Result<Vec4> v(const si::Prefix& prefix, std::uint32_t offset) {
  const auto value = si::load<Vec4>(si::ConstView(prefix), offset);
  if (!value) return fail("invalid outer vector offset");
  return *value;
}

Result<void> store(si::Prefix& prefix, std::uint32_t offset, const Vec4& value) {
  // The inner call passes a View and so reaches the image's own store, not this function again.
  if (!store(si::View(prefix), offset, value)) return fail("invalid outer vector offset");
  return {};
}

Result<void> validate(si::ConstPrefixWords prefix, float delta) {
  const si::ConstView image(prefix);
  // Written as negated comparisons so that a NaN fails them. A delta of 0 is allowed and takes a
  // short way through the step.
  if (!finite(delta) || !(delta >= 0.0f) || !(delta <= max_delta) ||
      !si::all_finite(image, f::rest_hold_timer, f::throttle_pedal, f::brake_pedal, f::ground_braking, f::angle_span,
                      f::stabiliser_gain, f::stabiliser_damping, f::stabiliser_ramp, f::speed, f::velocity,
                      f::angular_velocity, f::lateral_axis, f::up_axis, f::forward_axis, f::position)) {
    return fail("invalid outer vehicle step");
  }
  // finish divides by the width of the angle span, so equal ends are refused, but only when a
  // positive gain or damping can bring it to that division.
  if (std::max(get(image, f::stabiliser_gain), get(image, f::stabiliser_damping)) > 0.0f &&
      get(image, f::angle_span[0]) == get(image, f::angle_span[1])) {
    return fail("invalid outer angle span");
  }
  return {};
}

// The last part of the step, in a fixed order: the stabiliser turns the spin, the rest hold may
// then pin the car, and braking acts on the velocity that is left. Timer, velocity, spin and
// position are worked out in locals and stored only after the final check. The anchor is the
// position from before the step.
Result<void> finish(si::PrefixWords prefix, const Vec4& anchor, float delta) {
  const si::View image(prefix);
  const Vec4 side = get(image, f::lateral_axis);
  const Vec4 up = get(image, f::up_axis);
  Vec4 velocity = get(image, f::velocity);
  Vec4 spin = get(image, f::angular_velocity);
  const float speed_measure = get(image, f::speed);

  // Two separate counts: wheels with a surface token weigh the stabiliser, wheels with the ground
  // flag weigh the braking.
  std::size_t on_material = 0;
  std::size_t grounded = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    if (get(image, si::wheel(i, wf::mechanics_token)) != 0) ++on_material;
    if (get(image, si::wheel(i, wf::ground_flag)) != 0) ++grounded;
  }

  const float gain = get(image, f::stabiliser_gain);
  const float damping = get(image, f::stabiliser_damping);
  if (gain > 0.0f || damping > 0.0f) {
    const float lo = get(image, f::stabiliser_ramp[0]);
    const float hi = get(image, f::stabiliser_ramp[1]);
    // The weight rises from 0 to 1 between the two ramp speeds: with 10 and 30, a speed of 20
    // gives 0.5. If the upper is not above the lower, it becomes a plain switch at the lower one,
    // which avoids dividing by 0.
    const float l = hi - lo > 0.0f ? std::clamp((speed_measure - lo) / (hi - lo), 0.0f, 1.0f)
                                   : (speed_measure > lo ? 1.0f : 0.0f);
    if (l > 0.0f && on_material > 0) {
      const float squared = length_squared(velocity);
      if (!finite(squared) || !(squared > 0.0f)) return fail("invalid outer angle velocity");
      // The sideways share of the velocity, which is the sine of the angle between the car's
      // travel and its forward plane. The length is above 0 here, as the line before made sure.
      const float x = dot(velocity, side) / estimates::length(squared);
      // Beyond 1 the arcsine has no value; the negated form catches a NaN as well.
      if (!(std::fabs(x) <= 1.0f)) return fail("invalid outer angle domain");
      const auto angle = static_cast<float>(std::asin(static_cast<double>(x)));
      const float lower = get(image, f::angle_span[0]);
      const float upper = get(image, f::angle_span[1]);
      // How far the angle has gone into its span, whatever its side: 0.2 in a span of 0.1 to 0.3
      // gives 0.5. At or below the lower end nothing is corrected.
      const float r = std::clamp((std::fabs(angle) - lower) / (upper - lower), 0.0f, 1.0f);
      if (r > 0.0f) {
        const float w = l * static_cast<float>(on_material) * 0.25f;
        const float s = angle < 0.0f ? -1.0f : 1.0f;
        // The gain turns the car toward the side it slides to, and the damping works against the
        // turning it already has about the up axis. Both shrink with the speed weight, the angle
        // and the wheels on a surface: two wheels at full speed weight give w = 0.5.
        const float yaw = delta * (s * gain * w * r - damping * w * r * dot(up, spin));
        spin = spin + up * yaw;
      }
    }
  }

  const float speed_squared = length_squared(velocity);
  if (!finite(speed_squared)) return fail("invalid outer motion magnitude");
  const float speed = estimates::length(speed_squared);
  float timer = get(image, f::rest_hold_timer);
  Vec4 position = get(image, f::position);
  // The hold has to wait for a standstill. Above 5 the timer is filled up to 2 seconds, between
  // 0.1 and 5 it keeps its value, and below 0.1 it runs down. The step that brings it to 0 does
  // not hold yet; that needs a later one, so with steps of 0.016 a full timer takes about 125
  // steps first.
  if (speed >= 0.1f) {
    if (timer < 2.0f && speed > 5.0f) timer = 2.0f;
  } else if (timer > 0.0f) {
    timer = std::max(timer - delta, 0.0f);
  } else {
    const float spin_squared = length_squared(spin);
    if (!finite(spin_squared)) return fail("invalid outer motion magnitude");
    // A car that still turns, or was not permitted to rest at the start of the step, is left free.
    if (estimates::length(spin_squared) < 0.1f && get(image, f::rest_hold) != 0) {
      // At rest the car holds its place: of its position's move and its velocity only what lies
      // along the up axis is left, and it stops turning about that axis.
      position = anchor + up * dot(up, position - anchor);
      velocity = up * dot(up, velocity);
      spin = spin - up * dot(up, spin);
      for (std::size_t i = 0; i < 4; ++i) {
        // Wheels on a surface stop with the car; one without a surface keeps its spin.
        if (get(image, si::wheel(i, wf::mechanics_token)) != 0) set(image, si::wheel(i, wf::spin_speed), 0.0f);
      }
    }
  }

  const float deceleration = get(image, f::ground_braking);
  // Measured again because the rest hold may have taken most of the velocity away.
  const float moving = estimates::length(length_squared(velocity));
  if (deceleration > 0.0f && moving > 0.0f) {
    // The speed lost in this step, a quarter of the full braking for each grounded wheel. Four
    // wheels, a full pedal, a deceleration of 10 and a step of 0.016 give 0.16, so a car at 8
    // keeps the factor 7.84 / 8 = 0.98.
    const float b = static_cast<float>(grounded) * 0.25f * delta * (get(image, f::brake_pedal) * deceleration);
    const float factor = (moving - b) / moving;
    if (!finite(b) || !finite(factor)) return fail("nonfinite outer braking coefficient");
    // A loss greater than the speed would make the factor negative and send the car backwards, so
    // it stops at 0.
    velocity = velocity * std::max(factor, 0.0f);
  }

  // The axes are not changed here but come from the earlier stages, so they are checked before the
  // step is accepted.
  if (!finite(timer) || !finite(velocity) || !finite(spin) || !finite(position) ||
      !si::all_finite(si::ConstView(image), f::lateral_axis, f::up_axis, f::forward_axis)) {
    return fail("nonfinite outer vehicle output");
  }
  set(image, f::rest_hold_timer, timer);
  set(image, f::velocity, velocity);
  set(image, f::angular_velocity, spin);
  set(image, f::position, position);
  return {};
}

Result<Stepped> apply(const Record& record, wheel_cast::Service& cast, const vehicle_controls::Input& controls,
                      cf::Table table, float delta, float gravity) {
  // The caller's record is only read: a refusal drops the copy with whatever it had become.
  Stepped out{record, {}};
  QUOR_TRY(out.mechanics, apply_in_place(out.record, cast, controls, table, delta, gravity));
  return out;
}

Result<Mechanics> apply_in_place(Record& work, wheel_cast::Service& cast, const vehicle_controls::Input& controls,
                                 cf::Table table, float delta, float gravity) {
  QUOR_TRY(validate(work.words(), delta));
  Mechanics mechanics{};
  const si::View image = work.image();
  // Taken before any stage can move the car, since the rest hold in finish brings it back to this
  // place.
  const Vec4 anchor = get(image, f::position);
  set(image, f::rest_hold, std::uint8_t{rest_hold(image) ? std::uint8_t{1} : std::uint8_t{0}});
  clear(work);

  // With no time to pass the stages are left out, and the prepared frame would refuse such a step.
  // The surfaces are still looked up for the caller, and finish still runs.
  if (delta == 0.0f) {
    QUOR_TRY(mechanics, resolve(image, table, "missing outer wheel mechanics"));
    QUOR_TRY(finish(work.words(), anchor, delta));
    return mechanics;
  }

  // The surfaces the wheels stood on before this step's casts, which the driver stage needs as
  // packed kinds.
  QUOR_TRY(const Mechanics previous, resolve(image, table, "missing previous wheel mechanics"));
  QUOR_TRY(vehicle_driver_prepare::apply_in_place(work, packed_kinds(image, previous), delta, gravity));
  if (!(delta <= max_delta) || !finite(delta)) return fail("invalid contact update delta");
  const float scale = get(image, f::suspension_scale);
  if (!positive(scale)) return fail("invalid suspension recovery scale");

  // Must follow the clearing, which would wipe these vectors from the scratch, and the driver
  // stage, whose changes to the image they are to include.
  QUOR_TRY(const auto vectors, force_view::prepare(force_view::read(image)));
  force_view::write(work.step(), vectors);
  // The scale nears 1 from either side and stops there: with a step of 0.1 it moves by 0.025, so
  // 0.9 becomes 0.925 and 1.01 becomes 1.
  const float step = recovery_rate * delta;
  set(image, f::suspension_scale, scale < 1.0f ? std::min(scale + step, 1.0f) : std::max(scale - step, 1.0f));

  if (!owns_contacts(image)) return fail("unowned source-contact pointer/table index");
  QUOR_TRY(vehicle_grip::apply_in_place(work.words(), work.scratch, cast, table, delta));
  // Looked up again because the grip stage works out the wheels' contacts anew; the prepared frame
  // and the caller get these surfaces, not the previous ones.
  QUOR_TRY(mechanics, resolve(image, table, "missing computed wheel mechanics"));
  QUOR_TRY(vehicle_prepared_frame::apply_in_place(work, controls, materials(mechanics), delta));
  QUOR_TRY(vehicle_post_force::apply_in_place(work.words(), vehicle_post_force::front_axle | vehicle_post_force::rear_axle, delta));
  QUOR_TRY(vehicle_chassis::apply_in_place(work.words(), delta));
  QUOR_TRY(finish(work.words(), anchor, delta));
  return mechanics;
}

}  // namespace quor_world::vehicle_step
