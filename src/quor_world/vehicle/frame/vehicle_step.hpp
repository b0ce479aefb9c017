#pragma once

#include <array>
#include <cstdint>

#include "quor_world/core/error.hpp"
#include "quor_world/core/vector.hpp"
#include "quor_world/vehicle/image/standard_image.hpp"
#include "quor_world/vehicle/force/vehicle_contact_force.hpp"
#include "quor_world/vehicle/steering/vehicle_controls.hpp"
#include "quor_world/vehicle/force/vehicle_force.hpp"
#include "quor_world/vehicle/wheel/wheel_cast.hpp"

// One step of one car's own vehicle model: validates the record, runs the vehicle stages in their
// fixed order (driver preparation, force view, grip with the suspension, the prepared frame with
// drag, controls, propulsion and forces, then the post-force and chassis stages) and ends with the
// finish phase, which applies the angle stabiliser, the rest hold and the ground braking to the
// car's outer motion (its velocity, angular velocity, axes and position in the image).
namespace quor_world::vehicle_step {

// The vehicle step record is the force frame's record: the driven wheels, the image prefix, the
// step scratch block and the equation image travel together through every stage.
using Record = vehicle_force::Frame;
using Mechanics = std::array<vehicle_contact_force::Entry, 4>;

struct Stepped {
  Record record;
  // The surface under each wheel as the step resolved it (kind `none` for a wheel on none).
  Mechanics mechanics;
};

// The longest step the vehicle model takes.
inline constexpr float max_delta = 0.1f;

// `controls` carries the steering the controls run; the caller's record is untouched on failure.
[[nodiscard]] Result<Stepped> apply(const Record& record, wheel_cast::Service& cast,
                                    const vehicle_controls::Input& controls, vehicle_contact_force::Table table,
                                    float delta, float gravity);
// The same step on the caller's record itself, which a failure may leave half stepped.
[[nodiscard]] Result<Mechanics> apply_in_place(Record& record, wheel_cast::Service& cast,
                                               const vehicle_controls::Input& controls,
                                               vehicle_contact_force::Table table, float delta, float gravity);

[[nodiscard]] Result<void> validate(standard_image::ConstPrefixWords prefix, float delta);

// Updates the outer motion in place; `anchor` is the position at the start of the step.
[[nodiscard]] Result<void> finish(standard_image::PrefixWords prefix, const Vec4& anchor, float delta);

// A four-lane vector of the prefix at a byte offset, refused beyond the prefix.
[[nodiscard]] Result<Vec4> v(const standard_image::Prefix& prefix, std::uint32_t offset);
[[nodiscard]] Result<void> store(standard_image::Prefix& prefix, std::uint32_t offset, const Vec4& value);

}  // namespace quor_world::vehicle_step
