#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <utility>
#include <vector>

#include "quor_world/step/grouped_physical_frame.hpp"

// What the single-car runtime hands the world advance as its geometry provider: the world's body
// list and the remaining contact capacity go unchanged to the runtime's track-contact callback,
// whose records (bodies against fixed world geometry) or Error come back as they are.
namespace quor_world::vehicle_world {

using TrackContacts = std::function<Result<std::vector<contact_groups::ContactRecord>>(
    std::span<const contact_groups::BodyRecord> bodies, std::uint64_t remaining)>;

class Provider final : public grouped_physical_frame::GeometryProvider {
 public:
  explicit Provider(TrackContacts track) : track_(std::move(track)) {}

  [[nodiscard]] Result<std::vector<contact_groups::ContactRecord>> contacts(std::span<const contact_groups::BodyRecord> bodies,
                                                             std::uint64_t remaining) override {
    if (!track_) return fail("vehicle world has no track-contact callback");
    return track_(bodies, remaining);
  }

 private:
  TrackContacts track_;
};

}  // namespace quor_world::vehicle_world
