#pragma once

#include <array>

#include "quor_world/core/error.hpp"
#include "quor_world/vehicle/image/standard_image.hpp"
#include "quor_world/vehicle/wheel/wheel_cast.hpp"

// The suspension stage of one car's vehicle step: finds the ground under each wheel, steps the
// wheels in substeps against the springs, the stops and the ground, and hands what the wheels did
// to the body.
namespace quor_world::suspension_vehicle {

using Inertia = std::array<float, 3>;

// Replaces `prefix` only on success and returns the raw inertia the stage used.
[[nodiscard]] Result<Inertia> apply(standard_image::Prefix& prefix, wheel_cast::Service& cast, float delta);
// The same on the caller's own blocks, which a failure may leave half done.
[[nodiscard]] Result<Inertia> apply_in_place(standard_image::PrefixWords prefix, wheel_cast::Service& cast, float delta);

// The inertia as the car's speed shapes it, from the raw inertia and the inertia-by-speed table.
[[nodiscard]] Result<Inertia> alternate_inertia(standard_image::ConstView image, const Inertia& raw);

}  // namespace quor_world::suspension_vehicle
