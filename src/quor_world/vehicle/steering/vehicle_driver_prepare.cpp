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
float sign(float x) { return x < 0.0f ? -1.0f : 1.0f; }

// The sweep oscillator's cells.
inline constexpr auto sweep_offset = f::sweep[0];
inline constexpr auto sweep_phase = f::sweep[1];
inline constexpr auto sweep_rate = f::sweep[2];
inline constexpr auto sweep_elapsed = f::sweep[3];
inline constexpr auto sweep_pause = f::sweep[4];
inline constexpr auto sweep_period = f::sweep[5];
inline constexpr auto grip_curve = f::grip_curve;
inline constexpr std::uint32_t coupled = 1;
inline constexpr std::uint32_t disconnected = 2;

bool on_ground(si::ConstView image, std::size_t i) { return image.get(si::wheel(i, wf::mechanics_token)) != 0; }

bool valid_state(const vehicle_force::Frame& record, float delta, float gravity) {
  const si::ConstView image = record.image();
  const float phase = image.get(sweep_phase);
  const float fade = image.get(f::downforce_fade);
  const std::uint32_t coupling = image.get(f::engine_coupling);
  return vehicle_checks::valid_delta(delta) && finite(gravity) &&
         vehicle_checks::valid_driven_wheels(record.driven_wheels) && phase >= 0.0f && phase <= 2.0f &&
         fade >= 0.0f && fade <= 2.0f && coupling <= 2;
}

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

void add_time(si::View image, si::Field<float> cell, float t) { image.set(cell, image.get(cell) + t); }

dynamics::MassView mass_view(si::ConstView image) {
  return {Pose{{image.get(f::lateral_axis), image.get(f::up_axis), image.get(f::forward_axis), image.get(f::position)}},
          image.get(f::mass), image.get(f::inertia[0]), image.get(f::inertia[1]), image.get(f::inertia[2])};
}

// A point of the body given in body space, in the world.
Vec4 world_point(si::ConstView image, const Vec4& local) {
  Vec4 p = image.get(f::position) + image.get(f::lateral_axis) * local.x + image.get(f::up_axis) * local.y +
           image.get(f::forward_axis) * local.z;
  p.w = 0.0f;
  return p;
}

// Driven wheels spin with the ground while they have it; off the ground they are spun to the
// ground speed once and then run down.
void free_wheels(vehicle_force::Frame& record, float t) {
  const si::View image = record.image();
  const float decay = image.get(f::spin_decay);
  if (decay == 0.0f) return;
  const Vec4 forward = image.get(f::forward_axis);
  const bool keep_held = image.get(f::gear_index) == 1 && image.get(f::counter_steer) == 1;
  bool set = false;
  for (const std::uint64_t w : record.driven_wheels) {
    const auto i = static_cast<std::size_t>(w);
    if (on_ground(image, i)) {
      image.set(f::spin_set[i], std::uint8_t{0});
      continue;
    }
    set = true;
    if (image.get(f::spin_set[i]) != 0) {
      const float held = image.get(f::held_spin[i]);
      const float spin = keep_held ? held : held * (1.0f - t * decay);
      image.set(si::wheel(i, wf::spin_speed), spin);
      image.set(f::held_spin[i], spin);
    } else {
      const float spin = dot(image.get(f::velocity), forward) / image.get(si::wheel(i, wf::radius));
      image.set(si::wheel(i, wf::spin_speed), spin);
      image.set(f::held_spin[i], spin);
      image.set(f::spin_set[i], std::uint8_t{1});
    }
  }
  if (set) image.set(f::throttle_pedal, 0.0f);
}

void grip_factors(vehicle_force::Frame& record) {
  const si::View image = record.image();
  const si::ScratchView step = record.step();
  const float h = 1.0f / (image.get(f::mass) * 2.4525f);
  const float forward_speed = dot(image.get(f::velocity), image.get(f::forward_axis));
  const float gain = image.get(grip_curve[0]);
  const float slip_gain = image.get(grip_curve[1]);
  const float lower = image.get(grip_curve[2]);
  const float upper = image.get(grip_curve[3]);
  for (std::size_t i = 0; i < 4; ++i) {
    const float n = sign(forward_speed) * h * image.get(si::wheel(i, wf::grip_excess));
    const float hk = h * image.get(si::wheel(i, wf::limited_lateral));
    const float o = std::sqrt(hk * hk + n * n);
    const float p = estimates::unit_ramp(o - lower, upper - lower);
    const float e = o > 0.0f ? clamp01((std::fabs(n) / o - 0.8f) * 5.0f) : 0.0f;
    const float factor = std::min(1.0f - gain * p, 1.0f - p * slip_gain * (n < 0.0f ? e : 0.0f));
    image.set(si::wheel(i, wf::grip_factor), factor);
    step.set(sc::grip_factor[i], factor);
  }
}

}  // namespace

