#pragma once

#include <cstdint>

#include "quor_world/core/error.hpp"
#include "quor_world/core/vector.hpp"

namespace quor_world::dynamics {

struct Substeps {
  std::uint32_t count = 0;
  float delta = 0.0f;    // delta × inverse, not delta / count
  float inverse = 0.0f;  // 1 / count
};

// Splits a step of `delta` seconds into substeps of about 1 ms: count = trunc(delta × 999.99994),
// at least 1. Refuses a delta that is not positive and finite, or above 0.25 s.
[[nodiscard]] Result<Substeps> substeps(float delta);

// True when `delta` is a step delta the solver accepts: finite, above 0 (positive subnormals pass,
// -0 does not) and at most 0.25.
bool valid_delta(float delta) noexcept;

// What the impulse operations need of a body: its pose (only the axes, rows 0-2, are used), its mass
// and its principal moments of inertia about those axes.
struct MassView {
  Pose pose;
  float mass = 0.0f;
  float ixx = 0.0f;
  float iyy = 0.0f;
  float izz = 0.0f;
};

struct MotionView {
  Vec4 linear_velocity;
  Vec4 angular_velocity;
  Vec4 centre_of_mass;
};

struct Velocities {
  Vec4 linear;
  Vec4 angular;
};

// The change of angular velocity that impulse `impulse` at arm `arm` (from the centre of mass) gives.
[[nodiscard]] Result<Vec4> angular_impulse(const MassView& body, Vec4 impulse, Vec4 arm);
// Both velocities after the impulse.
[[nodiscard]] Result<Velocities> apply_impulse(const MassView& body, Vec4 linear_velocity, Vec4 angular_velocity, Vec4 impulse,
                                               Vec4 arm);
// The impulse applied at world point `point`; the centre of mass is kept.
[[nodiscard]] Result<MotionView> apply_impulse_at_point(const MassView& body, const MotionView& motion, Vec4 impulse, Vec4 point);
// The velocity of the body's material point at world point `point`.
[[nodiscard]] Result<Vec4> point_velocity(const MotionView& motion, Vec4 point);
// Integrates accelerations over `delta`: the centre of mass gains only the ½·a·Δt² part, since the
// pose prediction adds the velocity's own displacement.
[[nodiscard]] Result<MotionView> apply_solver_contribution(const MotionView& motion, Vec4 linear_acceleration,
                                                           Vec4 angular_acceleration, float delta);

}  // namespace quor_world::dynamics
