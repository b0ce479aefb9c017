#pragma once

#include "quor_world/core/error.hpp"
#include "quor_world/core/vector.hpp"
#include "quor_world/vehicle/image/image_fields.hpp"

// The visible pose of the chassis on the car body: a lean from the filtered body acceleration,
// roll and pitch from the suspension heights, a lift where an axle bottoms out and a periodic shake
// read from two tables of 60 entries, published as a 4 x 4 transform at the head of the prefix.
namespace quor_world::vehicle_chassis {

// Replaces `prefix` only when every output is finite.
[[nodiscard]] Result<void> apply(standard_image::Prefix& prefix, float delta);
// The same on the caller's own blocks, which a failure may leave half done.
[[nodiscard]] Result<void> apply_in_place(standard_image::PrefixWords prefix, float delta);

// The value of a 60-entry table at a fractional phase, read cyclically (phase 60 blends entries 59
// and 0).
float interpolate(standard_image::ConstView image, standard_image::Range<float, standard_image::field::shake_entries> table,
                  float phase);

[[nodiscard]] Result<Vec4> norm(const Vec4& v);

}  // namespace quor_world::vehicle_chassis
