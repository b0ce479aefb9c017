#pragma once

#include <cstddef>
#include <optional>
#include <variant>

#include "quor_app/package/car.hpp"

// The driver seated in the cockpit. The driver's assembly (model, skeleton, hand and foot
// targets, pose) is not built yet, so no cockpit has a driver; what is here is what the lean of
// the driver's body reads of one.
namespace quor_app::driver {

// Where a hand or a foot is placed: on an animated interior node (its slot), under one (the slot
// and the dummy's matrix relative to it), or at a still dummy's matrix in car space.
struct OnPart {
  std::size_t slot = 0;
};
struct UnderPart {
  std::size_t slot = 0;
  Matrix4 relative{};
};
struct Fixed {
  Matrix4 matrix{};
};
using Target = std::variant<OnPart, UnderPart, Fixed>;

// A hand or a foot: its target, when its dummy exists, and its chain of joints (upper, mid and
// end) with the joint whose side the chain bends to (hint).
struct Limb {
  std::optional<Target> target;
  std::size_t upper = 0;
  std::size_t mid = 0;
  std::size_t end = 0;
  std::size_t hint = 0;
};

struct Driver {
  Matrix4 root{};            // the seat frame: the driver's placement in the car's space
  float left_hand_x = 0.0f;  // where the body leans from, along the seat frame's first axis
};

}  // namespace quor_app::driver
