/*
 * Runs one control step on a car's image: it checks the input, applies steering, clutch, launch
 * aid, gear choice and brakes, and then passes the frame to the propulsion step. The parts talk
 * through image fields rather than return values: the automatic gearbox, for example, posts the
 * same shift requests a driver would, and selected_gear() consumes them. The order matters, since
 * later parts read pedals, gear and clutch that earlier ones have rewritten.
 */
#include "quor_world/vehicle/steering/vehicle_controls.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>

#include "quor_base/result.hpp"
#include "quor_world/vehicle/image/damage_random.hpp"
#include "quor_world/vehicle/steering/driver_aids.hpp"
#include "quor_world/vehicle/image/image_fields.hpp"
#include "quor_world/vehicle/image/stage_checks.hpp"
#include "quor_world/vehicle/frame/vehicle_events.hpp"
#include "quor_world/vehicle/steering/vehicle_steering.hpp"

namespace quor_world::vehicle_controls {

namespace {

namespace si = standard_image;
namespace f = standard_image::field;
namespace wf = standard_image::wheel_field;
namespace sc = standard_image::scratch;
using vehicle_force::Frame;

constexpr std::string_view exceeds = "gear selection exceeds supported table";

// Only reads, so a refusal here leaves the record as it was. The bound on gear_index matters most
// to the code below, which indexes the ratio and shift speed tables with it unchecked.
Result<void> validate(const Frame& record, float delta) {
  const si::ConstView image = record.image();
  const std::int32_t request = get(image, f::select_gear_request);
  bool ok = vehicle_checks::valid_delta(delta) && get(image, f::wheel_count) == 4 &&
            get(image, f::gear_index) <= reverse && get(image, f::foreign_engine) < 5 &&
            get(image, f::foreign_shift) == 0 && get(image, f::event_count) < 5 &&
            get(image, f::direct_gear_request) <= no_direct_request && request >= -10 && request <= 10 &&
            vehicle_checks::valid_driven_wheels(record.driven_wheels);
  for (const auto cell : si::control_cells) ok = ok && si::finite(image, cell);
  ok = ok && get(image, f::engine_speed_limit) > 0.0f &&
       get(image, f::rear_brake_capacity) + get(image, f::front_brake_capacity) != 0.0f;
  for (std::size_t w = 0; w < 4 && ok; ++w) {
    ok = si::all_finite(image, si::wheel(w, wf::radius), si::wheel(w, wf::base_radius), si::wheel(w, wf::outer_radius));
  }
  ok = ok && si::all_finite(image, f::gear_ratios, f::brake_balance);
  if (!ok) return fail("invalid selected control input");
  return {};
}

bool set(si::ConstView image, si::Field<std::uint32_t> word) { return get(image, word) != 0; }

// The gear the requests of this step select, from `gear`.
Result<std::uint32_t> selected_gear(si::View image, std::uint32_t gear) {
  // Above 0.8 the single-step shifts pass over gears with a zero ratio; at or below it such a gear
  // can be selected, and change_gear() then refuses it.
  const bool skip_empty = get(image, f::shift_aggressiveness) > 0.8f;
  auto ratio = [&](std::int64_t g) { return get(image, f::gear_ratios[static_cast<std::size_t>(g)]); };
  std::int64_t selected = gear;

  // Later requests win over earlier ones. Down and up together cancel in an ordinary gear, 3 to 2
  // and back to 3; a direct request replaces that result, and a select request can replace the
  // direct one.
  if (set(image, f::shift_down_request)) {
    if (selected == neutral) {
      selected = reverse;
    } else if (selected != reverse) {
      --selected;
      while (skip_empty && ratio(selected) == 0.0f) {
        if (selected == 0) return fail("gear selection underflows supported table");
        --selected;
      }
    }
  }
  // Reverse is the highest index of the table, so stepping up from the gears must stop there,
  // while stepping up from reverse itself leads to neutral.
  if (set(image, f::shift_up_request)) {
    if (selected == reverse) {
      selected = neutral;
    } else {
      ++selected;
      while (selected <= reverse && skip_empty && ratio(selected) == 0.0f) ++selected;
      if (selected > reverse) return fail(exceeds);
    }
  }
  // A request is taken once.
  set(image, f::shift_down_request, 0u);
  set(image, f::shift_up_request, 0u);

  const std::uint32_t direct = get(image, f::direct_gear_request);
  if (direct != no_direct_request) {
    selected = direct;
    set(image, f::direct_gear_request, no_direct_request);
  }
  const std::int32_t request = get(image, f::select_gear_request);
  if (request > 0) {
    if (request > static_cast<std::int32_t>(reverse)) return fail(exceeds);
    // An empty gear is ignored here without an error, and the selection made so far stands.
    if (ratio(request) != 0.0f) selected = request;
  } else if (request < 0) {
    selected = reverse;
  }
  set(image, f::select_gear_request, 0);
  return static_cast<std::uint32_t>(selected);
}

// A change into `selected`, which a clumsy driver may miss. Each attempt leaves its outcome in the
// car's event list.
Result<void> change_gear(si::View image, std::uint32_t selected) {
  const std::uint32_t gear = get(image, f::gear_index);
  if (selected == gear) return {};
  const float chance = get(image, f::missed_shift_chance);
  bool missed = false;
  // A chance of 0.5 or less cannot miss and draws nothing, leaving the random state untouched. At
  // 0.75 the bound is 0.25 * 2 * 256 = 128, so a drawn byte below 128 misses the shift.
  if (chance > 0.5f) {
    damage_random::Generator random(get(image, f::random_state));
    missed = static_cast<float>(random.draw_byte()) < (chance - 0.5f) * 2.0f * 256.0f;
    set(image, f::random_state, random.state());
  }
  vehicle_events::append(image, missed ? shift_missed : shift_made);
  // A missed shift keeps the old gear and starts no shift time, but its event and the advanced
  // random state remain.
  if (missed) return {};

  const float ratio = get(image, f::gear_ratios[selected]);
  if (ratio == 0.0f) return fail("selected gear transition divides by zero");
  // Keeps engine speed times ratio constant across the change: 400 at a ratio of 0.3 becomes 300
  // at 0.4. Neutral is left out as the old gear, having no drive speed to match.
  if (get(image, f::engine_coupling) == 1 && gear != neutral) {
    set(image, f::engine_speed, get(image, f::engine_speed) * get(image, f::gear_ratios[gear]) / ratio);
  }
  set(image, f::gear_index, selected);
  set(image, f::shift_remaining, get(image, f::shift_time));
  return {};
}

// Requests an up- or down-shift when the forward speed passes the gear's thresholds, which are
// lowered by the tyres' slip ratio; an aggressive driver shifts up one gear's threshold early.
void decide_shift(Frame& record) {
  // The gear must be neither neutral nor reverse, which control() ensures, because the neighbours
  // gear - 1 and gear + 1 are used as table indices.
  si::View image = record.image();
  const std::uint32_t gear = get(image, f::gear_index);
  // Starting from 1 means the wheels can lower the thresholds but not raise them. The smallest
  // outer to base radius among the driven wheels counts: at 0.9 a threshold of 20 becomes 18.
  float slip = 1.0f;
  for (const std::uint64_t w : record.driven_wheels) {
    if (get(image, si::wheel(w, wf::mechanics_token)) == 0) continue;
    slip = std::min(slip, get(image, si::wheel(w, wf::outer_radius)) / get(image, si::wheel(w, wf::base_radius)));
  }
  // A car standing or rolling backwards counts as moving forward at 1.
  const float v = std::max(dot(get(image, f::velocity), get(image, f::forward_axis)), 1.0f);
  const bool early = get(image, f::shift_aggressiveness) > 0.8f && get(image, f::gear_ratios[gear + 1]) != 0.0f;
  if (v >= slip * get(image, f::upshift_speeds[early ? gear - 1 : gear])) {
    set(image, f::shift_up_request, 1u);
    set(image, f::time_since_shift, 0.0f);
  }
  if (v < slip * get(image, f::downshift_speeds[gear])) {
    set(image, f::shift_down_request, 1u);
    set(image, f::time_since_shift, 0.0f);
  }
}

// The brake torque limit of every wheel for the force frame, with the braking aid's pedal and the
// anti-lock limit.
void brakes(Frame& record, float t) {
  si::View image = record.image();
  si::ScratchView step = record.step();
  const std::uint8_t aid = get(image, f::braking_aid);
  const auto level = driver_aids::graded(aid);
  float pedal = get(image, f::brake_pedal);
  // A level of 3 raises the pedal by a third, from 0.6 to 0.8; the clamp stops it at full pedal.
  if (level) pedal = std::clamp(pedal * (*level * 0.11111116f + 1.0f), 0.0f, 1.0f);
  // The braking code 1 (or any plain non-zero code) means no braking assistance at all.
  const bool anti_lock = aid == 0 || level.has_value();
  // The handbrake brings the rear brake capacity a second time to each rear wheel.
  const float handbrake = get(image, f::hold_request) != 0 ? get(image, f::rear_brake_capacity) : 0.0f;

  bool held_back = false;
  // The anti-lock cap applies to the braking torque alone. The traction excess is taken as a lower
  // bound afterwards, so the stored limit can be higher than the cap.
  for (std::size_t w = 0; w < 4; ++w) {
    const float share = get(image, si::wheel(w, wf::front)) == 0 ? handbrake : 0.0f;
    float torque = pedal * (get(image, si::wheel(w, wf::brake_capacity)) + share) * get(image, f::brake_balance[w]) *
                   get(image, f::brake_scale);
    if (anti_lock && get(image, f::detached[w]) == 0) {
      // The torque that uses 95% of the wheel's grip: a grip of 4000 at radius 0.3 allows 1140.
      const float most = 0.95f * get(step, sc::grip_limit[w]) * get(image, si::wheel(w, wf::radius));
      if (torque > most) {
        torque = most;
        held_back = true;
      }
    }
    set(step, sc::brake_limit[w], std::max(torque, get(step, sc::traction_excess[w])));
  }
  // One held wheel is enough to make the time grow; otherwise it runs back down to zero.
  if (held_back) {
    set(image, f::anti_lock_time, get(image, f::anti_lock_time) + t);
    set(image, f::anti_lock_active, std::uint8_t{1});
  } else {
    set(image, f::anti_lock_time, std::max(get(image, f::anti_lock_time) - t, 0.0f));
    set(image, f::anti_lock_active, std::uint8_t{0});
  }
}

}  // namespace

Result<void> control(Frame& record, const Input& input, float t) {
  si::View image = record.image();
  const bool automatic = get(image, f::automatic_gearbox) != 0;

  // In reverse the automatic gearbox drives with the brake pedal.
  if (automatic && get(image, f::gear_index) == reverse) {
    // The swap is stored in the image, so the pedals must be written afresh before the next step
    // or they would swap back. The raw pedal values stay unswapped, and the direction choice below
    // relies on that.
    const float throttle = get(image, f::throttle_pedal);
    set(image, f::throttle_pedal, get(image, f::brake_pedal));
    set(image, f::brake_pedal, throttle);
  }

  // A supplied steering function replaces the built-in steering entirely, and input.assisted is
  // then not used here.
  if (input.steering) {
    QUOR_TRY(input.steering(record, t));
  } else {
    QUOR_TRY(vehicle_steering::apply(record, input.assisted, t));
  }

  set(image, f::throttle, get(image, f::throttle_pedal));
  set(image, f::starter, get(image, f::ignition_request));
  const bool running = get(image, f::engine_running) != 0;
  if (running) set(image, f::clutch, get(image, f::rest_hold) != 0 ? 0.0f : 1.0f);

  const bool reset = get(image, f::reset) != 0.0f;
  // The throttle was copied from the pedal above and the gear can still change below, so this
  // block alone is not enough; a second one after the brakes settles both. The full brake pedal
  // set here is what brakes() then uses.
  if (reset) {
    set(image, f::ignition_request, std::uint8_t{0});
    set(image, f::clutch, 0.0f);
    set(image, f::throttle_pedal, 0.0f);
    set(image, f::brake_pedal, 1.0f);
    set(image, f::raw_throttle, 0.0f);
    set(image, f::raw_brake, 1.0f);
    set(image, f::gear_index, 1u);
  }

  // The launch aid slips the clutch, cutting the throttle whenever the engine would outrun the wheels.
  if (running && get(image, f::auto_launch) != 0) {
    set(image, f::clutch, 1.0f);
    // The engine speed that would match the driven wheels: a mean spin of 60 at a ratio of 0.2
    // gives 300.
    const float wheels =
        vehicle_force::mean_driven_spin(image, record.driven_wheels) / vehicle_force::effective_ratio(image);
    if (wheels > get(image, f::engine_speed)) {
      set(image, f::throttle, 1.0f);
    } else {
      set(image, f::throttle, 0.0f);
      set(image, f::launch_cut, std::uint8_t{1});
    }
    set(image, f::launch_phase, get(image, f::launch_phase) == 1.0f ? 2.0f : 1.0f);
    // The aid ends itself once the wheels match the reference speed, and auto_launch must be set
    // again for another launch.
    if (wheels >= get(image, f::reference_speed)) {
      set(image, f::clutch, 0.0f);
      set(image, f::auto_launch, std::uint8_t{0});
    }
    // This reads the throttle the aid has just chosen, not the driver's pedal.
    if (get(image, f::throttle) > 0.5f && get(image, f::engine_speed) < get(image, f::reference_speed) &&
        get(image, f::fuel) > 0.0f) {
      set(image, f::starter, std::uint8_t{1});
    }
  }

  set(image, f::time_since_shift, get(image, f::time_since_shift) + t);
  // A direct gear request is not dropped here and is still served below.
  if (get(image, f::starter_turning) != 0) {
    set(image, f::shift_up_request, 0u);
    set(image, f::shift_down_request, 0u);
    set(image, f::select_gear_request, 0);
  }

  std::uint32_t gear = get(image, f::gear_index);
  // decide_shift() zeroes the timer when it posts a request, so its requests are more than 0.2
  // apart and one shift cannot set off the next at once.
  if (automatic && gear != neutral && gear != reverse && get(image, f::time_since_shift) > 0.2f) decide_shift(record);

  if (automatic) {
    // The automatic gearbox writes its moves out of neutral and between forward and reverse
    // straight into gear_index. They bypass change_gear(), so they cannot be missed and leave no
    // event or shift time.
    if (gear == neutral) gear = 1;
    const float speed = get(image, f::speed);
    const float raw_throttle = get(image, f::raw_throttle);
    const float raw_brake = get(image, f::raw_brake);
    // The margin of 0.05 keeps nearly equal pedals from flipping the direction: a brake of 0.3
    // against a throttle of 0.2 selects reverse, 0.24 does not.
    if (gear != reverse && speed < 3.0f && raw_brake > raw_throttle + 0.05f && get(image, f::standstill_hold) == 0) {
      gear = reverse;
      set(image, f::gearbox_settled, std::uint8_t{0});
    } else if (gear == reverse && speed < get(image, f::reverse_exit_speed) && raw_throttle > raw_brake + 0.05f) {
      gear = 1;
      set(image, f::gearbox_settled, std::uint8_t{0});
    }
    set(image, f::gear_index, gear);
  }

  QUOR_TRY(const std::uint32_t selected, selected_gear(image, gear));
  QUOR_TRY(change_gear(image, selected));

  brakes(record, t);

  // Under a reset the raw brake is full, so a slow automatic car may just have been put into
  // reverse; first gear is restored here.
  if (reset) {
    set(image, f::starter, std::uint8_t{0});
    set(image, f::launch_cut, std::uint8_t{0});
    set(image, f::gear_index, 1u);
    set(image, f::throttle, 0.0f);
  }
  // Comes last so that the hold overrides the clutch set by the launch aid or the reset. A hold of
  // 0.05 with a step of 0.02 leaves 0.03.
  const float hold = get(image, f::clutch_hold);
  if (hold > 0.0f && running) {
    set(image, f::clutch_hold, std::clamp(hold - t, 0.0f, 999.0f));
    set(image, f::clutch, 1.0f);
  }
  return {};
}

Result<void> apply(Frame& record, const Input& input, const vehicle_propulsion::Roughness& roughness, float delta) {
  // The step runs on a separate frame that is moved into the record only on success, so a refusal
  // returns before the record is assigned.
  Frame work = record;
  QUOR_TRY(apply_in_place(work, input, roughness, delta));
  record = std::move(work);
  return {};
}

// Skips the working frame of apply(). After validation a refusal can leave the record partly
// updated, so the caller must be ready to discard it.
Result<void> apply_in_place(Frame& record, const Input& input, const vehicle_propulsion::Roughness& roughness,
                            float delta) {
  QUOR_TRY(validate(record, delta));
  Frame& work = record;
  QUOR_TRY(control(work, input, delta));
  QUOR_TRY(vehicle_propulsion::apply_in_place(work, roughness, delta));
  return {};
}

}  // namespace quor_world::vehicle_controls
