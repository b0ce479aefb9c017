/*
 * Condenses the damage fields of a car image into sixteen indicator values and a flag. Raw damage
 * fills the first eight slots, and the two step functions then turn those into the last eight.
 */
#include "quor_world/damage/mechanical_damage.hpp"

#include <algorithm>

#include "quor_world/vehicle/image/image_fields.hpp"
#include "quor_world/vehicle/image/standard_image.hpp"

namespace quor_world::mechanical_damage {

namespace {

namespace si = standard_image;
namespace f = standard_image::field;
namespace hb = standard_image::handling_block;

// The highest level whose bound the value exceeds; a NaN exceeds none.
float stepped(float value, float first, float second, float third) {
  if (!(value > first)) return 0.0f;
  if (!(value > second)) return 0.2f;
  if (!(value > third)) return 0.7f;
  return 1.0f;
}

}  // namespace

float level_a(float value) { return stepped(value, 0.05f, 0.4f, 0.75f); }
float level_b(float value) { return stepped(value, 0.3f, 0.65f, 0.8f); }

std::optional<Indicators> indicators(std::span<const std::uint32_t> image) {
  if (image.size() < least_words) return std::nullopt;
  // Every field read lies in the first `least_words` words, which end with the handling block.
  const si::ConstView car(image.first(least_words));
  const std::uint32_t wheels = get(car, f::wheel_count);
  // Zero wheels would divide the suspension mean by zero, and more than four would run past the
  // wheel slots into the levels.
  if (wheels == 0 || wheels > si::wheel_count_fixed) return std::nullopt;

  Indicators out;
  auto& v = out.values;
  v[0] = get(car, si::in_image(hb::engine_damage));
  v[1] = get(car, si::in_image(hb::gearbox_damage));
  // The front wheels are those ahead of the car's longitudinal origin.
  float front_wheel = 0.0f;
  float front_suspension = 0.0f;
  float suspension_sum = 0.0f;
  for (std::size_t k = 0; k < wheels; ++k) {
    const float wheel = get(car, si::in_image(hb::wheel_damage[k]));
    const float suspension = get(car, si::in_image(hb::suspension_damage[k]));
    suspension_sum += suspension;
    v[4 + k] = wheel;
    if (get(car, si::wheel(k, si::wheel_field::rest_position)).z > 0.0f) {
      front_wheel = std::max(front_wheel, wheel);
      front_suspension = std::max(front_suspension, suspension);
    }
  }
  // Wheel damage weighs four times as much as suspension damage, and squaring holds small values
  // down: 0.4 suspension and 0.6 wheel give 0.56, then 0.3136.
  const float front = 0.2f * front_suspension + 0.8f * front_wheel;
  v[2] = front * front;
  v[3] = suspension_sum / static_cast<float>(wheels);
  float sum = 0.0f;
  for (std::size_t i = 0; i < 4; ++i) {
    v[8 + i] = level_a(v[i]);
    // Slots of wheels the car lacks are still 0 and add nothing.
    v[12 + i] = level_b(v[4 + i]);
    sum += v[8 + i] + v[12 + i];
  }
  // The smallest level above 0 is 0.2, so light damage under every first bound leaves the flag
  // off.
  out.damaged = sum > 0.0001f;
  return out;
}

}  // namespace quor_world::mechanical_damage
