#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "quor_world/damage/body_impact.hpp"
#include "quor_world/deformation/deformation_world.hpp"
#include "quor_world/step/grouped_physical_frame.hpp"
#include "quor_world/step/physical_world.hpp"
#include "quor_world/vehicle/frame/vehicle_job.hpp"
#include "quor_world/vehicle/frame/vehicle_outer.hpp"

// One car in a physical world of its own: the car's body is the world's only dynamic body and its
// wheels touch the track through wheel contact shapes. Each tick runs the car's vehicle stage,
// advances the private world with the car's wheel contacts (and, on request, track geometry or a
// deforming body) and turns the solver's body contacts into body impacts.
namespace quor_world::vehicle_world {

// What the single-car runtime hands the world advance as its geometry provider: the world's body
// list, the remaining contact capacity and the frame's record list go unchanged to the runtime's
// track-contact callback, which appends its records (bodies against fixed world geometry) to the
// list as a provider does; its Error comes back as it is.
using TrackContacts = std::function<Result<void>(std::span<const contact_groups::BodyRecord> bodies, std::uint64_t remaining,
                                                 std::vector<contact_groups::ContactRecord>& out)>;

class Provider final : public grouped_physical_frame::GeometryProvider {
 public:
  explicit Provider(TrackContacts track) : track_(std::move(track)) {}

  [[nodiscard]] Result<void> contacts(std::span<const contact_groups::BodyRecord> bodies, std::uint64_t remaining,
                                      std::vector<contact_groups::ContactRecord>& out) override {
    if (!track_) return fail("vehicle world has no track-contact callback");
    return track_(bodies, remaining, out);
  }

 private:
  TrackContacts track_;
};

// Wheel contact shapes a world may have, and every shape of it in all.
inline constexpr std::uint32_t max_wheel_shapes = 4096;
inline constexpr std::size_t max_shapes = 5097;
// Wheel contact records a tick may carry: without a geometry provider, with one in a registered
// world, and otherwise.
inline constexpr std::size_t max_pool_plain = 4;
inline constexpr std::size_t max_pool_registered = 64;
inline constexpr std::size_t max_pool_other = 10000;

inline constexpr contact_groups::Shape body_shape{0, 0, 1, 0};
inline constexpr contact_groups::Shape wheel_shape{1, 0, 0, 0};

struct State {
  physical_world::World physical;
  std::uint32_t mode = 0;  // 1: made by from_registered
  vehicle_outer::State outer;
  std::vector<contact_record::Record> pool;  // the car's wheel contact pool
  std::vector<contact_groups::Shape> shapes;
  // The damage random state the body impacts draw from.
  std::optional<std::uint32_t> damage_random;
};

// The body impacts of a tick: enabled or not, with their parameters.
struct ImpactSettings {
  bool enabled = false;
  body_impact::Parameters parameters;
  body_impact::EventKinds kinds{};
};

struct Advanced {
  State state;
  std::uint64_t count = 0;  // records the physical advance counted
};

// A freshly built car (its head block not yet linked to any world) in a world of its own whose
// manager the caller made; `shape_count` wheel contact shapes, 1..4,096.
[[nodiscard]] Result<State> from_registered(vehicle_outer::State outer, grouped_physical_frame::Manager manager,
                                            std::uint32_t shape_count);

// The car's tick; on failure the caller keeps its state. A deformation registration needs a
// geometry provider to take part; it carries the car's image into the advance and the final image
// out of it, so the caller hands in a copy it keeps only on success.
[[nodiscard]] Result<Advanced> calculate_owned(const State& state, wheel_cast::Service& cast,
                                               const vehicle_controls::Input& controls,
                                               vehicle_contact_force::Table table, vehicle_handling::Queries queries,
                                               grouped_physical_frame::GeometryProvider* provider, float gravity,
                                               const ImpactSettings& impacts, const vehicle_job::Receiver* receiver,
                                               deformation_world::Registration* registration);

// The number of consecutive wheel contact shapes from shape 1.
std::size_t leading_wheel_shapes(std::span<const contact_groups::Shape> shapes) noexcept;

}  // namespace quor_world::vehicle_world
