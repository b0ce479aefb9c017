#pragma once

#include <span>
#include <vector>

#include "quor_app/cockpit/driver/driver.hpp"
#include "quor_app/cockpit/driver/driver_model.hpp"

// The two-bone reach that puts a hand on the wheel or a lever and a foot on its pedal.
namespace quor_app::driver::ik {

// Bends `limb`'s upper, mid and end joints so that the end reaches `target` (driver model space)
// in the plane of the hint joint and takes the target's rotation: `locals` are rewritten (their
// translations kept, their scale dropped); `worlds` are the joints' model-space matrices before
// the solve. A target at the upper joint, or in line with the hint, has no bend plane: the limb
// keeps its animated pose.
void reach(std::vector<Matrix4>& locals, std::span<const Matrix4> worlds, std::span<const Joint> joints, const Limb& limb,
           const Matrix4& target);

}  // namespace quor_app::driver::ik