Result<float> speed(const Vec4& v) {
  const float s = length_squared(v);
  if (!finite(s)) return fail("invalid preparation speed");
  return estimates::length(s);
}

Result<void> clutch(vehicle_force::Frame& record, const std::vector<std::uint64_t>& driven) {
  const si::View image = record.image();
  const std::uint32_t gear = image.get(f::gear_index);
  const bool pressed = image.get(f::rest_hold) != 0;
  const std::uint32_t state = image.get(f::engine_coupling);
  if (state == coupled && (gear == 0 || pressed)) {
    image.set(f::engine_coupling, disconnected);
    return {};
  }
  if (state != disconnected || gear == 0 || pressed) return {};
  const float c = image.get(vehicle_force::ratio_cell(gear));
  const float reference = image.get(f::reference_speed);
  if (!finite(c) || !finite(reference)) return fail("invalid clutch engagement input");
  if (c != 0.0f) {
    const float engine = image.get(f::engine_inertia) / (c * c);
    float wheels = 0.0f;
    for (const std::uint64_t w : driven) wheels += image.get(si::wheel(static_cast<std::size_t>(w), wf::spin_inertia));
    const float share = 1.0f - engine / (engine + wheels);
    const float m = image.get(f::engine_speed);
    const float gap = c * m - vehicle_force::mean_driven_spin(si::ConstView(image), driven);
    if (!finite(share) || !finite(gap)) return fail("invalid clutch engagement arithmetic");
    if (m > 1.1f * reference || c * gap < 0.0f) {
      image.set(f::engine_speed, m - share / c * gap);
      for (const std::uint64_t w : driven) {
        const auto cell = si::wheel(static_cast<std::size_t>(w), wf::spin_speed);
        image.set(cell, image.get(cell) + (1.0f - share) * gap);
      }
    }
  }
  image.set(f::engine_coupling, coupled);
  return {};
}

Result<void> impulse(vehicle_force::Frame& record, const Vec4& point, float magnitude) {
  const si::View image = record.image();
  const Vec4 up = image.get(f::up_axis);
  Vec4 arm = point - image.get(f::position);
  arm.w = 0.0f;
  QUOR_TRY(const auto v, dynamics::apply_impulse(mass_view(si::ConstView(image)), image.get(f::velocity),
                                                 image.get(f::angular_velocity), up * magnitude, arm));
  image.set(f::velocity, v.linear);
  image.set(f::angular_velocity, v.angular);
  return {};
}

