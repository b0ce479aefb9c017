#pragma once

#include <array>

#include "quor_world/core/error.hpp"
#include "quor_world/core/vector.hpp"
#include "quor_world/vehicle/image/standard_image.hpp"

// Each wheel's view of the body for the force stages: where its tyre touches the ground, how fast
// that point moves, and the ground axes turned by the wheel's steering.
namespace quor_world::force_view {

struct Body {
  Vec4 lateral;  // A: the body's lateral axis
  Vec4 forward;  // B: the body's forward axis
  Vec4 up;
  Vec4 position;
  Vec4 velocity;
  Vec4 angular_velocity;
};

struct Wheel {
  Vec4 mount;         // body space, w = 1
  Vec4 axis;          // the suspension axis, body space
  float travel = 0.0f;
  float radius = 0.0f;
  float cos = 1.0f;   // the applied steering heading
  float sin = 0.0f;
};

struct Input {
  Body body;
  std::array<Wheel, 4> wheels;
};

struct Vectors {
  Vec4 velocity;      // of the body's point at the contact
  Vec4 longitudinal;  // A sin + B cos
  Vec4 lateral;       // A cos - B sin
  Vec4 point;         // the contact point in the world, where the tyre force acts
};

[[nodiscard]] Result<std::array<Vectors, 4>> prepare(const Input& input);

// The input as the image prefix holds it, and the results into the step scratch block.
Input read(standard_image::ConstView image);
void write(standard_image::ScratchView step, const std::array<Vectors, 4>& vectors);

}  // namespace quor_world::force_view
