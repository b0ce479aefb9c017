#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "quor_world/body/body_record.hpp"
#include "quor_world/core/error.hpp"
#include "quor_world/vehicle/image/standard_image.hpp"

// After the vehicle step, the publication counts the published effect's timer down and hands the
// vehicle's velocities back to the solver's body record (the head block).
namespace quor_world::vehicle_publication {

// The event word the publication leaves for the receiving side.
inline constexpr std::uint32_t published_event = 0x009A0C90;
// The longest step the publication takes.
inline constexpr float max_delta = 0.1f;

struct State {
  std::vector<std::uint32_t> image;  // the whole Standard image
  body_record::Record head{};
};

// Checks the framing and the branch words, then publishes on copies.
[[nodiscard]] Result<State> calculate(std::span<const std::uint32_t> image, const body_record::Record& head,
                                      float delta);
// The same checks and update in place, for a caller that keeps its state; on failure nothing changes.
[[nodiscard]] Result<void> update_in(std::span<std::uint32_t> image, body_record::Record& head, float delta);
// The update alone, on an image and a delta already checked.
void update_without_rebuild(standard_image::View image, body_record::Record& head, float delta);

}  // namespace quor_world::vehicle_publication