Result<void> aero(vehicle_force::Frame& record, std::uint32_t wheel_flags, float t, float gravity) {
  const si::View image = record.image();
  const float m = image.get(k::air_density_scale);
  const float inverse_mass = image.get(f::inverse_mass);
  const float mass = image.get(f::mass);

  if (image.get(f::downforce_fade) > 0.0f &&
      image.get(f::travelled_distance) - image.get(f::downforce_fade_start) > 0.1f) {
    image.set(f::downforce_fade, clamp01(image.get(f::downforce_fade) - 10.0f * t));
  }

  Vec4 v = image.get(f::velocity);
  v.y -= t * gravity;
  const si::Field<Vec4> axes[3] = {f::lateral_axis, f::up_axis, f::forward_axis};
  for (std::size_t a = 0; a < 3; ++a) {
    const Vec4 axis = image.get(axes[a]);
    const float d = dot(v, axis);
    v = v + axis * (-inverse_mass * t * m * image.get(k::air_drag[a]) * d * std::fabs(d));
  }

  const Vec4 forward = image.get(f::forward_axis);
  const float forward_speed = dot(v, forward);
  float drag = 0.0f;
  if (image.get(f::auto_launch) == 0) {
    const std::uint32_t gear = image.get(f::gear_index);
    const float relief = (gear != 0 && image.get(f::clutch) != 1.0f) ? 1.0f - image.get(f::throttle) : 1.0f;
    float sum = 0.0f;
    for (std::size_t i = 0; i < 4; ++i) {
      if (!on_ground(image, i)) continue;
      const float c = 0.25f * image.get(si::wheel(i, wf::rolling_drag));
      sum += image.get(si::wheel(i, wf::rolling_drag_relief)) != 0 ? c * relief : c;
    }
    drag += sign(forward_speed) * sum * mass * 3.0f;
  }
  v = v + forward * (-inverse_mass * t * drag);
  image.set(f::velocity, v);

  const float squared = length_squared(v);
  const float c = estimates::length(squared);
  const float threshold = image.get(f::downforce_threshold);
  const float a = dot(v * estimates::reciprocal_sqrt(squared), forward);
  if (!(a > threshold)) {
    image.set(f::downforce, 0.0f);
    return {};
  }
  const float effective = c * ((a - threshold) / (1.0f - threshold));

  bool sticky_contact = false;
  bool airborne = false;
  for (std::size_t i = 0; i < 4; ++i) {
    const bool contact = on_ground(image, i);
    airborne = airborne || !contact;
    sticky_contact = sticky_contact || (contact && ((wheel_flags >> (8 * i)) & 1u) != 0);
  }
  float coefficient = image.get(k::downforce_coefficients[0]);
  if (sticky_contact) coefficient = std::max(coefficient, 15.0f);
  const float lift = image.get(f::airborne_downforce_off) != 0 ? 0.0f : image.get(k::downforce_coefficients[1]);
  const float scale = image.get(k::downforce_scale);
  const float squared_speed = effective * effective;
  if (airborne && image.get(f::airborne_lift_off) == 0) {
    const Vec4 below = image.get(f::position) - image.get(f::up_axis) * 1.8f;
    QUOR_TRY(impulse(record, below, -t * m * squared_speed * lift * scale));
  }
  const float downforce =
      image.get(f::downforce_balance_scale) * m * squared_speed * (airborne ? coefficient + lift : coefficient) * scale;
  float balance = image.get(k::downforce_balance);
  if (airborne) balance = image.get(f::velocity).y > 0.0f ? image.get(f::rising_balance) : image.get(f::falling_balance);
  const Vec4 front = (image.get(si::wheel(0, wf::rest_position)) + image.get(si::wheel(1, wf::rest_position))) * 0.5f;
  const Vec4 rear = (image.get(si::wheel(2, wf::rest_position)) + image.get(si::wheel(3, wf::rest_position))) * 0.5f;
  const Vec4 point = world_point(si::ConstView(image), rear + (front - rear) * balance);
  QUOR_TRY(impulse(record, point, -t * downforce));
  image.set(f::downforce, downforce);
  return {};
}

void oscillator(vehicle_force::Frame& record, float t) {
  const si::View image = record.image();
  float phase = image.get(sweep_phase);
  float rate = image.get(sweep_rate);
  float elapsed = image.get(sweep_elapsed);
  const float pause = image.get(sweep_pause);
  const float period = image.get(sweep_period);

  float b = std::fmod(phase + image.get(sweep_offset), 2.0f);
  if (b < 0.0f) b += 2.0f;
  float x = b > 1.0f ? 2.0f - b : b;
  if (x > 0.5f) x = 1.0f - x;
  if (pause > 0.0f) x = std::min({x, phase, 2.0f - phase});
  elapsed += t;
  phase += std::clamp(std::sqrt(4.0f * x) * 0.9f + 0.1f, 0.0f, 1.0f) * rate * t;
  if (rate == 0.0f && elapsed > pause && period != 0.0f) {
    rate = 1.0f / period;
    elapsed = 0.0f;
  }
  if (phase >= 2.0f) {
    elapsed = 0.0f;
    if (!(pause > 0.0f) && period != 0.0f) {
      phase -= 2.0f;
      rate = 1.0f / period;
    } else {
      phase = 0.0f;
      rate = 0.0f;
    }
  }
  image.set(sweep_phase, phase);
  image.set(sweep_rate, rate);
  image.set(sweep_elapsed, elapsed);
}

Result<void> apply(vehicle_force::Frame& record, std::uint32_t wheel_flags, float t, float gravity) {
  vehicle_force::Frame work = record;
  QUOR_TRY(apply_in_place(work, wheel_flags, t, gravity));
  record = std::move(work);
  return {};
}

