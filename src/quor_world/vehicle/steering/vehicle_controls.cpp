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

Result<void> validate(const Frame& record, float delta) {
  const si::ConstView image = record.image();
  const std::int32_t request = image.get(f::select_gear_request);
  bool ok = vehicle_checks::valid_delta(delta) && image.get(f::wheel_count) == 4 &&
            image.get(f::gear_index) <= reverse && image.get(f::foreign_engine) < 5 &&
            image.get(f::foreign_shift) == 0 && image.get(f::event_count) < 5 &&
            image.get(f::direct_gear_request) <= no_direct_request && request >= -10 && request <= 10 &&
            vehicle_checks::valid_driven_wheels(record.driven_wheels);
  for (const auto cell : si::control_cells) ok = ok && si::finite(image, cell);
  ok = ok && image.get(f::engine_speed_limit) > 0.0f &&
       image.get(f::rear_brake_capacity) + image.get(f::front_brake_capacity) != 0.0f;
  for (std::size_t w = 0; w < 4 && ok; ++w) {
    ok = si::all_finite(image, si::wheel(w, wf::radius), si::wheel(w, wf::base_radius), si::wheel(w, wf::outer_radius));
  }
  ok = ok && si::all_finite(image, f::gear_ratios, f::brake_balance);
  if (!ok) return fail("invalid selected control input");
  return {};
}

bool set(si::ConstView image, si::Field<std::uint32_t> word) { return image.get(word) != 0; }

// The gear the requests of this step select, from `gear`.
Result<std::uint32_t> selected_gear(si::View image, std::uint32_t gear) {
  const bool skip_empty = image.get(f::shift_aggressiveness) > 0.8f;
  auto ratio = [&](std::int64_t g) { return image.get(f::gear_ratios[static_cast<std::size_t>(g)]); };
  std::int64_t selected = gear;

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
  image.set(f::shift_down_request, 0u);
  image.set(f::shift_up_request, 0u);

  const std::uint32_t direct = image.get(f::direct_gear_request);
  if (direct != no_direct_request) {
    selected = direct;
    image.set(f::direct_gear_request, no_direct_request);
  }
  const std::int32_t request = image.get(f::select_gear_request);
  if (request > 0) {
    if (request > static_cast<std::int32_t>(reverse)) return fail(exceeds);
    if (ratio(request) != 0.0f) selected = request;
  } else if (request < 0) {
    selected = reverse;
  }
  image.set(f::select_gear_request, 0);
  return static_cast<std::uint32_t>(selected);
}

// A change into `selected`, which a clumsy driver may miss. Each attempt leaves its outcome in the
// car's event list.
Result<void> change_gear(si::View image, std::uint32_t selected) {
  const std::uint32_t gear = image.get(f::gear_index);
  if (selected == gear) return {};
  const float chance = image.get(f::missed_shift_chance);
  bool missed = false;
  if (chance > 0.5f) {
    damage_random::Generator random(image.get(f::random_state));
    missed = static_cast<float>(random.draw_byte()) < (chance - 0.5f) * 2.0f * 256.0f;
    image.set(f::random_state, random.state());
  }
  vehicle_events::append(image, missed ? shift_missed : shift_made);
  if (missed) return {};

  const float ratio = image.get(f::gear_ratios[selected]);
  if (ratio == 0.0f) return fail("selected gear transition divides by zero");
  if (image.get(f::engine_coupling) == 1 && gear != neutral) {
    image.set(f::engine_speed, image.get(f::engine_speed) * image.get(f::gear_ratios[gear]) / ratio);
  }
  image.set(f::gear_index, selected);
  image.set(f::shift_remaining, image.get(f::shift_time));
  return {};
}

