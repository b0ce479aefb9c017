#pragma once

#include <span>

#include "quor_world/core/error.hpp"
#include "quor_world/core/vector.hpp"
#include "quor_world/vehicle/frame/vehicle_job.hpp"
#include "quor_world/vehicle/wheel/wheel_contacts.hpp"

// The guard around one car's vehicle stage: checks that the car's whole state is consistent and
// its own, runs the vehicle job, emits the car's wheel contacts and repairs its body basis. The
// single-car runtime and the shared multi-car world run the same manager; they differ only in the
// wheel casts they hand in.
namespace quor_world::vehicle_manager {

struct ContactOutput {
  vehicle_outer::State state;
  vehicle_step::Mechanics mechanics;
  // The pool with the car's new wheel contact records appended.
  wheel_contacts::Pool contacts;
};

// The state is taken over; on failure the caller keeps the state it had.
[[nodiscard]] Result<ContactOutput> contacts(const vehicle_outer::State& state, const wheel_contacts::Pool& pool,
                                             const vehicle_job::Services& services,
                                             const vehicle_job::Receiver* receiver, float delta, float gravity);
// The same on a state the caller hands over, worked on in place: its image is never copied.
[[nodiscard]] Result<ContactOutput> contacts(vehicle_outer::State&& state, const wheel_contacts::Pool& pool,
                                             const vehicle_job::Services& services,
                                             const vehicle_job::Receiver* receiver, float delta, float gravity);

// The same without a receiver on the caller's own state, which stays where it is: the car's new
// wheel contact records are appended to `pool` itself. A failure may leave the state half done and
// the pool with records appended. Only the image is worked on: the step record's own prefix is
// left as the caller had it (the prefix before the stage, which the caller keeps for a failure or
// brings up to date when it keeps the result), and so it is not checked against the image.
[[nodiscard]] Result<vehicle_step::Mechanics> contacts_in_place(vehicle_outer::State& state, wheel_contacts::Pool& pool,
                                                                const vehicle_job::Services& services, float delta,
                                                                float gravity);

// Re-orthonormalises the body basis of a whole image and refreshes its published copy.
[[nodiscard]] Result<void> repair(std::span<std::uint32_t> image);

[[nodiscard]] Result<Vec4> norm(const Vec4& v);

}  // namespace quor_world::vehicle_manager
