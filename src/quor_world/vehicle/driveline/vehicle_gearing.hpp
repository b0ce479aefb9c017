#pragma once

#include <cstdint>
#include <vector>

#include "quor_world/core/error.hpp"
#include "quor_world/vehicle/image/standard_image.hpp"

// The gearbox's up- and down-shift speeds, from the gear table and the engine's power curve. Runs
// when the car is built.
namespace quor_world::vehicle_gearing {

struct Context {
  std::vector<std::uint64_t> driven_wheels;
  standard_image::Prefix state{};
};

// The highest engine speed the curve search starts from is this share of the speed limit.
inline constexpr float search_share = 0.98f;
// A gear without a found shift point keeps this up-shift speed.
inline constexpr float no_upshift = 10000.0f;

// Returns the context with the thresholds of gears 1..9 set; the input is left as it was.
[[nodiscard]] Result<Context> initialize(const Context& context);

}  // namespace quor_world::vehicle_gearing