// Requests an up- or down-shift when the forward speed passes the gear's thresholds, which are
// lowered by the tyres' slip ratio; an aggressive driver shifts up one gear's threshold early.
void decide_shift(Frame& record) {
  si::View image = record.image();
  const std::uint32_t gear = image.get(f::gear_index);
  float slip = 1.0f;
  for (const std::uint64_t w : record.driven_wheels) {
    if (image.get(si::wheel(w, wf::mechanics_token)) == 0) continue;
    slip = std::min(slip, image.get(si::wheel(w, wf::outer_radius)) / image.get(si::wheel(w, wf::base_radius)));
  }
  const float v = std::max(dot(image.get(f::velocity), image.get(f::forward_axis)), 1.0f);
  const bool early = image.get(f::shift_aggressiveness) > 0.8f && image.get(f::gear_ratios[gear + 1]) != 0.0f;
  if (v >= slip * image.get(f::upshift_speeds[early ? gear - 1 : gear])) {
    image.set(f::shift_up_request, 1u);
    image.set(f::time_since_shift, 0.0f);
  }
  if (v < slip * image.get(f::downshift_speeds[gear])) {
    image.set(f::shift_down_request, 1u);
    image.set(f::time_since_shift, 0.0f);
  }
}

// The brake torque limit of every wheel for the force frame, with the braking aid's pedal and the
// anti-lock limit.
void brakes(Frame& record, float t) {
  si::View image = record.image();
  si::ScratchView step = record.step();
  const std::uint8_t aid = image.get(f::braking_aid);
  const auto level = driver_aids::graded(aid);
  float pedal = image.get(f::brake_pedal);
  if (level) pedal = std::clamp(pedal * (*level * 0.11111116f + 1.0f), 0.0f, 1.0f);
  // The braking code 1 (or any plain non-zero code) means no braking assistance at all.
  const bool anti_lock = aid == 0 || level.has_value();
  // The handbrake brings the rear brake capacity a second time to each rear wheel.
  const float handbrake = image.get(f::hold_request) != 0 ? image.get(f::rear_brake_capacity) : 0.0f;

  bool held_back = false;
  for (std::size_t w = 0; w < 4; ++w) {
    const float share = image.get(si::wheel(w, wf::front)) == 0 ? handbrake : 0.0f;
    float torque = pedal * (image.get(si::wheel(w, wf::brake_capacity)) + share) * image.get(f::brake_balance[w]) *
                   image.get(f::brake_scale);
    if (anti_lock && image.get(f::detached[w]) == 0) {
      const float most = 0.95f * step.get(sc::grip_limit[w]) * image.get(si::wheel(w, wf::radius));
      if (torque > most) {
        torque = most;
        held_back = true;
      }
    }
    step.set(sc::brake_limit[w], std::max(torque, step.get(sc::traction_excess[w])));
  }
  if (held_back) {
    image.set(f::anti_lock_time, image.get(f::anti_lock_time) + t);
    image.set(f::anti_lock_active, std::uint8_t{1});
  } else {
    image.set(f::anti_lock_time, std::max(image.get(f::anti_lock_time) - t, 0.0f));
    image.set(f::anti_lock_active, std::uint8_t{0});
  }
}

}  // namespace

