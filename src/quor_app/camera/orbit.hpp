#pragma once

#include <array>
#include <expected>
#include <string>
#include <string_view>

#include "quor_app/core/result.hpp"
#include "quor_engine/app/app.hpp"
#include "quor_engine/scene/math.hpp"
#include "quor_engine/scene/transform.hpp"

// The static viewer's orbit camera: the view circles a target point under keyboard control.
namespace quor_app {

// Angles in radians; the radius is the size of the viewed scene.
struct Orbit {
  float yaw = 0.0f;
  float pitch = 0.0f;
  float distance = 1.0f;
  quor_engine::math::Vec3 target{};
  float radius = 1.0f;
  bool operator==(const Orbit&) const = default;
};

// The orbit as set up for the scene; Home restores it.
struct InitialOrbit {
  Orbit orbit;
};

// Marks the one camera entity whose transform the orbit drives.
struct ViewerCamera {};

// The eye position of an orbit: target + distance x (sin yaw cos pitch, sin pitch, cos yaw cos pitch).
quor_engine::math::Vec3 eye_position(const Orbit& orbit) noexcept;

// The camera transform of an orbit: at the eye, looking at the target with +Y up, scale 1.
quor_engine::transform::Transform camera_transform(const Orbit& orbit) noexcept;

// The per-frame keyboard update of the orbit and the viewer camera. Does nothing in a frame in
// which not exactly one entity carries ViewerCamera. Escape sends the exit request (success).
quor_engine::SystemResult update_orbit(quor_engine::ecs::World& world);

// Parses "x,y,z" into three finite coordinates of magnitude at most 100000.
[[nodiscard]] Result<std::array<float, 3>> vector(std::string_view text);

}  // namespace quor_app
