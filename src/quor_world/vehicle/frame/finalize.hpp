#pragma once

#include <array>

#include "quor_world/core/error.hpp"
#include "quor_world/core/vector.hpp"
#include "quor_world/step/dynamics.hpp"

// Turns the suspension's substeps into the body's motion: the wheels' impulses of the step are
// applied to the body twice, once weighted by when within the step they came, to predict where the
// body goes, and once in full, to give its velocities at the end of the step.
namespace quor_world::finalize {

struct Body {
  Pose basis;  // axes and the position the impulses turn about
  float mass = 0.0f;
};

// One wheel's share of the step.
struct Wheel {
  Vec4 point;   // the hub, in the world
  Vec4 axis;    // c: the suspension axis
  Vec4 normal;  // m: the ground's normal
  // (full, weighted) impulse on the body along the axis: the spring, the damper and the stops.
  std::array<float, 2> axial{};
  // (full, weighted) ground impulse along the axis. The wheel slides only along its axis, so the
  // rest of the ground's push (along the normal) reaches the body directly.
  std::array<float, 2> ground{};
  float travel = 0.0f;
  float lower = 0.0f;  // travel bounds
  float upper = 0.0f;
};

struct WheelResult {
  float lower = 0.0f;
  float upper = 0.0f;
  float travel = 0.0f;  // clamped between the bounds
  float offset = 0.0f;  // above the lower bound
  float load = 0.0f;    // the ground's mean push along the axis over the step
};

struct Finished {
  Pose pose;  // predicted over the step
  dynamics::Velocities velocities;
  std::array<WheelResult, 4> wheels{};
};

// One impulse pass over the four wheels; parity 0 takes the full impulses, parity 1 the weighted.
[[nodiscard]] Result<dynamics::Velocities> pass(const dynamics::MassView& body, Vec4 centre,
                                                const dynamics::Velocities& velocities,
                                                const std::array<Wheel, 4>& wheels, int parity);

// `anchor` is the body's diagonal inertia for the passes.
[[nodiscard]] Result<Finished> finish(const Body& body, const dynamics::Velocities& velocities,
                                      const std::array<Wheel, 4>& wheels, const std::array<float, 3>& anchor,
                                      float delta);

}  // namespace quor_world::finalize
