/*
 * Readies a car's record for the rest of a substep: it moves timers and history rings on, sets the
 * spin of airborne wheels, derives grip factors, engages the clutch, burns fuel, and applies
 * gravity, drag, downforce and the engine's reaction to the body's velocities. `apply` runs
 * `apply_in_place` on a copy and swaps it in on success; `apply_in_place` checks state and
 * operands first and then calls the other functions in a fixed order. They hand results to one
 * another through the record alone, so order matters: the starting velocities are saved before
 * anything alters them, and grip factors and measured speed come from the velocity before gravity
 * and drag.
 */
#include "quor_world/vehicle/steering/vehicle_driver_prepare.hpp"

#include <algorithm>
#include <cmath>

#include "quor_base/result.hpp"
#include "quor_world/step/dynamics.hpp"
#include "quor_world/vehicle/image/estimates.hpp"
#include "quor_world/vehicle/image/image_fields.hpp"
#include "quor_world/vehicle/image/stage_checks.hpp"

namespace quor_world::vehicle_driver_prepare {

namespace {

namespace si = standard_image;
namespace f = si::field;
namespace wf = si::wheel_field;
namespace sc = si::scratch;
namespace k = si::construction;

float clamp01(float x) { return std::clamp(x, 0.0f, 1.0f); }
// Zero counts as forward, so the result is 1 or -1 and never 0.
float sign(float x) { return x < 0.0f ? -1.0f : 1.0f; }

// The sweep oscillator's cells.
inline constexpr auto sweep_offset = f::sweep[0];
// Runs from 0 to 2 for one full sweep; `valid_state` refuses values outside that range.
inline constexpr auto sweep_phase = f::sweep[1];
// Phase gained per second at full pace, 1 / period while sweeping and 0 while waiting.
inline constexpr auto sweep_rate = f::sweep[2];
// Seconds since the sweep last started or ended, compared with the pause to decide on a restart.
inline constexpr auto sweep_elapsed = f::sweep[3];
// Above zero, the sweep stops at its end and waits this long; otherwise it runs on without a
// break.
inline constexpr auto sweep_pause = f::sweep[4];
// Zero means that a stopped sweep never starts again by itself.
inline constexpr auto sweep_period = f::sweep[5];
inline constexpr auto grip_curve = f::grip_curve;
// The clutch moves between these two states only; the third legal value, 0, is left as it is.
inline constexpr std::uint32_t coupled = 1;
inline constexpr std::uint32_t disconnected = 2;

// A nonzero token counts as ground contact throughout this stage.
bool on_ground(si::ConstView image, std::size_t i) { return get(image, si::wheel(i, wf::mechanics_token)) != 0; }

bool valid_state(const vehicle_force::Frame& record, float delta, float gravity) {
  const si::ConstView image = record.image();
  const float phase = get(image, sweep_phase);
  const float fade = get(image, f::downforce_fade);
  const std::uint32_t coupling = get(image, f::engine_coupling);
  // Comparisons with NaN are false, so a NaN phase or fade is refused here as well. The driven
  // wheel list is checked because its entries are later used directly as wheel indices.
  return vehicle_checks::valid_delta(delta) && finite(gravity) &&
         vehicle_checks::valid_driven_wheels(record.driven_wheels) && phase >= 0.0f && phase <= 2.0f &&
         fade >= 0.0f && fade <= 2.0f && coupling <= 2;
}

// Runs before the first write, so a refusal here leaves even an in-place record untouched. A cell
// that a step newly reads belongs in this list. The ratio of the current gear is not in it,
// because its cell depends on the gear; `clutch` checks it when it needs it.
bool valid_operands(si::ConstView image) {
  if (!si::all_finite(image, f::velocity, f::angular_velocity, f::lateral_axis, f::up_axis, f::forward_axis,
                      f::position, f::mass, f::inverse_mass, f::inertia, f::speed, f::throttle_pedal, f::brake_pedal,
                      f::clutch, f::throttle, f::engine_speed, f::engine_speed_limit, f::reference_speed,
                      f::engine_inertia, f::fuel, f::time_since_cut, f::drag_relief, k::previous_engine_speed,
                      k::engine_layout, f::reaction_gain, k::air_drag, f::downforce_threshold, k::downforce_coefficients,
                      f::downforce, f::downforce_fade, f::downforce_fade_start, f::travelled_distance, f::spin_decay,
                      f::held_spin, k::downforce_balance, f::rising_balance, f::falling_balance, k::unit_8084,
                      k::air_density_scale, k::downforce_scale, f::downforce_balance_scale, grip_curve, f::sweep,
                      f::preparation_counter, f::bottoming_front, f::preparation_time, k::elapsed, f::reset)) {
    return false;
  }
  for (std::size_t i = 0; i < 4; ++i) {
    if (!si::all_finite(image, si::wheel(i, wf::rest_position), si::wheel(i, wf::spin_speed), si::wheel(i, wf::radius),
                        si::wheel(i, wf::spin_inertia), si::wheel(i, wf::drive_share), si::wheel(i, wf::limited_lateral),
                        si::wheel(i, wf::grip_excess), si::wheel(i, wf::rolling_drag))) {
      return false;
    }
  }
  return true;
}

// Finite operands can still overflow or divide into something that is not finite, so the written
// cells are checked again at the end.
bool valid_output(const vehicle_force::Frame& record) {
  const si::ConstView image = record.image();
  if (!si::all_finite(image, f::velocity, f::angular_velocity, f::speed, f::fuel, f::engine_speed, f::drag_relief,
                      f::downforce, f::downforce_fade, f::sweep, f::speed_ring, f::second_speed_ring, f::step_ring,
                      f::start_velocity, f::start_angular_velocity, f::brake_pedal, f::held_spin) ||
      !si::all_finite(record.step(), sc::grip_factor)) {
    return false;
  }
  for (std::size_t i = 0; i < 4; ++i) {
    if (!si::all_finite(image, si::wheel(i, wf::spin_speed), si::wheel(i, wf::grip_factor))) return false;
  }
  return true;
}

void add_time(si::View image, si::Field<float> cell, float t) { set(image, cell, get(image, cell) + t); }

// The axis order lateral, up, forward must match the order of the three inertias: index 0 belongs
// to the lateral axis and index 2 to the forward axis.
dynamics::MassView mass_view(si::ConstView image) {
  return {Pose{{get(image, f::lateral_axis), get(image, f::up_axis), get(image, f::forward_axis), get(image, f::position)}},
          get(image, f::mass), get(image, f::inertia[0]), get(image, f::inertia[1]), get(image, f::inertia[2])};
}

// A point of the body given in body space, in the world.
Vec4 world_point(si::ConstView image, const Vec4& local) {
  Vec4 p = get(image, f::position) + get(image, f::lateral_axis) * local.x + get(image, f::up_axis) * local.y +
           get(image, f::forward_axis) * local.z;
  // Position and axes may carry something in w, which must not enter later vector arithmetic.
  p.w = 0.0f;
  return p;
}

// Driven wheels spin with the ground while they have it; off the ground they are spun to the
// ground speed once and then run down.
void free_wheels(vehicle_force::Frame& record, float t) {
  const si::View image = record.image();
  const float decay = get(image, f::spin_decay);
  // A zero decay turns the whole step off, including the throttle cut at its end.
  if (decay == 0.0f) return;
  const Vec4 forward = get(image, f::forward_axis);
  // In gear 1 with the counter-steer value at 1 the held spin does not run down.
  const bool keep_held = get(image, f::gear_index) == 1 && get(image, f::counter_steer) == 1;
  bool free_spun = false;
  for (const std::uint64_t w : record.driven_wheels) {
    const auto i = static_cast<std::size_t>(w);
    // Contact clears the mark, so the next time the wheel leaves the ground it takes the ground
    // speed afresh.
    if (on_ground(image, i)) {
      set(image, f::spin_set[i], std::uint8_t{0});
      continue;
    }
    free_spun = true;
    if (get(image, f::spin_set[i]) != 0) {
      const float held = get(image, f::held_spin[i]);
      // Starts from the held spin and not from the wheel's cell, so spin changes made elsewhere in
      // between are overwritten. With 100 held, decay 0.5 and t 0.002 the result is 100 × 0.999 =
      // 99.9.
      const float spin = keep_held ? held : held * (1.0f - t * decay);
      set(image, si::wheel(i, wf::spin_speed), spin);
      set(image, f::held_spin[i], spin);
    } else {
      // Forward speed over radius is the spin of a rolling wheel: 30 m/s on a 0.3 m wheel gives
      // 100 rad/s.
      const float spin = dot(get(image, f::velocity), forward) / get(image, si::wheel(i, wf::radius));
      set(image, si::wheel(i, wf::spin_speed), spin);
      set(image, f::held_spin[i], spin);
      set(image, f::spin_set[i], std::uint8_t{1});
    }
  }
  // One driven wheel in the air is enough to drop the throttle pedal. This precedes the pedal
  // comparison for `speed_rising`, which therefore sees the zero.
  if (free_spun) set(image, f::throttle_pedal, 0.0f);
}

void grip_factors(vehicle_force::Frame& record) {
  const si::View image = record.image();
  const si::ScratchView step = record.step();
  // Scales wheel forces by the car's mass, so the curve's limits can be plain numbers for light
  // and heavy cars alike.
  const float h = 1.0f / (get(image, f::mass) * 2.4525f);
  const float forward_speed = dot(get(image, f::velocity), get(image, f::forward_axis));
  const float gain = get(image, grip_curve[0]);
  const float slip_gain = get(image, grip_curve[1]);
  const float lower = get(image, grip_curve[2]);
  const float upper = get(image, grip_curve[3]);
  for (std::size_t i = 0; i < 4; ++i) {
    // Negative when the excess points against the direction of travel; only then does the slip
    // gain apply below.
    const float n = sign(forward_speed) * h * get(image, si::wheel(i, wf::grip_excess));
    const float hk = h * get(image, si::wheel(i, wf::limited_lateral));
    const float o = std::sqrt(hk * hk + n * n);
    // How far the combined load lies past the lower limit, measured against the span between the
    // limits.
    const float p = estimates::unit_ramp(o - lower, upper - lower);
    // Share of the load that is lengthwise, counted from 0.8 up: 0.9 gives 0.5 and 1 gives 1. The
    // test on `o` avoids 0 / 0 for an unloaded wheel.
    const float e = o > 0.0f ? clamp01((std::fabs(n) / o - 0.8f) * 5.0f) : 0.0f;
    // The stronger of two reductions wins; they do not add up. With p 0.5, gain 0.2, slip gain
    // 0.6, e 1 and n negative, the candidates are 0.9 and 0.7, and the factor is 0.7.
    const float factor = std::min(1.0f - gain * p, 1.0f - p * slip_gain * (n < 0.0f ? e : 0.0f));
    set(image, si::wheel(i, wf::grip_factor), factor);
    set(step, sc::grip_factor[i], factor);
  }
}

}  // namespace

Result<float> speed(const Vec4& v) {
  const float s = length_squared(v);
  // A finite velocity can still overflow when squared.
  if (!finite(s)) return fail("invalid preparation speed");
  return estimates::length(s);
}

// Opens or closes the engine coupling. It opens in neutral or while the rest hold is set, and
// closes once neither applies, sharing the speed difference between engine and driven wheels by
// their inertias. `driven` must hold valid wheel indices.
Result<void> clutch(vehicle_force::Frame& record, const std::vector<std::uint64_t>& driven) {
  const si::View image = record.image();
  const std::uint32_t gear = get(image, f::gear_index);
  const bool pressed = get(image, f::rest_hold) != 0;
  const std::uint32_t state = get(image, f::engine_coupling);
  // Opening ends the call, so the coupling closes in a later call at the earliest.
  if (state == coupled && (gear == 0 || pressed)) {
    set(image, f::engine_coupling, disconnected);
    return {};
  }
  if (state != disconnected || gear == 0 || pressed) return {};
  const float c = get(image, vehicle_force::ratio_cell(gear));
  const float reference = get(image, f::reference_speed);
  if (!finite(c) || !finite(reference)) return fail("invalid clutch engagement input");
  // A gear with zero ratio has nothing to match and would divide by zero, so it couples with the
  // speeds as they are.
  if (c != 0.0f) {
    // The engine's inertia as felt at the wheels, where engine speed times `c` is wheel speed. An
    // inertia of 0.2 at ratio 0.1 counts as 20.
    const float engine = get(image, f::engine_inertia) / (c * c);
    float wheels = 0.0f;
    for (const std::uint64_t w : driven) wheels += get(image, si::wheel(static_cast<std::size_t>(w), wf::spin_inertia));
    // The wheels' part of the total inertia, which is the part of the gap the engine must give up:
    // 20 against 5 gives 0.2.
    const float share = 1.0f - engine / (engine + wheels);
    const float m = get(image, f::engine_speed);
    const float gap = c * m - vehicle_force::mean_driven_spin(si::ConstView(image), driven);
    // Catches, for example, engine and wheel inertias that are both zero, before any speed is
    // written.
    if (!finite(share) || !finite(gap)) return fail("invalid clutch engagement arithmetic");
    // Speeds are matched only when the engine turns well above its reference or slower than the
    // wheels would drive it. The factor `c` keeps the second test right for a negative ratio.
    if (m > 1.1f * reference || c * gap < 0.0f) {
      set(image, f::engine_speed, m - share / c * gap);
      for (const std::uint64_t w : driven) {
        const auto cell = si::wheel(static_cast<std::size_t>(w), wf::spin_speed);
        set(image, cell, get(image, cell) + (1.0f - share) * gap);
      }
    }
  }
  set(image, f::engine_coupling, coupled);
  return {};
}

// Pushes the body along its up axis at a world point; a negative magnitude pushes it down onto its
// wheels. On failure neither velocity is written.
Result<void> impulse(vehicle_force::Frame& record, const Vec4& point, float magnitude) {
  const si::View image = record.image();
  const Vec4 up = get(image, f::up_axis);
  Vec4 arm = point - get(image, f::position);
  arm.w = 0.0f;
  QUOR_TRY(const auto v, dynamics::apply_impulse(mass_view(si::ConstView(image)), get(image, f::velocity),
                                                 get(image, f::angular_velocity), up * magnitude, arm));
  set(image, f::velocity, v.linear);
  set(image, f::angular_velocity, v.angular);
  return {};
}

Result<void> aero(vehicle_force::Frame& record, std::uint32_t wheel_flags, float t, float gravity) {
  const si::View image = record.image();
  const float m = get(image, k::air_density_scale);
  const float inverse_mass = get(image, f::inverse_mass);
  const float mass = get(image, f::mass);

  // The fade runs down only after the car has covered more than 0.1 since the fade began, at 10
  // per second: 1 becomes 0.98 in a step of 0.002 s. The clamp also brings a value between 1 and 2
  // down to at most 1 at once.
  if (get(image, f::downforce_fade) > 0.0f &&
      get(image, f::travelled_distance) - get(image, f::downforce_fade_start) > 0.1f) {
    set(image, f::downforce_fade, clamp01(get(image, f::downforce_fade) - 10.0f * t));
  }

  Vec4 v = get(image, f::velocity);
  // Gravity acts along world y and enters the local `v` first, so drag and downforce already see
  // it.
  v.y -= t * gravity;
  const si::Field<Vec4> axes[3] = {f::lateral_axis, f::up_axis, f::forward_axis};
  for (std::size_t a = 0; a < 3; ++a) {
    const Vec4 axis = get(image, axes[a]);
    // Drag grows with the square of the speed along each body axis; `d` times its magnitude keeps
    // the sign, so the push opposes the motion.
    const float d = dot(v, axis);
    v = v + axis * (-inverse_mass * t * m * get(image, k::air_drag[a]) * d * std::fabs(d));
  }

  const Vec4 forward = get(image, f::forward_axis);
  const float forward_speed = dot(v, forward);
  float drag = 0.0f;
  if (get(image, f::auto_launch) == 0) {
    const std::uint32_t gear = get(image, f::gear_index);
    // In gear with the clutch value other than 1, throttle eases the rolling drag of wheels marked
    // for relief: throttle 0.75 leaves a quarter of it.
    const float relief = (gear != 0 && get(image, f::clutch) != 1.0f) ? 1.0f - get(image, f::throttle) : 1.0f;
    float sum = 0.0f;
    for (std::size_t i = 0; i < 4; ++i) {
      if (!on_ground(image, i)) continue;
      // Each grounded wheel adds a quarter, so four equal wheels give their common value and a
      // lifted wheel takes its share away.
      const float c = 0.25f * get(image, si::wheel(i, wf::rolling_drag));
      sum += get(image, si::wheel(i, wf::rolling_drag_relief)) != 0 ? c * relief : c;
    }
    drag += sign(forward_speed) * sum * mass * 3.0f;
  }
  v = v + forward * (-inverse_mass * t * drag);
  set(image, f::velocity, v);

  const float squared = length_squared(v);
  const float c = estimates::length(squared);
  const float threshold = get(image, f::downforce_threshold);
  // The cosine of the angle between travel and the car's nose, 1 when it drives straight ahead.
  const float a = dot(v * estimates::reciprocal_sqrt(squared), forward);
  // Written as a negation so that a NaN also ends here. Sliding sideways or driving backward past
  // the threshold gives no downforce, and the stored value is cleared so no old one lingers.
  if (!(a > threshold)) {
    set(image, f::downforce, 0.0f);
    return {};
  }
  // Fades the speed in from the threshold: threshold 0.5 and cosine 0.75 at 40 m/s count as 20,
  // which leaves a quarter of the force after squaring.
  const float effective = c * ((a - threshold) / (1.0f - threshold));

  bool sticky_contact = false;
  bool airborne = false;
  for (std::size_t i = 0; i < 4; ++i) {
    const bool contact = on_ground(image, i);
    airborne = airborne || !contact;
    // The flags hold one byte per wheel and only its lowest bit counts, so wheel 2 is bit 16. A
    // set bit matters only while that wheel touches the ground. A single lifted wheel makes the
    // car airborne here.
    sticky_contact = sticky_contact || (contact && ((wheel_flags >> (8 * i)) & 1u) != 0);
  }
  float coefficient = get(image, k::downforce_coefficients[0]);
  if (sticky_contact) coefficient = std::max(coefficient, 15.0f);
  const float lift = get(image, f::airborne_downforce_off) != 0 ? 0.0f : get(image, k::downforce_coefficients[1]);
  const float scale = get(image, k::downforce_scale);
  const float squared_speed = effective * effective;
  if (airborne && get(image, f::airborne_lift_off) == 0) {
    // The point lies straight below the position along the up axis, so the arm is parallel to the
    // push, which changes the velocity but has no lever to turn the body.
    const Vec4 below = get(image, f::position) - get(image, f::up_axis) * 1.8f;
    QUOR_TRY(impulse(record, below, -t * m * squared_speed * lift * scale));
  }
  const float downforce =
      get(image, f::downforce_balance_scale) * m * squared_speed * (airborne ? coefficient + lift : coefficient) * scale;
  float balance = get(image, k::downforce_balance);
  // Reads the velocity back from the record, because the push above may just have changed its
  // vertical part.
  if (airborne) balance = get(image, f::velocity).y > 0.0f ? get(image, f::rising_balance) : get(image, f::falling_balance);
  const Vec4 front = (get(image, si::wheel(0, wf::rest_position)) + get(image, si::wheel(1, wf::rest_position))) * 0.5f;
  const Vec4 rear = (get(image, si::wheel(2, wf::rest_position)) + get(image, si::wheel(3, wf::rest_position))) * 0.5f;
  // Balance 1 puts the force at the middle of the front axle and 0 at the rear; 0.5 lies halfway
  // between them.
  const Vec4 point = world_point(si::ConstView(image), rear + (front - rear) * balance);
  QUOR_TRY(impulse(record, point, -t * downforce));
  set(image, f::downforce, downforce);
  return {};
}

// Advances the sweep with a pace that slows near its turning points. It relies on a phase between
// 0 and 2, which `valid_state` ensures, to keep the square root's operand from going negative.
void oscillator(vehicle_force::Frame& record, float t) {
  const si::View image = record.image();
  float phase = get(image, sweep_phase);
  float rate = get(image, sweep_rate);
  float elapsed = get(image, sweep_elapsed);
  const float pause = get(image, sweep_pause);
  const float period = get(image, sweep_period);

  float b = std::fmod(phase + get(image, sweep_offset), 2.0f);
  // `fmod` keeps the sign of its operand, so a negative offset could leave `b` below zero.
  if (b < 0.0f) b += 2.0f;
  float x = b > 1.0f ? 2.0f - b : b;
  // The two folds give the distance to the nearest whole number: a `b` of 1.7 becomes 0.3, and so
  // does 0.7.
  if (x > 0.5f) x = 1.0f - x;
  // A sweep that pauses must also slow near its start and end, wherever the offset puts the
  // turning points.
  if (pause > 0.0f) x = std::min({x, phase, 2.0f - phase});
  elapsed += t;
  // The pace is 0.1 at a turning point, so the phase never stalls there, and reaches 1 once `x` is
  // 0.25. At 0.04 it is 0.4 × 0.9 + 0.1 = 0.46.
  phase += std::clamp(std::sqrt(4.0f * x) * 0.9f + 0.1f, 0.0f, 1.0f) * rate * t;
  // Checked after the phase has moved, so a sweep started here begins to move in the next call.
  if (rate == 0.0f && elapsed > pause && period != 0.0f) {
    rate = 1.0f / period;
    elapsed = 0.0f;
  }
  if (phase >= 2.0f) {
    elapsed = 0.0f;
    if (!(pause > 0.0f) && period != 0.0f) {
      // Subtracting keeps the overshoot, so 2.003 goes on from 0.003 and the sweep loses no time.
      phase -= 2.0f;
      rate = 1.0f / period;
    } else {
      // Parks the phase at the start; with the elapsed time cleared just above, the pause counts
      // from this moment.
      phase = 0.0f;
      rate = 0.0f;
    }
  }
  set(image, sweep_phase, phase);
  set(image, sweep_rate, rate);
  set(image, sweep_elapsed, elapsed);
}

Result<void> apply(vehicle_force::Frame& record, std::uint32_t wheel_flags, float t, float gravity) {
  vehicle_force::Frame work = record;
  QUOR_TRY(apply_in_place(work, wheel_flags, t, gravity));
  record = std::move(work);
  return {};
}

// The checks come before any write, but a later failure leaves the record partly advanced; `apply`
// covers that by working on a copy.
Result<void> apply_in_place(vehicle_force::Frame& record, std::uint32_t wheel_flags, float t, float gravity) {
  if (!valid_state(record, t, gravity)) return fail("unsupported driver preparation state");
  if (!valid_operands(record.image())) return fail("invalid driver preparation operand");

  vehicle_force::Frame& work = record;
  const si::View image = work.image();

  add_time(image, f::preparation_counter, t);
  for (std::size_t i = 0; i < 4; ++i) {
    if (get(image, f::detached[i]) != 0) set(image, si::wheel(i, wf::spin_speed), 0.0f);
  }

  if (get(image, f::braking_relief) != 0) {
    set(image, f::drag_relief, 1.0f);
    const std::uint32_t gear = get(image, f::gear_index);
    float driven_sum = 0.0f, free_sum = 0.0f;
    int driven = 0, free = 0;
    for (std::size_t i = 0; i < 4; ++i) {
      const float rim = get(image, si::wheel(i, wf::spin_speed)) * get(image, si::wheel(i, wf::radius));
      if (get(image, si::wheel(i, wf::drive_share)) > 0.0f) {
        driven_sum += rim;
        ++driven;
      } else {
        free_sum += rim;
        ++free;
      }
    }
    // In a forward gear, driven wheels more than 0.2 slower at the rim than the free ones, such as
    // 19.5 against 20, make the relief follow the brake pedal. Both counts must be above zero for
    // the averages, so a car with all four wheels driven keeps 1.
    if (gear != 0 && gear != 9 && driven > 0 && free > 0 &&
        driven_sum / static_cast<float>(driven) < free_sum / static_cast<float>(free) - 0.2f) {
      set(image, f::drag_relief, get(image, f::brake_pedal));
    }
  }

  // The remainder brings any stored index into the ring of five before it is used as a subscript.
  const std::uint32_t slot = get(image, f::step_ring_index) % 5;
  set(image, f::step_ring[slot], t);
  set(image, f::step_ring_index, (slot + 1) % 5);
  set(image, f::start_velocity, get(image, f::velocity));
  set(image, f::start_angular_velocity, get(image, f::angular_velocity));

  // Runs before the clutch, which matches the engine to the spins set here.
  free_wheels(work, t);

  // Upside down, wheels without contact lose about their whole spin per second, a fraction `t`
  // each step.
  if (get(image, f::up_axis).y < 0.0f) {
    for (std::size_t i = 0; i < 4; ++i) {
      if (on_ground(image, i)) continue;
      const auto cell = si::wheel(i, wf::spin_speed);
      set(image, cell, get(image, cell) * (1.0f - t));
    }
  }

  grip_factors(work);

  QUOR_TRY(clutch(work, work.driven_wheels));
  add_time(image, f::bottoming_front, t);
  add_time(image, f::preparation_time, t);

  QUOR_TRY(const float s, speed(get(image, f::velocity)));
  // Compares with the speed stored by the previous call, so it must come before that cell is
  // overwritten.
  const bool rising = get(image, f::brake_pedal) <= get(image, f::throttle_pedal) || s > get(image, f::speed);
  set(image, f::speed_rising, rising ? 1u : 0u);
  set(image, f::speed, s);
  // Both speed rings share this index and so stay in step, ten entries each.
  const std::uint32_t ring = get(image, f::speed_ring_index) % 10;
  set(image, f::speed_ring[ring], s);
  set(image, f::second_speed_ring[ring], s);
  set(image, f::speed_ring_index, (ring + 1) % 10);

  if (get(image, f::yaw_damping) != 0) {
    // Full strength at 8 m/s and below, none from 12 up; 10 gives 0.5.
    const float r = clamp01((12.0f - s) * 0.25f);
    if (r > 0.0f) {
      const Vec4 w = get(image, f::angular_velocity);
      // Starts at a turning rate of 3 and is full at 6, so 4.5 gives 0.5. The damping then scales
      // the whole angular velocity, not just the part about y.
      const float q = clamp01((std::fabs(w.y) - 3.0f) * 0.33333334f);
      set(image, f::angular_velocity, w * (1.0f - t * r * q * 2.0f));
    }
  }

  set(work.step(), sc::torque_constant, 0.0f);
  add_time(image, k::elapsed, t);

  if (get(image, f::fuel_consumption) != 0) {
    // Load runs from 0.2 with closed throttle to 1 at full throttle, and is 1.5 for the first 0.3
    // s after a cut.
    const float load = get(image, f::time_since_cut) < 0.3f ? 1.5f : get(image, f::throttle) * 0.8f + 0.2f;
    // The last factor is negative, -0.5 with the engine at rest and -1 at its speed limit, so
    // `burn` is added to the fuel to lower it. The tank stops at zero.
    const float burn = t * get(image, k::unit_8084) * load *
                       ((get(image, f::engine_speed) / get(image, f::engine_speed_limit) + 1.0f) * -0.5f);
    set(image, f::fuel, std::max(get(image, f::fuel) + burn, 0.0f));
  }

  if (get(image, f::standstill_hold) != 0) {
    const Vec4 forward = get(image, f::forward_axis);
    if (s < 1.5f && get(image, f::reset) == 0.0f) {
      set(image, f::velocity, get(image, f::velocity) - forward * (t * get(image, f::brake_pedal)));
    }
    // Reads the velocity again after the backward push. Once the car hardly moves forward the
    // brake pedal is released, while `s` is still the speed measured earlier in this call.
    if (s < 1.6f && dot(get(image, f::velocity), forward) <= 0.1f) set(image, f::brake_pedal, 0.0f);
  }

  // Comes after the speed was measured, so the rings and the damping above do not include this
  // step's gravity and drag.
  QUOR_TRY(aero(work, wheel_flags, t, gravity));
  oscillator(work, t);

  const float engine_speed = get(image, f::engine_speed);
  // The speed from the previous call, so the difference includes any jump the clutch made in this
  // one.
  const float previous = get(image, k::previous_engine_speed);
  set(image, k::previous_engine_speed, engine_speed);
  const float layout = get(image, k::engine_layout);
  const bool lengthwise = layout == 2.0f || layout == 4.0f;
  // The engine's change in angular momentum divided by the body's inertia about the same axis;
  // axis and inertia must be chosen together.
  const float reaction = (engine_speed - previous) * get(image, f::engine_inertia) /
                         (lengthwise ? get(image, f::inertia[2]) : get(image, f::inertia[0]));
  // The reaction is multiplied by the gain plus 1 at rest, easing to just 1 from 25 m/s up.
  const Vec4 axis = lengthwise ? get(image, f::forward_axis) : get(image, f::lateral_axis);
  set(image, f::angular_velocity, get(image, f::angular_velocity) +
                                     axis * (reaction * ((1.0f - clamp01(s * 0.04f)) * get(image, f::reaction_gain) + 1.0f)));

  if (!valid_output(work)) return fail("nonfinite driver preparation output");
  return {};
}

}  // namespace quor_world::vehicle_driver_prepare
