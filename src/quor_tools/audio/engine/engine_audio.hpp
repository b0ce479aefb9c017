#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "quor_tools/audio/audio_mix.hpp"
#include "quor_tools/core/result.hpp"

// The engine sound's shared rules: the control record one car's engine voice receives, packed
// into one 64-bit word for the mailbox to the audio thread, and the comma-separated number lists
// of a car's engine ini.
namespace quor_tools::engine_audio {

// One car's engine state for its mixer.
struct Control {
  float normalized_rpm = 0.0f;  // engine speed / the engine's highest speed, 0..1; NaN when unusable
  float throttle = 0.0f;        // applied throttle, 0..1
  std::uint32_t generation = 0; // the run's generation: changes when the run restarts
  std::uint32_t gear = 0;       // gear index
  bool active = false;          // the voice should sound

  // Bits 0-15 the speed x 65535 and 16-23 the throttle x 255 (each held to 0..1, to the nearest,
  // not a number as 0), bit 24 `active` (cleared when either float is not finite), 25-28 the
  // gear (at most 15), 32-63 the generation.
  [[nodiscard]] std::uint64_t pack() const noexcept;
  // The packed word read back: speed / 65535, throttle / 255.
  [[nodiscard]] static Control unpack(std::uint64_t word) noexcept;
  // The generation of a packed word.
  static constexpr std::uint32_t generation_of(std::uint64_t word) noexcept { return static_cast<std::uint32_t>(word >> 32); }
  static constexpr bool active_of(std::uint64_t word) noexcept { return ((word >> 24) & 1u) != 0; }

  // The applied throttle of a car's state record: its throttle pedal word, 0 for a record too
  // short to hold it.
  [[nodiscard]] static float applied_throttle(std::span<const std::uint32_t> record) noexcept;
  bool operator==(const Control&) const = default;
};

// Every engine curve holds exactly this many values.
inline constexpr std::size_t curve_length = 1024;

// How far an AI car's engine carries: full level up to `near_m`, silent from `far_m`, and between
// them -48 dB x ((d - near) / (far - near))^2.
inline constexpr float near_m = 10.0f;
inline constexpr float far_m = 175.0f;
// The attenuation in dB of an engine `distance` metres away; minus infinity from `far_m` on.
[[nodiscard]] float attenuation_db(float distance) noexcept;

// An engine voice's two bus levels in dB, [engine, second]: with a mix table, `base_db` plus the
// group's level in the mode mix for mix camera `view` plus the attenuation of each distance;
// without one, `base_db` - 14 and `base_db` - 7 with the attenuations. The player's engine takes
// groups 1 and 0, an AI car's group 17 for both.
[[nodiscard]] std::array<float, 2> bus_levels(const audio_mix::Table* table, const audio_mix::ModeMix& modes,
                                              std::uint8_t view, std::size_t engine_group, std::size_t second_group,
                                              const std::array<float, 2>& distances, float base_db);

// The values of `key` in section `section` (both exact): one line "key=v0,v1,..." (no blanks
// around the key) in the whole text; 1024 finite values in 0..2. Errors: "duplicate engine curve",
// "invalid engine curve number", "unsupported engine curve extent/range", "missing engine curve".
[[nodiscard]] Result<std::vector<float>> curve(std::string_view text, std::string_view section, std::string_view key);

}  // namespace quor_tools::engine_audio
