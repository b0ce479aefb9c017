/*
 * Reads twelve numbers from an ini text and turns gear numbers, given once per control frame, into
 * pitch, level and wobble. Settings::read makes a separate pass over the text for each key and
 * stops at the first failure. Shift carries its state from call to call: frame advances the clock
 * and the pitch recovery, then reacts to a gear change, then derives level and wobble from the
 * time elapsed. Calls must come in playing order at the control rate, because the pitch step and
 * the level decay are fixed per call and do not scale with dt.
 */
#include "quor_tools/audio/engine_audio_shift.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <optional>
#include <vector>

#include "quor_base/text/ascii.hpp"
#include "quor_base/text/parse.hpp"
#include "quor_base/text/unicode.hpp"

namespace quor_tools::engine_audio_shift {
namespace {

using quor_base::unicode::trim;

// The one value of `key` in the "Physics" sections.
Result<float> value_of(std::string_view ini, std::string_view key) {
  std::optional<float> found;
  bool physics = false;
  std::size_t at = 0;
  while (at <= ini.size()) {
    // Without a further newline, find gives npos and min turns it into the text's end, so the last
    // line needs no newline and the loop then stops.
    const std::size_t end = std::min(ini.find('\n', at), ini.size());
    const std::string_view line = trim(ini.substr(at, end - at));
    at = end + 1;
    if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
      // Section names are compared with their case, unlike keys. Another section switches matching
      // off and a later "Physics" switches it on again.
      physics = line.substr(1, line.size() - 2) == "Physics";
      continue;
    }
    if (!physics) continue;
    const std::size_t equals = line.find('=');
    // The text before '=' is not trimmed, so a blank in front of the sign makes it a different
    // key.
    if (equals == std::string_view::npos || !quor_base::ascii::iequals(line.substr(0, equals), key)) {
      continue;
    }
    if (found) return fail("duplicate engine shift key");
    const auto value = quor_base::parse::f32(trim(line.substr(equals + 1)));
    if (!value) return fail("invalid engine shift number");
    // NaN would pass both comparisons, so the finite test is needed; 0 and 100 themselves are
    // accepted.
    if (!std::isfinite(*value) || *value < 0.0f || *value > 100.0f) return fail("engine shift value range");
    found = *value;
  }
  if (!found) return fail("missing engine shift key");
  return *found;
}

// A zero state would stay zero for good, so the seed must not be zero.
std::uint32_t xorshift(std::uint32_t& x) {
  x ^= x << 13;
  x ^= x >> 17;
  x ^= x << 5;
  return x;
}

bool takes_part(std::uint32_t gear, std::uint32_t a, std::uint32_t b) { return gear == a || gear == b; }

double sine(float argument) { return std::sin(static_cast<double>(argument)); }

}  // namespace

Result<Settings> Settings::read(std::string_view ini) {
  Settings s;
  const std::pair<std::string_view, float*> keys[] = {
      {"fGearUpShiftTime", &s.up_time},           {"fGearDownShiftTime", &s.down_time},
      {"GearUpWobbleLevel", &s.up_wobble_level},  {"GearUpWobbleFadeOutTime", &s.up_wobble_fade},
      {"GearUpWobbleRate", &s.up_wobble_rate},    {"fGearDownWobbleLoudness", &s.down_wobble_loudness},
      {"fGearDownWobbleRate", &s.down_wobble_rate}, {"fGearDownWobbleLength", &s.down_wobble_length},
      {"fUpWobbleStartDelay", &s.up_wobble_delay}, {"fDownWobbleStartDelay", &s.down_wobble_delay},
      {"fWobbleRandomDown", &s.wobble_random_down}, {"fWobbleRandomUp", &s.wobble_random_up},
  };
  for (const auto& [key, field] : keys) {
    QUOR_TRY(*field, value_of(ini, key));
  }
  return s;
}

Shift::Shift(const Settings& settings) : s_(settings), amplitude_(settings.up_wobble_level) {}

Output Shift::frame(std::uint32_t gear, float dt) {
  Output out;
  elapsed_ += std::abs(dt);
  // Recovery runs before the gear test, so the frame of a shift returns the full drop. From 0.95
  // the climb to 1 takes 17 calls.
  if (pitch_ < 1.0f) pitch_ = std::min(pitch_ + 0.003f, 1.0f);
  if (gear != last_gear_) {
    amplitude_ = std::clamp(1.0f - static_cast<float>(gear) / 6.0f, 0.0f, 1.0f) * s_.down_wobble_loudness;
    const bool up = gear > last_gear_;
    pitch_ = 1.0f;
    if (up) pitch_ = static_cast<float>(xorshift(seed_) % 1000) * 0.00005f + 0.95f;
    // A change between neutral, first and reverse is no shift of the box.
    const int parts = static_cast<int>(takes_part(0, gear, last_gear_)) + static_cast<int>(takes_part(1, gear, last_gear_)) +
                      static_cast<int>(takes_part(9, gear, last_gear_));
    // The gears differ here, so two hits mean both are among 0, 1 and 9: 1 to 9 gives 2, while 2
    // to 0 gives 1 and counts as a shift.
    if (parts < 2) {
      up_ = up;
      elapsed_ = 0.0f;
      pending_ = true;
    }
    last_gear_ = gear;
  }
  // Decay and clamp come before the push, so a long up-shift returns -0.5, -0.95, -1.355 and then
  // stays at -1.5.
  level_ = std::clamp(level_ * 0.9f, -1.0f, 1.0f);
  constexpr float two_pi = 2.0f * std::numbers::pi_v<float>;
  if (up_) {
    if (elapsed_ < s_.up_time) {
      level_ -= 0.5f;
    } else if (pending_) {
      pending_ = false;
      out.up_shift_done = true;
    }
    const float u = elapsed_ - s_.up_wobble_delay;
    // The strict bounds also keep a fade time of zero from reaching the division.
    if (u > 0.0f && u < s_.up_wobble_fade) {
      out.wobble = 1.0f + (1.0f - u / s_.up_wobble_fade) * amplitude_ *
                              static_cast<float>(sine(two_pi * s_.up_wobble_rate * (1.0f + s_.wobble_random_up / 100.0f) * u));
    }
  } else {
    if (elapsed_ < s_.down_time) level_ += 0.1f;
    const float d = elapsed_ - s_.down_wobble_delay;
    if (d > 0.0f && d < s_.down_wobble_length) {
      out.wobble = 1.0f + (1.0f + s_.wobble_random_down / 100.0f) * (1.0f - d / s_.down_wobble_length) * amplitude_ *
                              static_cast<float>(sine(two_pi * s_.down_wobble_rate * d));
    }
  }
  out.pitch = pitch_;
  out.level = level_;
  return out;
}

}  // namespace quor_tools::engine_audio_shift
