/*
 * Turns the car's state record into the position the cockpit's steering wheel shows and the clip
 * times that pose the wheel and pedals. The front wheels' angles give a position from -1 to 1,
 * which smooth() eases from the previous frame's Wheel while the record's rate flag is set; its
 * shown value is the steering input for plays(). No state is kept here between frames, so the
 * caller must hand the returned wheel back in as the next call's previous.
 */
#include "quor_app/cockpit/wheel.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "quor_world/vehicle/image/state_record.hpp"

namespace quor_app::cockpit {

namespace {

constexpr float tick_seconds = 0.016f;

namespace sr = quor_world::state_record;
using sr::Float;
using sr::Floats;

// A front wheel's steered angle: its direction's angle plus both added angles.
float wheel_angle(sr::Record w, Float side, Floats<2> direction, Float with_sign, Float added) {
  // The side's sign mirrors this angle only; the added angle counts the same way on both sides.
  const float signed_angle = sr::read(w, side) < 0 ? -sr::read(w, with_sign) : sr::read(w, with_sign);
  const auto [x, y] = sr::read(w, direction);
  return std::atan2(y, x) + signed_angle + sr::read(w, added);
}

}  // namespace

float applied(std::span<const std::uint32_t> w) {
  float u = -sr::read(w, sr::steering_input);
  const float lock = sr::read(w, sr::steering_lock);
  if (lock > 0.0001f) {
    const float left = wheel_angle(w, sr::left_front_side, sr::left_front_direction, sr::left_front_signed_angle,
                                   sr::left_front_added_angle);
    const float right = wheel_angle(w, sr::right_front_side, sr::right_front_direction, sr::right_front_signed_angle,
                                    sr::right_front_added_angle);
    const float tl = std::tan(left);
    const float tr = std::tan(right);
    // With equal signs this is the harmonic mean of the tangents. Opposite signs could make tl +
    // tr zero, so the angles are averaged instead: 0.2 and -0.1 give 0.05, and a lock of 0.5 then
    // gives -0.1.
    const float a = tl * tr > 0 ? std::atan(2 * tl * tr / (tl + tr)) : (std::atan(tl) + std::atan(tr)) / 2;
    u = -a / lock;
  }
  return std::clamp(u, -1.0f, 1.0f);
}

std::string wheel_line(std::uint64_t tick, float applied_value, float shown) {
  char buffer[96];
  // Adding 0.0f turns a negative zero into a plain one, so it prints without a minus sign.
  std::snprintf(buffer, sizeof buffer, "cockpit_wheel tick=%llu applied=%.4f shown=%.4f",
                static_cast<unsigned long long>(tick), static_cast<double>(applied_value + 0.0f), static_cast<double>(shown + 0.0f));
  return buffer;
}

WheelStep smooth(const Wheel& previous, std::span<const std::uint32_t> words, std::uint64_t run, std::uint64_t tick,
                 bool trace) {
  WheelStep out;
  out.applied = applied(words);
  float shown = out.applied;
  // The tick test also keeps the unsigned subtraction below from wrapping after a rewind.
  if (previous.valid && previous.run == run && tick >= previous.tick && words.size() > sr::steering_rate_limited.word()) {
    if (sr::read(words, sr::steering_rate_limited) != 0) {
      const float dt = static_cast<float>(tick - previous.tick) * tick_seconds;
      shown = previous.shown + std::clamp(out.applied - previous.shown, -2 * dt, 2 * dt);
    }
  }
  const bool same = previous.valid && previous.run == run && previous.tick == tick;
  if (trace && !same) out.line = wheel_line(tick, out.applied, shown);
  out.wheel = {true, run, tick, shown};
  return out;
}

std::vector<interior_anim::Play> plays(const interior_anim::Interior& interior, float shown,
                                       std::span<const std::uint32_t> words) {
  std::vector<interior_anim::Play> out;
  if (const auto steering = interior.clip("steering")) {
    out.push_back({*steering, interior.clips[*steering].length * (shown + 1) * 0.5f, 1.0f});
  }
  const float throttle = sr::read(words, sr::throttle_pedal);
  const float brake = sr::read(words, sr::brake_pedal);
  // The larger pedal wins and a tie goes to the throttle: throttle 0.1 with brake 0.5 gives -0.5,
  // the brake clip at half its length.
  const float p = brake <= throttle ? throttle : -brake;
  const auto accel = interior.clip("accel");
  const auto brake_clip = interior.clip("brake");
  if (accel && brake_clip) {
    const std::size_t clip = p >= 0 ? *accel : *brake_clip;
    out.push_back({clip, interior.clips[clip].length * std::fabs(p), 1.0f});
  }
  return out;
}

}  // namespace quor_app::cockpit
