#pragma once

#include "quor_world/core/error.hpp"
#include "quor_world/core/vector.hpp"

namespace quor_world::pose {

// The pose after `delta` seconds of motion: the axes turned by ω·delta, the position moved by
// v·delta. Accepts 0 ≤ delta ≤ 0.25. The velocities by reference: passed by value, their halves
// came in registers and were spilled for the finite test to read back whole.
[[nodiscard]] Result<Pose> predict(float delta, const Pose& pose, const Vec4& linear_velocity,
                                   const Vec4& angular_velocity);

// The rotation of `angle` radians about the unit `axis`, as a 4x4 with rows 0-2 the turned axes and
// row 3 = (0, 0, 0, 1). Sine and cosine come from a quadrant reduction and short polynomials so that
// they repeat bit for bit everywhere.
[[nodiscard]] Result<Mat4> rotation(float angle, Vec4 axis);

}  // namespace quor_world::pose
