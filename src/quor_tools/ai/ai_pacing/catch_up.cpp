/*
 * Turns a car's gap to the reference car into a power factor, trying the forward ramp first and
 * the reverse ramp only if that one does not apply; nothing is kept between calls.
 */
#include "quor_tools/ai/ai_pacing/catch_up.hpp"

#include <algorithm>

namespace quor_tools::ai_pacing {
namespace {

// From `at_min` to `at_max` as the gap runs from `min` to `max`; `at_min` when the two ends meet.
float ramp(float gap, float min, float max, float at_min, float at_max) noexcept {
  // The share is not limited here, so a gap past `max` overshoots until the clamp below; its ends
  // are sorted because power may fall with the gap.
  const float t = max == min ? 0.0f : (gap - min) / (max - min);
  const float power = at_min + t * (at_max - at_min);
  return std::clamp(power, std::min(at_min, at_max), std::max(at_min, at_max));
}

}  // namespace

std::optional<float> catch_up_power(const quor_formats::ai::CatchUp& config, float speed, float car_distance,
                                    float reference_distance, float upper_distance) noexcept {
  // Squaring lets a reversing car qualify: at -5.5 with a minimum of 5, 30.25 exceeds 25.
  const bool blocked = !(car_distance > config.minRaceDistance) || speed * speed <= config.minSpeed * config.minSpeed;
  if (blocked) return std::nullopt;
  const float gap = config.playerCatchup ? reference_distance - car_distance : car_distance - reference_distance;
  if (config.enabled && gap > config.minDistance) {
    return ramp(gap, config.minDistance, upper_distance, config.powerAtMinDistance, config.powerAtMaxDistance);
  }
  const float behind = reference_distance - car_distance;
  if (config.reverseEnabled && behind > config.reverseMinDistance) {
    return ramp(behind, config.reverseMinDistance, config.reverseMaxDistance, config.reversePowerAtMinDistance,
                config.reversePowerAtMaxDistance);
  }
  return std::nullopt;
}

}  // namespace quor_tools::ai_pacing