Result<void> apply_in_place(vehicle_force::Frame& record, std::uint32_t wheel_flags, float t, float gravity) {
  if (!valid_state(record, t, gravity)) return fail("unsupported driver preparation state");
  if (!valid_operands(record.image())) return fail("invalid driver preparation operand");

  vehicle_force::Frame& work = record;
  const si::View image = work.image();

  add_time(image, f::preparation_counter, t);
  for (std::size_t i = 0; i < 4; ++i) {
    if (image.get(f::detached[i]) != 0) image.set(si::wheel(i, wf::spin_speed), 0.0f);
  }

  if (image.get(f::braking_relief) != 0) {
    image.set(f::drag_relief, 1.0f);
    const std::uint32_t gear = image.get(f::gear_index);
    float driven_sum = 0.0f, free_sum = 0.0f;
    int driven = 0, free = 0;
    for (std::size_t i = 0; i < 4; ++i) {
      const float rim = image.get(si::wheel(i, wf::spin_speed)) * image.get(si::wheel(i, wf::radius));
      if (image.get(si::wheel(i, wf::drive_share)) > 0.0f) {
        driven_sum += rim;
        ++driven;
      } else {
        free_sum += rim;
        ++free;
      }
    }
    if (gear != 0 && gear != 9 && driven > 0 && free > 0 &&
        driven_sum / static_cast<float>(driven) < free_sum / static_cast<float>(free) - 0.2f) {
      image.set(f::drag_relief, image.get(f::brake_pedal));
    }
  }

  const std::uint32_t slot = image.get(f::step_ring_index) % 5;
  image.set(f::step_ring[slot], t);
  image.set(f::step_ring_index, (slot + 1) % 5);
  image.set(f::start_velocity, image.get(f::velocity));
  image.set(f::start_angular_velocity, image.get(f::angular_velocity));

  free_wheels(work, t);

  if (image.get(f::up_axis).y < 0.0f) {
    for (std::size_t i = 0; i < 4; ++i) {
      if (on_ground(image, i)) continue;
      const auto cell = si::wheel(i, wf::spin_speed);
      image.set(cell, image.get(cell) * (1.0f - t));
    }
  }

  grip_factors(work);

  QUOR_TRY(clutch(work, work.driven_wheels));
  add_time(image, f::bottoming_front, t);
  add_time(image, f::preparation_time, t);

  QUOR_TRY(const float s, speed(image.get(f::velocity)));
  const bool rising = image.get(f::brake_pedal) <= image.get(f::throttle_pedal) || s > image.get(f::speed);
  image.set(f::speed_rising, rising ? 1u : 0u);
  image.set(f::speed, s);
  const std::uint32_t ring = image.get(f::speed_ring_index) % 10;
  image.set(f::speed_ring[ring], s);
  image.set(f::second_speed_ring[ring], s);
  image.set(f::speed_ring_index, (ring + 1) % 10);

  if (image.get(f::yaw_damping) != 0) {
    const float r = clamp01((12.0f - s) * 0.25f);
    if (r > 0.0f) {
      const Vec4 w = image.get(f::angular_velocity);
      const float q = clamp01((std::fabs(w.y) - 3.0f) * 0.33333334f);
      image.set(f::angular_velocity, w * (1.0f - t * r * q * 2.0f));
    }
  }

  work.step().set(sc::torque_constant, 0.0f);
  add_time(image, k::elapsed, t);

  if (image.get(f::fuel_consumption) != 0) {
    const float load = image.get(f::time_since_cut) < 0.3f ? 1.5f : image.get(f::throttle) * 0.8f + 0.2f;
    const float burn = t * image.get(k::unit_8084) * load *
                       ((image.get(f::engine_speed) / image.get(f::engine_speed_limit) + 1.0f) * -0.5f);
    image.set(f::fuel, std::max(image.get(f::fuel) + burn, 0.0f));
  }

  if (image.get(f::standstill_hold) != 0) {
    const Vec4 forward = image.get(f::forward_axis);
    if (s < 1.5f && image.get(f::reset) == 0.0f) {
      image.set(f::velocity, image.get(f::velocity) - forward * (t * image.get(f::brake_pedal)));
    }
    if (s < 1.6f && dot(image.get(f::velocity), forward) <= 0.1f) image.set(f::brake_pedal, 0.0f);
  }

  QUOR_TRY(aero(work, wheel_flags, t, gravity));
  oscillator(work, t);

  const float engine_speed = image.get(f::engine_speed);
  const float previous = image.get(k::previous_engine_speed);
  image.set(k::previous_engine_speed, engine_speed);
  const float layout = image.get(k::engine_layout);
  const bool lengthwise = layout == 2.0f || layout == 4.0f;
  const float reaction = (engine_speed - previous) * image.get(f::engine_inertia) /
                         (lengthwise ? image.get(f::inertia[2]) : image.get(f::inertia[0]));
  const Vec4 axis = lengthwise ? image.get(f::forward_axis) : image.get(f::lateral_axis);
  image.set(f::angular_velocity, image.get(f::angular_velocity) +
                                     axis * (reaction * ((1.0f - clamp01(s * 0.04f)) * image.get(f::reaction_gain) + 1.0f)));

  if (!valid_output(work)) return fail("nonfinite driver preparation output");
  return {};
}

}  // namespace quor_world::vehicle_driver_prepare
