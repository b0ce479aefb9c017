#include "quor_app/cockpit/wheel.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace quor_app::cockpit {

namespace {

constexpr float tick_seconds = 0.016f;

// A front wheel's steered angle: its direction's angle plus both added angles.
float wheel_angle(std::span<const std::uint32_t> w, std::size_t side, std::size_t x, std::size_t y, std::size_t with_sign,
                  std::size_t added) {
  const float signed_angle = value(w, side) < 0 ? -value(w, with_sign) : value(w, with_sign);
  return std::atan2(value(w, y), value(w, x)) + signed_angle + value(w, added);
}

}  // namespace

float value(std::span<const std::uint32_t> words, std::size_t slot) {
  return slot < words.size() ? std::bit_cast<float>(words[slot]) : 0.0f;
}

float applied(std::span<const std::uint32_t> w) {
  float u = -value(w, word::steering);
  const float lock = value(w, word::lock);
  if (lock > 0.0001f) {
    const float left = wheel_angle(w, word::left_side, word::left_x, word::left_y, word::left_signed, word::left_added);
    const float right =
        wheel_angle(w, word::right_side, word::right_x, word::right_y, word::right_signed, word::right_added);
    const float tl = std::tan(left);
    const float tr = std::tan(right);
    const float a = tl * tr > 0 ? std::atan(2 * tl * tr / (tl + tr)) : (std::atan(tl) + std::atan(tr)) / 2;
    u = -a / lock;
  }
  return std::clamp(u, -1.0f, 1.0f);
}

std::string wheel_line(std::uint64_t tick, float applied_value, float shown) {
  char buffer[96];
  std::snprintf(buffer, sizeof buffer, "cockpit_wheel tick=%llu applied=%.4f shown=%.4f",
                static_cast<unsigned long long>(tick), static_cast<double>(applied_value), static_cast<double>(shown));
  return buffer;
}

WheelStep smooth(const Wheel& previous, std::span<const std::uint32_t> words, std::uint64_t run, std::uint64_t tick,
                 bool trace) {
  WheelStep out;
  out.applied = applied(words);
  float shown = out.applied;
  if (previous.valid && previous.run == run && tick >= previous.tick && words.size() > word::rate_flag) {
    // The flag is the word's first byte in memory order.
    const std::uint32_t flag_word = words[word::rate_flag];
    std::uint8_t first = 0;
    std::memcpy(&first, &flag_word, 1);
    if (first != 0) {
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
  const float throttle = value(words, word::throttle);
  const float brake = value(words, word::brake);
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
