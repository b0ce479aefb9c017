/*
 * Advances a car's engine and wheel spins by one step, then runs the force stage on the result.
 * The engine turns throttle, power curve and drag into a torque, which divided by the gear ratio
 * is the drive torque; the differential splits it between the driven wheels, and traction limits
 * it from both values, so these stages must keep their order. They share the frame's image, which
 * lasts between steps, and its step scratch. Random draws continue from a state kept in the image,
 * so adding or reordering a draw changes every later one.
 */
#include "quor_world/vehicle/driveline/vehicle_propulsion.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "quor_base/text/convert.hpp"
#include "quor_base/result.hpp"
#include "quor_world/vehicle/image/damage_random.hpp"
#include "quor_world/vehicle/steering/driver_aids.hpp"
#include "quor_world/vehicle/image/image_fields.hpp"
#include "quor_world/vehicle/image/stage_checks.hpp"

namespace quor_world::vehicle_propulsion {

namespace {

namespace si = standard_image;
namespace f = standard_image::field;
namespace wf = standard_image::wheel_field;
namespace sc = standard_image::scratch;
using vehicle_force::Frame;

// One curve step is 1675.5161 / 31 of engine speed.
constexpr float curve_step_inverse = 0.018501762f;
constexpr float shake_bound = 0.00375f;
constexpr float phase_period = 3141.5928f;
// Half of angle_period, so that wrapping by whole periods lands in a range symmetric about zero.
constexpr float angle_bound = 314.15927f;
constexpr float angle_period = 628.31854f;

float clamp01(float x) { return std::clamp(x, 0.0f, 1.0f); }

// Into [-half, half] by whole periods. One step is the usual case; a value many periods out
// (a wheel spun up by a huge step) is brought back by the remainder in one go.
float wrap(float x, float half, float period) {
  if (x > half) {
    x -= period;
    // Shifting by half first makes the remainder count from the lower bound. An angle of 1000
    // becomes 371.68 after one period, then 57.52 - 314.16 = -256.64, the same as taking off two
    // periods.
    if (x > half) x = std::fmod(x + half, period) - half;
  } else if (x < -half) {
    x += period;
    if (x < -half) x = half - std::fmod(half - x, period);
  }
  return x;
}

// Writes nothing, so a record refused here is unchanged. The later stages index, divide and loop
// on the strength of these checks.
Result<void> validate(const Frame& record, const Roughness& roughness, float delta) {
  const si::ConstView image = record.image();
  const si::ConstScratchView step = record.step();
  bool ok = get(image, f::traction_mode) <= 2 && get(image, f::gear_index) <= 15 && vehicle_checks::valid_delta(delta) &&
            vehicle_checks::valid_driven_wheels(record.driven_wheels);
  ok = ok && si::all_finite(image, f::clutch, f::boost_power, f::differential_rising, f::differential_steady,
                            f::limited_slip_threshold, f::limited_slip_rate, f::limited_slip_cap, f::velocity,
                            f::up_axis, f::forward_axis, f::engine_inertia, f::engine_speed_limit, f::reference_speed,
                            f::power_curve, f::stall_guard_scale, f::drag_factor, f::throttle, f::stall_guard_draw,
                            f::misfire_timer, f::reverse_power, f::power_scale, f::time_since_cut, f::drag_scale,
                            f::drag_relief, f::power_setup, f::power_damage, f::engine_speed, f::engine_phase,
                            f::shake_offset, f::shake_velocity, f::smoothed_engine_speed, f::second_shake_offset,
                            f::second_shake_velocity, f::power_divisor, f::roughness_lift, f::fuel_weight, f::fuel_load,
                            f::fuel, f::misfire_rate, f::power_multiplier);
  for (std::size_t w = 0; w < 4 && ok; ++w) {
    ok = si::all_finite(image, si::wheel(w, wf::radius), si::wheel(w, wf::spin_speed), si::wheel(w, wf::drive_share),
                        si::wheel(w, wf::grip_excess), si::wheel(w, wf::brake_capacity),
                        si::wheel(w, wf::rotation_angle), si::wheel(w, wf::published_lateral),
                        si::wheel(w, wf::published_longitudinal), si::wheel(w, wf::smoothed_lateral),
                        si::wheel(w, wf::smoothed_longitudinal));
  }
  ok = ok && si::all_finite(step, sc::grip_limit, sc::contact_velocity);
  // These are the divisors of the engine's power formula. The last condition keeps the
  // limited-slip lock at 1 or more: a cap of 0 would allow a lock of 0, by which a faster wheel's
  // weight is then divided.
  ok = ok && get(image, f::fuel_weight) > 0.0f && get(image, f::power_divisor) > 0.0f &&
       std::fabs(get(image, f::engine_phase)) <= 1000000.0f && std::fabs(get(image, f::engine_speed)) <= 1000000.0f &&
       get(image, f::fuel_load) * (get(image, f::fuel) / get(image, f::fuel_weight)) + 1.0f != 0.0f &&
       !(get(image, f::limited_slip_rate) > 0.0f && get(image, f::limited_slip_cap) < 1.0f);
  // An absent entry is a valid state; the differential couples the wheels firmly when a driven
  // wheel has none.
  for (const auto& value : roughness) ok = ok && (!value || finite(*value));
  if (!ok) return fail("invalid post-control propulsion input");
  // Looked up only after the gear index has passed its range check, because the index picks the
  // cell.
  if (!finite(get(image, vehicle_force::ratio_cell(get(image, f::gear_index))))) {
    return fail("invalid propulsion ratio");
  }
  return {};
}

// One engine shake oscillator: a damped spring kicked at random, its offset held inside the bound.
void shake(si::View image, damage_random::Generator& random, si::Field<float> offset_at, si::Field<float> velocity_at,
           float rate, float t) {
  float velocity = (1.0f - 4.0f * t) * get(image, velocity_at) - 9.0f * t * get(image, offset_at);
  // The factor 512 matches the nine-bit draw, so the chance of a kick grows with rate times t and
  // the kicks per second hardly depend on the step length. The second draw happens only when there
  // is a kick.
  if (rate * t * 512.0f >= static_cast<float>(random.draw(0x1FFu))) {
    // A byte of 0 adds -0.15 and one of 255 adds 0.15, so the kicks favour neither side.
    velocity += (static_cast<float>(random.draw(0xFFu)) - 127.5f) * 0.0011764707f;
  }
  // Uses the velocity just updated, not the old one (semi-implicit Euler), which keeps the spring
  // steadier at a given step length.
  float offset = get(image, offset_at) + t * velocity;
  if (offset > shake_bound) {
    offset = shake_bound;
    // The sign comes from the side that was hit, so the velocity points inward whatever it was
    // before, with a fifth of it lost.
    velocity = -0.8f * std::fabs(velocity);
  } else if (offset < -shake_bound) {
    offset = -shake_bound;
    velocity = 0.8f * std::fabs(velocity);
  }
  set(image, offset_at, offset);
  set(image, velocity_at, velocity);
}

}  // namespace

// Interpolates linearly between the 32 samples. A speed of 100 lies at 1.85 steps, so samples of
// 40 and 60 at positions 1 and 2 give about 57. A speed outside the curve, or NaN, gives 0.
float curve53(std::span<const float, 32> curve, float speed) {
  if (!(speed >= 0.0f && speed <= curve_top_speed)) return 0.0f;
  const double x = static_cast<double>(speed) * static_cast<double>(curve_step_inverse);
  // The cap keeps i + 1 inside the array when the position reaches 31; the fraction is then 1 and
  // the last sample is returned.
  const std::size_t i = std::min<std::size_t>(static_cast<std::size_t>(x), 30);
  // A zero lower sample silences its whole interval: between 0 and 100 the halfway value is 0, not
  // 50.
  if (curve[i] == 0.0f) return 0.0f;
  const double low = curve[i];
  const double high = curve[i + 1];
  return quor_base::round_to_f32(low + (high - low) * (x - static_cast<double>(i)));
}

std::array<float, 32> power_curve(si::ConstView image) {
  std::array<float, 32> curve{};
  for (std::size_t k = 0; k < curve.size(); ++k) curve[k] = get(image, f::power_curve[k]);
  return curve;
}

// Returns the engine torque before gearing and updates the shake, misfire, throttle, phase and
// smoothed-speed fields on the way. The generator is a local copy, so its state has to be written
// back at the end or the next step would repeat the same draws.
Result<float> engine(Frame& record, float t) {
  si::View image = record.image();
  damage_random::Generator random(get(image, f::random_state));
  const float m = get(image, f::engine_speed);
  const float reference = get(image, f::reference_speed);

  // Below 99% of the reference speed both oscillators are cleared and take no draws.
  if (m < 0.99f * reference) {
    set(image, f::shake_offset, 0.0f);
    set(image, f::shake_velocity, 0.0f);
    set(image, f::second_shake_offset, 0.0f);
    set(image, f::second_shake_velocity, 0.0f);
  } else {
    shake(image, random, f::shake_offset, f::shake_velocity, 15.0f, t);
    shake(image, random, f::second_shake_offset, f::second_shake_velocity, 25.0f, t);
  }

  float timer = get(image, f::misfire_timer);
  if (timer > 0.0f) timer -= t;
  const float misfire_rate = get(image, f::misfire_rate);
  // A new misfire can start only once the last has run out, and the draw is skipped while one is
  // running or the rate is zero.
  if (timer <= 0.0f && misfire_rate > 0.0f &&
      t * misfire_rate * 2.2f * 1024.0f > static_cast<float>(random.draw(0x3FFu))) {
    // Lasts from 0.02 for a byte of 0 to 0.08 for 255, in the same time unit as t.
    timer = 0.02f + static_cast<float>(random.draw(0xFFu)) * 0.00023529411f;
  }
  set(image, f::misfire_timer, timer);

  // Without the traction aid's full help the throttle reaches further: a graded aid by its level.
  float throttle = get(image, f::throttle);
  const std::uint8_t aid = get(image, f::traction_aid);
  if (const auto level = driver_aids::graded(aid)) {
    throttle = std::min(std::max(0.0f, throttle * (*level * 0.11111116f + 1.0f)), 1.0f);
  } else if (aid != 0) {
    // A throttle of 0.8 becomes 0.889, while 0.95 would pass 1 and is held there.
    throttle = std::min(std::max(0.0f, throttle * 1.1111112f), 1.0f);
  }
  if (m > get(image, f::engine_speed_limit)) {
    throttle = 0.0f;
    set(image, f::time_since_cut, 0.0f);
  } else {
    set(image, f::time_since_cut, get(image, f::time_since_cut) + t);
  }
  // A misfire closes the throttle as the speed limit does but leaves time_since_cut running. The
  // value stored next is the one traction compares with 1 in mode 1.
  if (timer > 0.0f) throttle = 0.0f;
  set(image, f::throttle, throttle);

  const bool reversing =
      dot(get(image, f::velocity), get(image, f::forward_axis)) < 0.0f && get(image, f::gear_index) == 1;
  const float base = reversing ? get(image, f::reverse_power) : curve53(power_curve(image), m);
  float full = base * get(image, f::power_multiplier) * get(image, f::power_setup) * get(image, f::power_scale) *
               get(image, f::power_damage) / get(image, f::power_divisor);
  if (get(image, f::stability_off) != 0) full = full * get(image, f::boost_power);
  // Fuel reduces the power: fuel 50, fuel_weight 100 and fuel_load 0.1 give a divisor of 1.05, so
  // 105 becomes 100.
  full = full / (get(image, f::fuel) / get(image, f::fuel_weight) * get(image, f::fuel_load) + 1.0f);
  if (get(image, f::power_mode) == 2) full = full * 2.0f;

  const float drag_strength =
      5.0f * get(image, f::engine_inertia) *
      (get(image, f::drag_factor) * 3000.0f * get(image, f::drag_relief) * get(image, f::drag_scale));
  // Opposes the rotation, and for a positive speed fades to nothing at the reference speed. With a
  // reference of 100, a speed of 400 gives a term of min(10, 13.3) = 10 and a speed of 100 gives
  // 0.
  auto drag = [&](float speed) {
    const float term =
        speed > 0.0f ? std::min(std::fabs(speed - reference) / 30.0f, speed / 30.0f) : std::fabs(speed) / 30.0f;
    const float d = drag_strength * term;
    return speed > 0.0f ? -d : d;
  };

  float power = 0.0f;
  if (get(image, f::fuel) == 0.0f) {
    // Adding the reference moves the point of no drag from the reference speed down to standstill,
    // so the engine can run down completely.
    power = drag(m + reference);  // out of fuel the engine only drags
  } else {
    const float driven = m < 0.9f * reference ? 0.0f : throttle;
    // The throttle blends full power with drag: at 0.5, a full power of 200 and a drag of -20 give
    // 90. Below 90% of the reference speed only drag is left.
    power = driven * full + (1.0f - driven) * drag(m);
  }

  // The floor of 20 avoids a division by zero and limits the torque near standstill: a power of
  // 2000 at speed 5 gives 100, not 400.
  float torque = power / std::max(std::fabs(m), 20.0f);
  if (m < 1.25f * reference && get(image, f::starter) != 0) {
    torque = std::max(torque, get(image, f::engine_inertia) * get(image, f::stall_guard_scale) *
                                  get(image, f::stall_guard_draw) * 333.33f);
    // The new draw is used from the next step on, as the torque above has already taken the old
    // one.
    if (m < 0.3125f * reference) {
      set(image, f::stall_guard_draw, static_cast<float>(random.draw(0xFFu)) * 1.2f * damage_random::byte_scale + 0.4f);
    }
  }

  float phase = t * m + get(image, f::engine_phase);
  // Besides catching overflow, the bound limits the subtraction loops below to about 640 turns.
  if (!finite(phase) || std::fabs(phase) > 2000000.0f) return fail("engine phase exceeds bound");
  while (phase > phase_period) phase -= phase_period;
  while (phase < -phase_period) phase += phase_period;
  set(image, f::engine_phase, phase);

  const float k = clamp01(3.0f * t);
  set(image, f::smoothed_engine_speed, (1.0f - k) * get(image, f::smoothed_engine_speed) + k * m);
  set(image, f::random_state, random.state());

  if (!finite(torque)) return fail("engine torque exceeds finite range");
  return torque;
}

// Pulls the wheel spins toward each other and stores each wheel's share of the drive torque; a
// wheel that is not driven keeps a share of 0. The basic weights use the spins from before the
// blending, the limited-slip correction those from after it.
Result<void> differential(Frame& record, const Roughness& roughness, float t) {
  si::View image = record.image();
  si::ScratchView step = record.step();
  std::array<float, 4> spin{};
  for (std::size_t w = 0; w < 4; ++w) spin[w] = get(image, si::wheel(w, wf::spin_speed));
  const float mean = (((spin[0] + spin[1]) + spin[2]) + spin[3]) * 0.25f;

  // A closed differential sends more of the drive to the slower wheels.
  const bool open = get(image, f::open_differential) == 0;
  std::array<float, 4> weight{};
  float sum = 0.0f;
  for (const std::uint64_t w : record.driven_wheels) {
    const float share = get(image, si::wheel(w, wf::drive_share));
    // A zero in open_differential selects the plain shares. Otherwise equal shares of 0.5 with
    // spins of 90 and 110 about a mean of 100 weigh 3 and 2.5, which normalise to 0.545 and 0.455.
    weight[w] = open ? share : (spin[w] >= mean ? 5.0f : 6.0f) * share;
    sum += weight[w];
  }
  if (sum == 0.0f || !finite(sum)) return fail("singular differential weights");
  for (const std::uint64_t w : record.driven_wheels) weight[w] = weight[w] / sum;

  const auto parameters = get(image, f::speed_rising) == 0 ? f::differential_steady : f::differential_rising;
  float axle_rate = get(image, parameters[1]);
  float centre = get(image, parameters[2]);
  for (const std::uint64_t w : record.driven_wheels) {
    // One such driven wheel is enough to pull all four spins to the common mean, completely once t
    // reaches 1/60.
    if (!roughness[w]) {
      axle_rate = 60.0f;
      centre = 1.0f;
    }
  }
  // Comes after the loop so that it also overrides the full coupling set there; each axle then
  // evens out only within itself.
  if (get(image, f::rest_hold) != 0) centre = 0.0f;
  const float s = clamp01(t * axle_rate);
  std::array<float, 4> blended{};
  for (std::size_t a = 0; a < 4; a += 2) {
    const float axle_mean = (spin[a] + spin[a + 1]) * 0.5f;
    // A centre of 0 keeps the axle's own mean and 1 takes the mean of all four wheels. With an
    // axle mean of 80, an overall mean of 100 and a centre of 0.25 the target is 85.
    const float target = axle_mean + (mean - axle_mean) * centre;
    blended[a] = blended[a + 1] = target;
    for (std::size_t w = a; w < a + 2; ++w) {
      spin[w] = spin[w] + (target - spin[w]) * s;
      set(image, si::wheel(w, wf::spin_speed), spin[w]);
    }
  }

  const float slip_rate = get(image, f::limited_slip_rate);
  if (slip_rate > 0.0f) {
    for (const std::uint64_t w : record.driven_wheels) {
      const float difference = spin[w] - blended[w];
      // Runs from 1 up to the cap. A rate of 0.1, a threshold of 2, a difference of 7 and a cap of
      // 3 give 1.5, so a weight of 0.6 falls to 0.4 on a faster wheel and rises to 0.9 on a slower
      // one. The weights are not normalised again.
      const float lock =
          1.0f + std::min(slip_rate * std::max(std::fabs(difference) - get(image, f::limited_slip_threshold), 0.0f),
                          get(image, f::limited_slip_cap) - 1.0f);
      weight[w] = clamp01(difference > 0.0f ? weight[w] / lock : weight[w] * lock);
    }
  }
  for (std::size_t w = 0; w < 4; ++w) set(step, sc::drive_split[w], weight[w]);
  return {};
}

// Needs the drive torque and split already stored in the step. The outputs are first set to values
// that limit nothing, so the early return leaves no trace of the previous step.
void traction(Frame& record) {
  si::View image = record.image();
  si::ScratchView step = record.step();
  set(step, sc::traction_bound, std::numeric_limits<float>::max());
  for (std::size_t w = 0; w < 4; ++w) set(step, sc::traction_excess[w], 0.0f);
  set(image, f::traction_active, std::uint8_t{0});

  const std::uint32_t mode = get(image, f::traction_mode);
  const float drive = get(step, sc::drive_torque);
  if (!((mode == 1 && get(image, f::throttle) != 1.0f) || mode == 2) || !(drive > 0.0f) ||
      get(image, f::gear_index) == 0) {
    return;
  }
  std::array<float, 4> allowance{};
  float scale = 1.0f;
  for (const std::uint64_t w : record.driven_wheels) {
    const float share = get(step, sc::drive_split[w]);
    if (!(share > 0.0f)) continue;
    // The grip limit times the radius is the torque the tyre can carry, less a 1% margin. A driven
    // wheel already past its grip gets 0, which brings the scale, and with it the whole drive
    // bound, to 0.
    allowance[w] = get(image, si::wheel(w, wf::grip_excess)) <= 0.0f
                       ? 0.99f * get(step, sc::grip_limit[w]) * get(image, si::wheel(w, wf::radius))
                       : 0.0f;
    // The wheel with the least room decides for all: a drive of 1000 with a share of 0.5 and an
    // allowance of 400 gives a scale of 0.8 and a bound of 800.
    scale = std::min(scale, allowance[w] / (drive * share));
  }
  const float bounded = scale < 1.0f ? drive * scale : drive;
  if (scale < 1.0f) set(step, sc::traction_bound, bounded);
  for (const std::uint64_t w : record.driven_wheels) {
    const float share = get(step, sc::drive_split[w]);
    if (!(share > 0.0f)) continue;
    const float torque = bounded * share;
    if (torque > allowance[w]) {
      set(step, sc::traction_excess[w], std::min(torque - allowance[w], get(image, si::wheel(w, wf::brake_capacity))));
      set(image, f::traction_active, std::uint8_t{1});
    }
  }
}

// All or nothing: the stages run on a copy, and the caller's record is replaced only after the
// last one succeeds.
Result<void> apply(Frame& record, const Roughness& roughness, float delta) {
  Frame work = record;
  QUOR_TRY(apply_in_place(work, roughness, delta));
  record = std::move(work);
  return {};
}

// Saves the copy that apply makes. After an error from a stage past validation the record may be
// partly advanced, so a caller that needs the old state must keep its own.
Result<void> apply_in_place(Frame& record, const Roughness& roughness, float delta) {
  QUOR_TRY(validate(record, roughness, delta));
  Frame& work = record;
  si::View image = work.image();
  si::ScratchView step = work.step();

  const float ratio = vehicle_force::effective_ratio(image);
  QUOR_TRY(const float torque, engine(work, delta));
  const float drive = torque / ratio;
  set(step, sc::drive_torque, drive);
  set(image, f::drive_torque, drive);
  QUOR_TRY(differential(work, roughness, delta));
  traction(work);

  // Held at 1 so that a step longer than 0.1 lands on the fresh value instead of overshooting it.
  const float k = std::min(10.0f * delta, 1.0f);
  for (std::size_t w = 0; w < 4; ++w) {
    const auto smooth = [&](si::WheelField<float> kept, si::WheelField<float> fresh) {
      set(image, si::wheel(w, kept), (1.0f - k) * get(image, si::wheel(w, kept)) + k * get(image, si::wheel(w, fresh)));
    };
    // Reads the published values before the force stage below runs, so these are the ones the
    // frame arrived with.
    smooth(wf::smoothed_lateral, wf::published_lateral);
    smooth(wf::smoothed_longitudinal, wf::published_longitudinal);
    // Uses the spin speed the differential has just blended, so this has to follow it.
    const float angle = get(image, si::wheel(w, wf::rotation_angle)) + delta * get(image, si::wheel(w, wf::spin_speed));
    set(image, si::wheel(w, wf::rotation_angle), wrap(angle, angle_bound, angle_period));
  }

  // A rough surface lifts the contact for this frame only.
  std::array<Vec4, 4> contact{};
  const Vec4 up = get(image, f::up_axis);
  for (std::size_t w = 0; w < 4; ++w) {
    contact[w] = get(step, sc::contact_velocity[w]);
    if (roughness[w])
      set(step, sc::contact_velocity[w], contact[w] - up * (get(image, f::roughness_lift) * *roughness[w]));
  }
  QUOR_TRY(vehicle_force::apply_in_place(work, delta));
  // Takes the lift out again once the force stage has used it; a wheel without roughness was not
  // altered above.
  for (std::size_t w = 0; w < 4; ++w) {
    if (roughness[w]) set(step, sc::contact_velocity[w], contact[w]);
  }

  return {};
}

}  // namespace quor_world::vehicle_propulsion
