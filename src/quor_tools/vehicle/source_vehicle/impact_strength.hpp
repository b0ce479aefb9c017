#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace quor_tools::source_vehicle {

// The strength of the impact a car's image records for its last tick, which sizes the kick a
// wheel it frees leaves with (`loose_wheel_kick`): the image's kick speed while its dent record
// asks for a kick and the speed is finite; none otherwise.
std::optional<float> impact_strength(std::span<const std::uint32_t> image);

}  // namespace quor_tools::source_vehicle