Result<void> control(Frame& record, const Input& input, float t) {
  si::View image = record.image();
  const bool automatic = image.get(f::automatic_gearbox) != 0;

  // In reverse the automatic gearbox drives with the brake pedal.
  if (automatic && image.get(f::gear_index) == reverse) {
    const float throttle = image.get(f::throttle_pedal);
    image.set(f::throttle_pedal, image.get(f::brake_pedal));
    image.set(f::brake_pedal, throttle);
  }

  if (input.steering) {
    QUOR_TRY(input.steering(record, t));
  } else {
    QUOR_TRY(vehicle_steering::apply(record, input.assisted, t));
  }

  image.set(f::throttle, image.get(f::throttle_pedal));
  image.set(f::starter, image.get(f::ignition_request));
  const bool running = image.get(f::engine_running) != 0;
  if (running) image.set(f::clutch, image.get(f::rest_hold) != 0 ? 0.0f : 1.0f);

  const bool reset = image.get(f::reset) != 0.0f;
  if (reset) {
    image.set(f::ignition_request, std::uint8_t{0});
    image.set(f::clutch, 0.0f);
    image.set(f::throttle_pedal, 0.0f);
    image.set(f::brake_pedal, 1.0f);
    image.set(f::raw_throttle, 0.0f);
    image.set(f::raw_brake, 1.0f);
    image.set(f::gear_index, 1u);
  }

  // The launch aid slips the clutch, cutting the throttle whenever the engine would outrun the wheels.
  if (running && image.get(f::auto_launch) != 0) {
    image.set(f::clutch, 1.0f);
    const float wheels =
        vehicle_force::mean_driven_spin(image, record.driven_wheels) / vehicle_force::effective_ratio(image);
    if (wheels > image.get(f::engine_speed)) {
      image.set(f::throttle, 1.0f);
    } else {
      image.set(f::throttle, 0.0f);
      image.set(f::launch_cut, std::uint8_t{1});
    }
    image.set(f::launch_phase, image.get(f::launch_phase) == 1.0f ? 2.0f : 1.0f);
    if (wheels >= image.get(f::reference_speed)) {
      image.set(f::clutch, 0.0f);
      image.set(f::auto_launch, std::uint8_t{0});
    }
    if (image.get(f::throttle) > 0.5f && image.get(f::engine_speed) < image.get(f::reference_speed) &&
        image.get(f::fuel) > 0.0f) {
      image.set(f::starter, std::uint8_t{1});
    }
  }

  image.set(f::time_since_shift, image.get(f::time_since_shift) + t);
  if (image.get(f::starter_turning) != 0) {
    image.set(f::shift_up_request, 0u);
    image.set(f::shift_down_request, 0u);
    image.set(f::select_gear_request, 0);
  }

  std::uint32_t gear = image.get(f::gear_index);
  if (automatic && gear != neutral && gear != reverse && image.get(f::time_since_shift) > 0.2f) decide_shift(record);

  if (automatic) {
    if (gear == neutral) gear = 1;
    const float speed = image.get(f::speed);
    const float raw_throttle = image.get(f::raw_throttle);
    const float raw_brake = image.get(f::raw_brake);
    if (gear != reverse && speed < 3.0f && raw_brake > raw_throttle + 0.05f && image.get(f::standstill_hold) == 0) {
      gear = reverse;
      image.set(f::gearbox_settled, std::uint8_t{0});
    } else if (gear == reverse && speed < image.get(f::reverse_exit_speed) && raw_throttle > raw_brake + 0.05f) {
      gear = 1;
      image.set(f::gearbox_settled, std::uint8_t{0});
    }
    image.set(f::gear_index, gear);
  }

  QUOR_TRY(const std::uint32_t selected, selected_gear(image, gear));
  QUOR_TRY(change_gear(image, selected));

  brakes(record, t);

  if (reset) {
    image.set(f::starter, std::uint8_t{0});
    image.set(f::launch_cut, std::uint8_t{0});
    image.set(f::gear_index, 1u);
    image.set(f::throttle, 0.0f);
  }
  const float hold = image.get(f::clutch_hold);
  if (hold > 0.0f && running) {
    image.set(f::clutch_hold, std::clamp(hold - t, 0.0f, 999.0f));
    image.set(f::clutch, 1.0f);
  }
  return {};
}

Result<void> apply(Frame& record, const Input& input, const vehicle_propulsion::Roughness& roughness, float delta) {
  Frame work = record;
  QUOR_TRY(apply_in_place(work, input, roughness, delta));
  record = std::move(work);
  return {};
}

Result<void> apply_in_place(Frame& record, const Input& input, const vehicle_propulsion::Roughness& roughness,
                            float delta) {
  QUOR_TRY(validate(record, delta));
  Frame& work = record;
  QUOR_TRY(control(work, input, delta));
  QUOR_TRY(vehicle_propulsion::apply_in_place(work, roughness, delta));
  return {};
}

}  // namespace quor_world::vehicle_controls
