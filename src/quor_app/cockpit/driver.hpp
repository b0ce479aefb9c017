#pragma once

#include "quor_app/package/car.hpp"

// The driver seated in the cockpit. The driver's assembly (model, skeleton, hand and foot
// targets, pose) is not built yet, so no cockpit has a driver; what is here is what the lean of
// the driver's body reads of one.
namespace quor_app::driver {

struct Driver {
  Matrix4 root{};            // the seat frame: the driver's placement in the car's space
  float left_hand_x = 0.0f;  // where the body leans from, along the seat frame's first axis
};

}  // namespace quor_app::driver
