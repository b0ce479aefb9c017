#pragma once

#include <array>

#include "quor_world/core/vector.hpp"

namespace quor_tools::source_vehicle {

// One wheel's state as the presentation places the wheel: relative to the car body, at rest
// about `pivot`, moved by the steer, the spin, the suspension travel and the body's deformation.
struct WheelPose {
  quor_world::Mat4 extra_rotation = quor_world::Mat4::identity();  // identity without a deforming body
  std::array<float, 2> steering{1.0f, 0.0f};  // the steer's direction (cos, sin)
  std::array<float, 3> pivot{};               // the wheel's rest centre in car space
  std::array<float, 3> suspension_axis{};
  float travel = 0.0f;  // along the suspension axis
  float spin = 0.0f;    // radians
  std::array<float, 3> extra_offset{};  // zero without a deforming body
};

}  // namespace quor_tools::source_vehicle
