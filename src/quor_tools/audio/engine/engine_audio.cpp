/*
 * Packs an engine control record into one 64-bit word and back, turns distances into decibels for
 * the two engine buses, and reads a fixed-length curve out of ini text. The functions share no
 * state, so they can be called in any order. Only the curve reader can fail with an error; the
 * others map unusable numbers to zero or to silence.
 */
#include "quor_tools/audio/engine/engine_audio.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

#include "quor_base/text/parse.hpp"
#include "quor_base/text/unicode.hpp"
#include "quor_world/vehicle/image/state_record.hpp"

namespace quor_tools::engine_audio {
namespace {

// Held to 0..1 and scaled to the nearest whole number, halves away from zero; NaN gives 0.
std::uint64_t scaled(float value, float limit) noexcept {
  // Written as a negated comparison so that NaN takes this branch too and does not reach lround.
  if (!(value > 0.0f)) return 0;
  return static_cast<std::uint64_t>(std::lround(std::min(value, 1.0f) * limit));
}

}  // namespace

std::uint64_t Control::pack() const noexcept {
  // Infinity is held to full scale like any large value, so the cleared active bit is what marks
  // the word as unusable. Example: speed 0.5, throttle 0.5, active, gear 3, generation 1 give
  // 32768, 128, 1, 3 and 1, packed as 0x107808000.
  const bool usable = std::isfinite(normalized_rpm) && std::isfinite(throttle);
  return scaled(normalized_rpm, 65535.0f) | (scaled(throttle, 255.0f) << 16) |
         (std::uint64_t{active && usable} << 24) | (std::uint64_t{std::min<std::uint32_t>(gear, 15)} << 25) |
         (std::uint64_t{generation} << 32);
}

Control Control::unpack(std::uint64_t word) noexcept {
  Control out;
  // Rounding is not undone: 0.5 was packed as 32768 and comes back as about 0.500008.
  out.normalized_rpm = static_cast<float>(word & 0xffffu) / 65535.0f;
  out.throttle = static_cast<float>((word >> 16) & 0xffu) / 255.0f;
  out.active = active_of(word);
  out.gear = static_cast<std::uint32_t>((word >> 25) & 0xfu);
  out.generation = generation_of(word);
  return out;
}

float attenuation_db(float distance) noexcept {
  // NaN is treated as out of range, so a car with no usable distance is silent instead of at full
  // level.
  if (std::isnan(distance) || distance >= far_m) return -std::numeric_limits<float>::infinity();
  if (!(distance > near_m)) return 0.0f;
  // At 92.5 m x is 0.5 and the result -12 dB. Just short of far_m it nears -48 dB, then drops to
  // minus infinity.
  const float x = (distance - near_m) / (far_m - near_m);
  return -48.0f * x * x;
}

std::array<float, 2> bus_levels(const audio_mix::Table* table, const audio_mix::ModeMix& modes, std::uint8_t view,
                                std::size_t engine_group, std::size_t second_group, const std::array<float, 2>& distances,
                                float base_db) {
  if (table == nullptr) {
    return {base_db - 14.0f + attenuation_db(distances[0]), base_db - 7.0f + attenuation_db(distances[1])};
  }
  return {base_db + modes.group_db(*table, view, engine_group, 0.0f) + attenuation_db(distances[0]),
          base_db + modes.group_db(*table, view, second_group, 0.0f) + attenuation_db(distances[1])};
}

float Control::applied_throttle(std::span<const std::uint32_t> record) noexcept {
  namespace sr = quor_world::state_record;
  if (record.size() <= sr::throttle_pedal.word()) return 0.0f;
  return sr::read(record, sr::throttle_pedal);
}

Result<std::vector<float>> curve(std::string_view text, std::string_view section, std::string_view key) {
  using quor_base::unicode::trim;
  // Optional, so that a key with nothing after its "=" differs from a key that is absent. It views
  // the caller's text.
  std::optional<std::string_view> found;
  std::string_view current;
  bool in_section = false;
  std::size_t at = 0;
  // The last line needs no line break: end is then text.size(), and at passes it, which ends the
  // loop.
  while (at <= text.size()) {
    const std::size_t end = std::min(text.find('\n', at), text.size());
    // Trimming takes the "\r" of a "\r\n" line end with it.
    const std::string_view line = trim(text.substr(at, end - at));
    at = end + 1;
    if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
      current = line.substr(1, line.size() - 2);
      in_section = current == section;
      continue;
    }
    if (!in_section) continue;
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos || line.substr(0, equals) != key) continue;
    // Scanning goes on after a match so that a repeat is caught, even in a second section of the
    // same name.
    if (found) return fail("duplicate engine curve");
    found = line.substr(equals + 1);
  }
  if (!found) return fail("missing engine curve");
  std::vector<float> out;
  std::string_view rest = *found;
  while (true) {
    const std::size_t comma = rest.find(',');
    const auto value = quor_base::parse::f32(trim(rest.substr(0, comma)));
    if (!value) return fail("invalid engine curve number");
    out.push_back(*value);
    if (comma == std::string_view::npos) break;
    rest = rest.substr(comma + 1);
  }
  // Checked after parsing, so a bad number is reported before a wrong count.
  if (out.size() != curve_length) return fail("unsupported engine curve extent/range");
  for (const float v : out) {
    // The finite test is needed for NaN, which passes both comparisons.
    if (!std::isfinite(v) || v < 0.0f || v > 2.0f) return fail("unsupported engine curve extent/range");
  }
  return out;
}

}  // namespace quor_tools::engine_audio
