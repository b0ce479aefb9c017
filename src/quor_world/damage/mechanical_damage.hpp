#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

// The car's damage condensed for the damage panel and race speech: sixteen values and a flag,
// read from the handling block as the handling effects leave it. A pure read of the image.
namespace quor_world::mechanical_damage {

// The image must hold at least this many words for the indicators to be read.
inline constexpr std::size_t least_words = 13460;

struct Indicators {
  // 0 engine damage, 1 gearbox damage, 2 the front's combined damage, 3 the mean suspension
  // damage, 4..7 the wheels' damage, 8..11 levels of 0..3, 12..15 levels of 4..7.
  std::array<float, 16> values{};
  bool damaged = false;  // the levels sum above 0.0001

  bool operator==(const Indicators&) const = default;
};

// Nothing when the image is too short or its wheel count is 0 or above 4.
std::optional<Indicators> indicators(std::span<const std::uint32_t> image);

// The levels the panel shows: 0, 0.2, 0.7 or 1.0; a NaN is level 0.
float level_a(float value);
float level_b(float value);

}  // namespace quor_world::mechanical_damage
