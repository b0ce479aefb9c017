#pragma once

#include <array>
#include <bit>
#include <cstdint>

// Table estimates of 1/x and 1/√x. Every caller refines the estimate itself with the Newton steps
// it states, so results repeat bit for bit on every machine.
namespace quor_world::spawn {

// Mode bit 0 set: reciprocal estimate; clear: reciprocal square root. Never fails. The relative
// error of either estimate is below 1.4 × 2^-12.
float reference_seed(std::uint32_t mode, float x) noexcept;

// The two tables of 2048 entries in [0.5, 1), 13 significant bits each, as bit patterns.
// Reciprocal entry i = 1 / (1 + (i + 0.5) / 2048). Reciprocal-square-root entry
// i = 1 / √(1 + (i + 0.5) / 1024) below 1024 and 1 / √(2 × (1 + (i − 1024 + 0.5) / 1024)) above.
const std::array<std::uint32_t, 2048>& reciprocal_table() noexcept;
const std::array<std::uint32_t, 2048>& reciprocal_sqrt_table() noexcept;

// reference_seed(0, x) for a positive normal x, from `table` (reciprocal_sqrt_table()). Inline,
// for the loops that seed many lengths: they take the table once instead of a call per seed.
inline float reciprocal_sqrt_seed(float x, const std::array<std::uint32_t, 2048>& table) noexcept {
  const std::uint32_t bits = std::bit_cast<std::uint32_t>(x);
  const std::int32_t exponent = static_cast<std::int32_t>((bits >> 23) & 0xFFu);
  const std::uint32_t mantissa = bits & 0x7FFFFFu;
  const std::uint32_t odd = static_cast<std::uint32_t>(exponent) & 1u;
  const std::uint32_t entry = table[((odd << 10) | (mantissa >> 13)) ^ 0x400u];
  const std::int32_t e =
      static_cast<std::int32_t>((entry >> 23) & 0xFFu) - (exponent + static_cast<std::int32_t>(odd) - 128) / 2;
  return std::bit_cast<float>((entry & 0x7FFFFFu) | (static_cast<std::uint32_t>(e) << 23));
}

}  // namespace quor_world::spawn
