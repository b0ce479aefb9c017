#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "quor_world/core/error.hpp"
#include "quor_world/vehicle/steering/vehicle_controls.hpp"
#include "quor_world/vehicle/force/vehicle_force.hpp"

// The vehicle step's stage after the grip: surface drag, the two speed ramps, the jolt of a rough
// surface, then the controls with the propulsion and the force frame. Works on a copy of the step
// record that replaces it only on success.
namespace quor_world::vehicle_prepared_frame {

// The surface under a wheel, as its mechanics entry gives it.
struct Material {
  float roughness = 0.0f;
  std::uint8_t kind = 0;  // 255 ends the roughness sum
  // Surface drag: rising from `low_speed` to its full gain at `high_speed`.
  float low_speed = 0.0f;
  float high_speed = 1.0f;
  float drag_gain = 0.0f;
};
// A wheel off any material has none.
using Materials = std::array<std::optional<Material>, 4>;

// The jolt of a rough surface alone: above 8 m/s the mean roughness under the wheels now and then
// kicks the body's angular velocity, drawing from the car's random state at 5700.
[[nodiscard]] Result<void> roughness_jolt(standard_image::View image, const Materials& materials, float delta);

[[nodiscard]] Result<void> apply(vehicle_force::Frame& record, const vehicle_controls::Input& controls,
                                 const Materials& materials, float delta);
// The same on the caller's own blocks, which a failure may leave half done.
[[nodiscard]] Result<void> apply_in_place(vehicle_force::Frame& record, const vehicle_controls::Input& controls,
                                          const Materials& materials, float delta);

}  // namespace quor_world::vehicle_prepared_frame
