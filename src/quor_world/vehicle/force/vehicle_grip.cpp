/*
 * Works out how much grip each of the four wheels has for the coming forces and leaves it as a
 * limit in the scratch block and as the final grip in the image. The input checks come first, then
 * the suspension runs on the same words, and then each wheel's contact, load and history give a
 * starting grip. That grip passes through a chain of factors for load, aids, speed, throttle, tyre
 * state and launch. The copying entry wraps the in-place one and commits only on success. Landing
 * marks left by the wheels are gathered at the end into a single event.
 */
#include "quor_world/vehicle/force/vehicle_grip.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include "quor_base/result.hpp"
#include "quor_world/vehicle/steering/driver_aids.hpp"
#include "quor_world/vehicle/image/estimates.hpp"
#include "quor_world/vehicle/wheel/grip_history.hpp"
#include "quor_world/vehicle/image/image_fields.hpp"
#include "quor_world/vehicle/suspension/suspension_vehicle.hpp"
#include "quor_world/vehicle/frame/vehicle_events.hpp"
#include "quor_world/vehicle/wheel/wheel_history.hpp"

namespace quor_world::vehicle_grip {

namespace {

namespace si = standard_image;
namespace f = si::field;
namespace wf = si::wheel_field;
namespace sf = si::suspension_field;
namespace sc = si::scratch;
namespace k = si::construction;

// The tyre compound's cell among the construction's half settings.
inline constexpr si::Field<float> compound = k::half_settings[11];
// One speed-table entry per 11.5 m/s.
inline constexpr float speed_step = 0.08695652f;

float clamp01(float x) { return std::clamp(x, 0.0f, 1.0f); }

// Refuses values the arithmetic below cannot take, before anything is written. A full event list
// still passes, since only a count above the capacity is refused.
bool valid_car(si::ConstView image) {
  if (get(image, f::grip_owner) != 0 || get(image, f::event_count) > vehicle_events::capacity ||
      get(image, f::wheel_count) != 4) {
    return false;
  }
  if (!si::all_finite(image, f::speed, f::mass, f::front_load_share, f::load_exponent, f::front_speed_grip,
                      f::rear_speed_grip, f::throttle_pedal, f::brake_pedal, f::brake_hold_time, f::lock_threshold,
                      f::locked_grip_loss, f::wheelspin_span, f::wheelspin_loss, f::rear_grip_loss,
                      f::front_grip_loss, f::throttle, f::throttle_grip_loss, f::slide_loss, f::rear_hold_grip_loss,
                      k::grip_scales, compound, f::flagged_grip_loss, k::wear_rate, f::heat_capacity,
                      f::camber_tolerance, f::time_since_cut, f::launch_loss, f::velocity, f::forward_axis,
                      f::lateral_axis, f::up_axis)) {
    return false;
  }
  // Several bounds protect later steps: a negative speed would index before the speed table, a
  // share of 0 or 1 would give one axle no static load to divide by, and the wheelspin span is
  // itself a divisor.
  const float speed = get(image, f::speed);
  const float tolerance = get(image, f::camber_tolerance);
  const float share = get(image, f::front_load_share);
  const float exponent = get(image, f::load_exponent);
  return speed >= 0.0f && speed <= 1000000.0f && get(image, f::heat_capacity) > 0.0f && get(image, compound) >= 0.0f &&
         tolerance >= 0.0f && tolerance < 1.0f && share > 0.0f && share < 1.0f && get(image, f::wheelspin_span) != 0.0f &&
         exponent >= 0.0f && exponent <= 4.0f;
}

// Checks only that the numbers are finite, not their sign or range. The material tokens are not
// covered here; they are looked up in the table by the caller.
bool valid_wheel(si::ConstView image, std::size_t i) {
  return si::all_finite(image, si::wheel(i, wf::rest_position), si::wheel(i, wf::travel), si::wheel(i, wf::radius),
                        si::wheel(i, wf::grip_scale), si::wheel(i, wf::load_grip_factor),
                        si::wheel(i, wf::interval_lateral), si::wheel(i, wf::interval_longitudinal),
                        si::wheel(i, wf::air_time), si::wheel(i, wf::capped_air_time),
                        si::wheel(i, wf::resolved_normal), si::wheel(i, wf::camber), si::wheel(i, wf::spin_speed),
                        si::wheel(i, wf::drive_share), si::wheel(i, wf::tyre_heat), si::wheel(i, wf::tyre_wear),
                        si::wheel(i, wf::retained_amount), si::wheel(i, wf::load));
}

bool valid_view(si::ConstScratchView step) {
  return si::all_finite(step, sc::contact_velocity, sc::lateral_axis, sc::longitudinal_axis, sc::grip_factor);
}

}  // namespace

// An exponent of 1 leaves the grip as it is, and a smaller one makes extra load pay less. With
// grip 1, load 6000, static load 3000 and exponent 0.8, q is 2 and the result is 2^0.8 / 2, about
// 0.87.
float under_load(float grip, float load, float static_load, float exponent) {
  // The grip follows the load to the power e against the axle's static share. A wheel without
  // load has no grip: q^e / q would be 0 / 0 there.
  const float q = load / static_load;
  if (q == 0.0f) return 0.0f;
  // Written as a negation so that a NaN ratio is caught along with a negative one. Both hand the
  // grip back unchanged instead of reaching the power, which has no real value for a negative base
  // and a fractional exponent.
  if (!(q > 0.0f)) return grip;
  return grip * static_cast<float>(std::pow(static_cast<double>(q), static_cast<double>(exponent))) / q;
}

// Reads one vector at an offset into the scratch block. An offset of 768 or more, or one the load
// itself refuses, gives the same error.
Result<Vec4> vector(const si::Scratch& scratch, std::uint32_t offset) {
  const si::ConstScratchView step(scratch);
  if (offset >= 768) return fail("invalid grip scratch offset");
  const auto v = load<Vec4>(step, offset);
  if (!v) return fail("invalid grip scratch offset");
  return *v;
}

// Works on copies of both blocks, so a failure at any wheel leaves the caller's prefix and scratch
// as they were. The cast service is passed on by reference and is not part of that rollback.
Result<void> apply(si::Prefix& prefix, si::Scratch& scratch, wheel_cast::Service& cast,
                   vehicle_contact_force::Table table, float delta) {
  si::Prefix work = prefix;
  si::Scratch out_scratch = scratch;
  QUOR_TRY(apply_in_place(work, out_scratch, cast, table, delta));
  prefix = work;
  scratch = out_scratch;
  return {};
}

// A failure in the checks leaves the blocks untouched, but one after the suspension has started
// can leave them half updated. Callers that need all or nothing use `apply`.
Result<void> apply_in_place(si::PrefixWords prefix, si::Scratch& scratch, wheel_cast::Service& cast,
                            vehicle_contact_force::Table table, float delta) {
  const si::ConstView in(prefix);
  bool valid = valid_car(in) && valid_view(si::ConstScratchView(scratch));
  for (std::size_t i = 0; valid && i < 4; ++i) valid = valid_wheel(in, i);
  if (!valid) return fail("invalid selected suspension/grip wrapper input");

  // Retained materials are looked up before the suspension runs, so that an unknown one is refused
  // while nothing has changed yet. A token of 0 means there is nothing to look up.
  for (std::size_t i = 0; i < 4; ++i) {
    const std::uint32_t token = get(in, si::wheel(i, wf::retained_token));
    if (token == 0) continue;
    QUOR_TRY(const auto entry, vehicle_contact_force::apply(token, table));
    if (entry.kind == vehicle_contact_force::none) return fail("unknown retained material");
  }

  std::array<float, 4> travel_before{};
  // Has to be saved now: `in` and the later `image` view the same words, so the travel from before
  // the suspension stage could not be read back afterwards.
  for (std::size_t i = 0; i < 4; ++i) travel_before[i] = get(in, si::wheel(i, wf::travel));

  const si::PrefixWords work = prefix;
  si::Scratch& out_scratch = scratch;
  QUOR_TRY(const auto inertia, suspension_vehicle::apply_in_place(work, cast, delta));
  const si::View image(work);
  const si::ScratchView step(out_scratch);
  for (std::size_t k2 = 0; k2 < 3; ++k2) set(step, sc::suspension_inertia[k2], inertia[k2]);
  set(image, f::launch_flag, std::uint8_t{0});

  // The car's values are read after the suspension stage, and once for all wheels, so the four
  // wheels work from the same figures.
  const float v = get(image, f::speed);
  const float mass = get(image, f::mass);
  const float share = get(image, f::front_load_share);
  const float exponent = get(image, f::load_exponent);
  const float throttle_pedal = get(image, f::throttle_pedal);
  const float throttle = get(image, f::throttle);
  const std::uint32_t gear = get(image, f::gear_index);
  // The braking and traction aids may have no graded level. The raw traction code is kept as well,
  // because a nonzero code without a level still counts further down.
  const auto lock_level = driver_aids::graded(get(image, f::braking_aid));
  const std::uint8_t traction_code = get(image, f::traction_aid);
  const auto traction_level = driver_aids::graded(traction_code);
  const Vec4 velocity = get(image, f::velocity);
  const Vec4 forward = get(image, f::forward_axis);
  const Vec4 up = get(image, f::up_axis);
  const Vec4 lateral = get(image, f::lateral_axis);

  for (std::size_t i = 0; i < 4; ++i) {
    const Vec4 rest = get(image, si::wheel(i, wf::rest_position));
    // The axle comes from the sign of the rest position's z, and exactly 0 counts as rear. It
    // picks the static load share and the speed table.
    const bool front_axle = rest.z > 0.0f;
    const float radius = get(image, si::wheel(i, wf::radius));

    if (get(image, f::upper_references[i]) != 0) {
      // Uses the larger of the old and new travel plus half the radius: travels 0.05 and 0.08 with
      // radius 0.3 give 0.23 along the suspension axis. This comes before the detached test, so a
      // detached wheel gets its point too.
      const float h = std::max(travel_before[i], get(image, si::wheel(i, wf::travel))) + 0.5f * radius;
      Vec4 point = get(image, si::suspension(i, sf::axis)) * h + get(image, f::mount_offsets[i]) + rest;
      // Moves the point 0.225 sideways towards the car's middle: x 0.8 becomes 0.575, and -0.8
      // becomes -0.575.
      point.x = point.x > 0.0f ? point.x - 0.225f : point.x + 0.225f;
      set(image, f::upper_reference_points[i], point);
    }

    if (get(image, f::detached[i]) != 0) {
      set(step, sc::grip_limit[i], 0.0f);
      set(image, si::wheel(i, wf::final_grip), 0.0f);
      // Skips the rest of the chain, so the wheel's history, bump gain and slide factor keep their
      // earlier values.
      continue;
    }

    QUOR_TRY(const auto entry, vehicle_contact_force::apply(get(image, si::wheel(i, wf::mechanics_token)), table));
    const float drive_share = get(image, si::wheel(i, wf::drive_share));
    wheel_history::Input h;
    h.velocity = get(step, sc::contact_velocity[i]);
    h.lateral = get(step, sc::lateral_axis[i]);
    h.longitudinal = get(step, sc::longitudinal_axis[i]);
    h.normal = get(image, si::wheel(i, wf::resolved_normal));
    h.entry = entry;
    h.delta = delta;
    h.body_lateral = lateral;
    h.speed = v;
    h.mass = mass;
    h.heat_capacity = get(image, f::heat_capacity);
    h.compound = get(image, compound);
    h.wear_rate = get(image, k::wear_rate);
    h.brake = get(image, f::brake_pedal);
    h.wheelspin_mode = get(image, f::time_since_cut);
    h.camber_tolerance = get(image, f::camber_tolerance);
    h.wear_switch = get(image, f::wear_switch) != 0;
    h.hold_request = get(image, f::hold_request) != 0;
    h.slip_lateral = get(image, si::wheel(i, wf::interval_lateral));
    h.slip_longitudinal = get(image, si::wheel(i, wf::interval_longitudinal));
    h.air_time = get(image, si::wheel(i, wf::air_time));
    h.capped_air_time = get(image, si::wheel(i, wf::capped_air_time));
    h.grip_scale = get(image, si::wheel(i, wf::grip_scale));
    h.spin = get(image, si::wheel(i, wf::spin_speed));
    h.radius = radius;
    h.load = get(image, si::wheel(i, wf::load));
    h.load_grip_factor = get(image, si::wheel(i, wf::load_grip_factor));
    h.drive_share = drive_share;
    h.heat = get(image, si::wheel(i, wf::tyre_heat));
    h.wear = get(image, si::wheel(i, wf::tyre_wear));
    h.retained = get(image, si::wheel(i, wf::retained_amount));
    h.retained_token = get(image, si::wheel(i, wf::retained_token));
    h.front = get(image, si::wheel(i, wf::front)) == 1;
    h.landing = get(image, si::wheel(i, wf::landing)) != 0;
    // Advances the wheel's air time, heat, wear and retained material by `delta`, so a second call
    // in one step would age them twice. The results go back into the image at once; the grip it
    // returns is the start of the chain.
    QUOR_TRY(const auto history, wheel_history::calculate_angled(h, up, get(image, si::wheel(i, wf::camber))));
    set(image, si::wheel(i, wf::air_time), history.air_time);
    set(image, si::wheel(i, wf::capped_air_time), history.capped_air_time);
    set(image, si::wheel(i, wf::tyre_heat), history.heat);
    set(image, si::wheel(i, wf::tyre_wear), history.wear);
    set(image, si::wheel(i, wf::retained_amount), history.retained);
    set(image, si::wheel(i, wf::retained_token), history.retained_token);
    set(image, si::wheel(i, wf::landing), std::uint8_t{history.landing ? std::uint8_t{1} : std::uint8_t{0}});
    // The bump gain serves the suspension's substeps of this step only.
    set(image, si::wheel(i, wf::bump_gain), 0.0f);
    float p = history.grip;

    // Half of the axle's part of the weight. For mass 1200 and a front share of 0.55 this is about
    // 3237 for a front wheel and 2649 for a rear one.
    const float static_load = 0.5f * mass * 9.81f * (front_axle ? share : 1.0f - share);
    p = under_load(p, get(image, si::wheel(i, wf::load)), static_load, exponent);

    if (get(image, f::stability_off) != 0) p = p * (1.0f - (i < 2 ? get(image, f::front_grip_loss) : get(image, f::rear_grip_loss)));

    // A graded level divides the threshold, so 0.5 allows twice the hold time. The hold time
    // belongs to the car, so past it every attached wheel loses grip and is stopped together. The
    // spin is cleared only after the history has used it.
    const float threshold = lock_level ? get(image, f::lock_threshold) / *lock_level : get(image, f::lock_threshold);
    if (get(image, f::brake_hold_time) > threshold) {
      p = p * (1.0f - get(image, f::locked_grip_loss));
      set(image, si::wheel(i, wf::spin_speed), 0.0f);
    }

    if (traction_code != 0 && throttle > 0.9f && drive_share > 0.0f) {
      // At rest y is 1 and there is no loss; between 3 and 6 m/s y is 0 and the loss is largest;
      // beyond 6 a positive span fades it out. The throttle scales it from 0 at 0.9 to full at 1.
      // At 4.5 m/s, full throttle and a loss of 0.3, the grip is multiplied by 0.7, or by 0.85
      // with a level of 0.5.
      const float y = clamp01(v <= 3.0f ? (6.0f - v) / 6.0f : (v - 6.0f) / get(image, f::wheelspin_span));
      const float z = get(image, f::wheelspin_loss) * (1.0f - y) * (throttle - 0.9f) * 9.999998f;
      p = p * (traction_level ? 1.0f - *traction_level * z : 1.0f - z);
    }

    const auto& table_of = front_axle ? f::front_speed_grip : f::rear_speed_grip;
    const float s = v * speed_step;
    const float kf = std::trunc(s);
    float speed_grip;
    // Stopping at 3 keeps the upper neighbour within the five entries. At 17.25 m/s, s is 1.5 and
    // the result lies halfway between entries 1 and 2; from about 46 m/s the last entry holds.
    if (kf <= 3.0f) {
      const auto k2 = static_cast<std::size_t>(kf);
      const float u = s - kf;
      speed_grip = (1.0f - u) * get(image, table_of[k2]) + u * get(image, table_of[k2 + 1]);
    } else {
      speed_grip = get(image, table_of[4]);
    }
    p = p * get(step, sc::grip_factor[i]) * speed_grip;

    float slide = 1.0f;
    if (drive_share > 0.0f) {
      float a = 1.0f;
      const float s2 = length_squared(velocity);
      // A car standing still has no direction to normalise, so a stays 1 and the slide costs
      // nothing.
      if (s2 != 0.0f) {
        const Vec4 direction = velocity * estimates::reciprocal_sqrt(s2);
        // The cosine between travel and heading maps 0.985 to 0 and 1 to 1, so about 10 degrees of
        // drift brings the full loss. At 0.9925, full throttle and a slide loss of 0.2, the slide
        // factor is 0.9. It is stored on its own and not multiplied into this grip.
        a = clamp01((dot(direction, forward) - 0.985f) * 66.66673f);
      }
      slide = static_cast<float>(1.0 - (1.0 - static_cast<double>(a)) * throttle_pedal * get(image, f::slide_loss));
      p = static_cast<float>(p * (1.0 - static_cast<double>(throttle_pedal) * get(image, f::throttle_grip_loss)));
    }
    set(step, sc::slide_factor[i], slide);

    if (get(image, f::rest_hold) != 0 && rest.z < 0.0f) {
      // The loss for rear wheels grows from nothing at 5 m/s to its full value at 15; at 10 half
      // of it applies.
      p = p * (1.0f - clamp01((v - 5.0f) * 0.1f) * get(image, f::rear_hold_grip_loss));
    }

    // Takes the heat, wear and retained amount just computed for this step, not those the step
    // began with.
    grip_history::Input g;
    g.heat = history.heat;
    g.wear = history.wear;
    g.retained = history.retained;
    g.compound = get(image, compound);
    g.scale = get(image, k::grip_scales[1]);
    g.front_loss = get(image, f::flagged_grip_loss[0]);
    g.rear_loss = get(image, f::flagged_grip_loss[1]);
    g.rest_z = rest.z;
    g.heat_switch = get(image, f::heat_switch) != 0;
    g.flagged = get(image, f::damaged[i]) != 0;
    QUOR_TRY(float grip, grip_history::apply(g, p * get(image, k::grip_scales[0])));

    // Gear, throttle and speed are the car's, so every driven wheel that gets here comes to the
    // same launch flag.
    const bool launch = (gear == 1 || (gear == 9 && get(image, f::launch_permit) != 0)) && throttle_pedal > 0.9f;
    if (drive_share != 0.0f) {
      std::uint8_t flag = get(image, f::launch_flag);
      if (launch) {
        const float full = get(image, f::launch_loss[0]);
        const float end = get(image, f::launch_loss[1]);
        if (v < end) {
          flag |= 1u;
          // The whole loss applies up to the first speed and fades to none at the second. With
          // speeds 2 and 10, a car at 6 takes half of it.
          grip = grip * (1.0f - clamp01((end - v) / (end - full)) * get(image, f::launch_loss[2]));
        } else if (gear == 1 && dot(velocity, forward) < 0.0f) {
          flag |= 1u;
        } else {
          flag &= 0xFEu;
        }
      } else {
        flag &= 0xFEu;
      }
      set(image, f::launch_flag, flag);
    }

    // Finite inputs can still overflow in the products, so the results are checked before they are
    // stored. Wheels already done keep their new values.
    if (!finite(grip) || !finite(slide)) return fail("suspension/grip wrapper exceeds finite range");
    set(step, sc::grip_limit[i], grip);
    set(image, si::wheel(i, wf::final_grip), grip);
  }

  bool landed = false;
  for (std::size_t i = 0; i < 4; ++i) landed = landed || get(image, si::wheel(i, wf::landing)) != 0;
  if (landed) {
    // Clearing all the marks and appending once gives one event however many wheels landed. The
    // result of the append is dropped, so it cannot fail the step.
    for (std::size_t i = 0; i < 4; ++i) set(image, si::wheel(i, wf::landing), std::uint8_t{0});
    (void)vehicle_events::append(image, landing_event);
  }

  return {};
}

}  // namespace quor_world::vehicle_grip
