#pragma once

#include <array>

#include "quor_world/core/error.hpp"
#include "quor_world/core/vector.hpp"
#include "quor_world/vehicle/image/standard_image.hpp"
#include "quor_world/vehicle/wheel/wheel_cast.hpp"

// The suspension step's preparation on the image prefix: rebases the wheels onto the body's
// current pose, predicts the body over the step, casts the wheels against the track, resolves the
// contacts and measures how the wheels couple through the body.
namespace quor_world::suspension_prepare {

using Slots = std::array<wheel_cast::Slot, 4>;

// row0 v.x + row1 v.y + row2 v.z + row3 v.w: a body-space point (w = 1) or direction (w = 0) in
// the world.
Vec4 transform(const Pose& basis, Vec4 v) noexcept;

// The body's axes and position in the prefix (5600..5663), read and written as one pose.
Pose body_basis(standard_image::ConstView image);
void put_body_basis(standard_image::View image, const Pose& basis);
// Each lane divided by d.
Vec4 divided(Vec4 v, float d) noexcept;

// The four wheels' hub, cast mount and world axis from the body basis in the prefix.
[[nodiscard]] Result<void> frames(standard_image::View image);

// Replaces `prefix` and fills `slots` only on success.
[[nodiscard]] Result<void> apply(standard_image::Prefix& prefix, wheel_cast::Service& cast, Slots& slots, float delta);
// The same on the caller's own blocks, which a failure may leave half done.
[[nodiscard]] Result<void> apply_in_place(standard_image::PrefixWords prefix, wheel_cast::Service& cast, Slots& slots,
                                          float delta);

}  // namespace quor_world::suspension_prepare
