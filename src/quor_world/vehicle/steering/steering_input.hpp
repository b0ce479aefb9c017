#pragma once

#include "quor_world/core/error.hpp"

// The driver's steering input made ready for the steering: a damaged car's steering shakes, with
// a pattern fixed in the distance travelled (so the same stretch of road shakes the same way at
// any time), and the result stays within -1..1.
namespace quor_world::steering_input {

struct Input {
  float steering = 0.0f;  // -1..1
  float shake = 0.0f;     // the shake amount; below 0.5 the shake pulls one way only
  float speed = 0.0f;
  float distance = 0.0f;  // travelled
};

[[nodiscard]] Result<float> condition(const Input& input);

}  // namespace quor_world::steering_input
