#include "quor_world/deformation/deformation_world.hpp"

namespace quor_world::deformation_world {

namespace {
constexpr std::string_view not_built = "body deformation is not built";
}

Result<GroupResult> calculate_group(const impact_frame::Input&, const contact_groups::BodyRecord&,
                                    std::span<const contact_groups::ContactRecord>,
                                    std::span<const contact_groups::Shape>, Registration&,
                                    std::vector<impact_step::CompactRow>) {
  return fail(not_built);
}

Result<MultiGroupResult> calculate_multi_group(const impact_frame::Input&, std::span<const contact_groups::BodyRecord>,
                                               std::span<const contact_groups::ContactRecord>,
                                               std::span<const contact_groups::Shape>, std::span<Registration* const>,
                                               std::uint32_t, std::vector<impact_step::CompactRow>) {
  return fail(not_built);
}

}  // namespace quor_world::deformation_world
