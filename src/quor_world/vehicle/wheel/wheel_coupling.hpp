#pragma once

#include <array>

#include "quor_world/core/error.hpp"
#include "quor_world/core/vector.hpp"
#include "quor_world/step/dynamics.hpp"

// Each wheel is a small mass sliding along its suspension axis, and the body and the wheels meet
// only through impulses along those axes. The coupling measures, once per tick, how an impulse
// along one wheel's axis changes the axial speeds at all four wheels, by probing a copy of the body.
namespace quor_world::wheel_coupling {

struct Wheel {
  Vec4 hub;     // world point
  Vec4 axis;    // suspension axis (world)
  Vec4 normal;  // ground contact normal
};

using Matrix = std::array<std::array<float, 4>, 4>;

struct Coupling {
  // spring[j][i]: the change of axial speed at wheel i per unit impulse along wheel j's axis.
  Matrix spring{};
  // contact[j][i]: the same response projected for a ground contact at wheel j.
  Matrix contact{};
  // The axial hub speeds before any impulse.
  std::array<float, 4> hub_speeds{};
};

// `body` gives the mass term, inertia and pose, `motion` the velocities and position.
[[nodiscard]] Result<Coupling> prepare(const dynamics::MassView& body, const dynamics::MotionView& motion,
                                       const std::array<Wheel, 4>& wheels);

}  // namespace quor_world::wheel_coupling
