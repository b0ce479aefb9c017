#pragma once

#include <functional>

#include "quor_world/core/error.hpp"
#include "quor_world/vehicle/force/vehicle_handling.hpp"
#include "quor_world/vehicle/frame/vehicle_outer.hpp"
#include "quor_world/vehicle/frame/vehicle_publication.hpp"

// The vehicle stage proper of one car, in its fixed order: synchronisation with the solver's
// body, the vehicle step, publication and handling effects.
namespace quor_world::vehicle_job {

// A caller's publication: takes a fresh publication record (no image, a zeroed head) and the
// step length, and gives the published state that the handling effects then run on.
using Receiver = std::function<Result<vehicle_handling::State>(const vehicle_publication::State& record, float delta)>;

struct Output {
  vehicle_outer::State state;
  vehicle_step::Mechanics mechanics;
};

// Everything one car's stage is handed besides its state: the caller's wheel casts, the car's
// controls, the surfaces' mechanics and the collision queries of the handling.
struct Services {
  wheel_cast::Service& cast;
  const vehicle_controls::Input& controls;
  vehicle_contact_force::Table table;
  vehicle_handling::Queries queries = std::nullopt;
};

[[nodiscard]] Result<Output> calculate_staged(const vehicle_outer::State& state, const Services& services,
                                              const Receiver* receiver, float delta, float gravity);
// The same on a state the caller hands over, worked on in place: its image is never copied.
[[nodiscard]] Result<Output> calculate_staged(vehicle_outer::State&& state, const Services& services,
                                              const Receiver* receiver, float delta, float gravity);
// The same without a receiver on the caller's own state, which stays where it is (neither its
// image nor its step record is moved or copied); a failure may leave it half done. The step
// works on the image alone: the step record's own prefix is left as it was, for the caller to
// keep as the prefix before the step or to bring up to date.
[[nodiscard]] Result<vehicle_step::Mechanics> calculate_in_place(vehicle_outer::State& state, const Services& services,
                                                                 float delta, float gravity);

// The ownership both the manager and the job check: a whole image whose prefix is the step
// record's copy.
bool owned(const vehicle_outer::State& state);

}  // namespace quor_world::vehicle_job
