#pragma once

#include <array>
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

}  // namespace quor_world::spawn
