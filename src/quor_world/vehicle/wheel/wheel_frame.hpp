#pragma once

#include <array>

#include "quor_world/core/error.hpp"
#include "quor_world/core/vector.hpp"

// Places the four wheels on the body: each wheel's mount point and suspension axis turned into
// the world, and its hub at the current travel along that axis.
namespace quor_world::wheel_frame {

struct Frame {
  Vec4 hub;    // world point
  Vec4 mount;  // world point
  Vec4 axis;   // world direction
};

// `mounts` are body-space points, `axes` body-space directions.
[[nodiscard]] Result<std::array<Frame, 4>> prepare(const Pose& basis, const std::array<Vec4, 4>& mounts,
                                                   const std::array<Vec4, 4>& axes,
                                                   const std::array<float, 4>& travel);

}  // namespace quor_world::wheel_frame
