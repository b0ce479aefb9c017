#pragma once

#include <optional>

#include "quor_formats/track/ai_choreographer.hpp"

namespace quor_tools::ai_pacing {

// The rubber band of one AI car: the power factor the catch-up configuration gives it for its
// gap to the reference car, or none. No power once blocked: while its race distance is not
// beyond `minRaceDistance`, or while it is not faster than `minSpeed` (m/s). Ahead of the
// reference car (behind it with `playerCatchup`) by more than `minDistance`, the power runs from
// `powerAtMinDistance` to `powerAtMaxDistance` as the gap grows to `upper_distance`; else,
// with `reverseEnabled` and more than `reverseMinDistance` behind, from the reverse powers over
// the reverse distances. Each power stays within the range of its two ends.
std::optional<float> catch_up_power(const quor_formats::ai::CatchUp& config, float speed, float car_distance,
                                    float reference_distance, float upper_distance) noexcept;

}  // namespace quor_tools::ai_pacing
