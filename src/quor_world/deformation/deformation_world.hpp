#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "quor_world/step/contact_groups.hpp"
#include "quor_world/core/error.hpp"
#include "quor_world/step/impact_frame.hpp"

// The solve of islands that hold deforming bodies. The deforming frames that run the deformation
// callback inside the island's solve are not built yet: the world carries registrations and threads
// their seed through the frame, and the solves below refuse with "body deformation is not built".
namespace quor_world::deformation_world {

struct Registration {
  std::uint32_t seed = 0;
  std::uint8_t seed_flag = 0;
};

struct GroupResult {
  impact_frame::Output frame;
  std::vector<contact_groups::ContactRecord> records;
};

struct MultiGroupResult {
  impact_frame::Output frame;
  std::vector<contact_groups::ContactRecord> records;
  std::uint32_t seed = 0;
  std::uint8_t seed_flag = 0;
};

// One deforming body alone in its island.
[[nodiscard]] Result<GroupResult> calculate_group(const impact_frame::Input& input, const contact_groups::BodyRecord& body,
                                                  std::span<const contact_groups::ContactRecord> records,
                                                  std::span<const contact_groups::Shape> shapes, Registration& registration,
                                                  std::vector<impact_step::CompactRow> rows);

// Several bodies of which at least one deforms; one optional registration per member.
[[nodiscard]] Result<MultiGroupResult> calculate_multi_group(const impact_frame::Input& input,
                                                             std::span<const contact_groups::BodyRecord> bodies,
                                                             std::span<const contact_groups::ContactRecord> records,
                                                             std::span<const contact_groups::Shape> shapes,
                                                             std::span<Registration* const> registrations, std::uint32_t seed,
                                                             std::vector<impact_step::CompactRow> rows);

}  // namespace quor_world::deformation_world
