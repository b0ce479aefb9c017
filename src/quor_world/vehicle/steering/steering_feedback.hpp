#pragma once

#include "quor_world/core/error.hpp"
#include "quor_world/core/vector.hpp"

// The angle the steered wheels would take to follow the car's travel: below 2 m/s the driver's
// own lock, from 4 m/s the direction in which the steered axle's midpoint moves, blended between.
namespace quor_world::steering_feedback {

struct Record {
  float steering = 0.0f;  // the driver's input, -1..1
  float lock = 0.0f;      // full lock, radians
  float speed = 0.0f;     // along the body
  Vec4 lateral;           // the body's axes
  Vec4 up;
  Vec4 forward;
  Vec4 position;
  Vec4 velocity;
  Vec4 angular_velocity;
  Vec4 contact_a;         // where the steered wheels touch the ground (world)
  Vec4 contact_b;
  // The assisted steering's angle gate: the travel direction and the axis it is compared with.
  Vec4 direction;
  Vec4 reference;
};

[[nodiscard]] Result<float> calculate(const Record& record);

}  // namespace quor_world::steering_feedback
