#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "quor_app/cockpit/driver/driver.hpp"
#include "quor_app/cockpit/interior_anim.hpp"
#include "quor_app/cockpit/reach/lever.hpp"
#include "quor_app/cockpit/reach/reach_setup.hpp"
#include "quor_app/core/result.hpp"
#include "quor_app/package/car.hpp"
#include "quor_app/race/start/suit.hpp"
#include "quor_formats/container/pssg.hpp"

// Seats the driver in the cockpit while the cockpit is built: the model's level-1 meshes become
// parts of the car package (the suit tinted when tints are given), and the driver's clips, limbs
// and targets are bound to the interior.
namespace quor_app::driver {

// The driver of the interior `stem` (whose scene is `tree`, placed by `anchor`); none when the
// interior has no driver seat ("D_bip_position"), no driver animation file or no "Neutral" clip,
// in which case nothing is added to `car`.
[[nodiscard]] Result<std::optional<Driver>> append(const std::filesystem::path& game_root, std::string_view stem,
                                                   const quor_formats::pssg::Tree& tree, const Matrix4& anchor, Car& car,
                                                   const interior_anim::Interior* interior, const reach::Setup* setup,
                                                   const reach::Lever* lever, const std::optional<suit::Tints>& tints);

// A clip's channels bound to the joints they move: translations and rotations of named joints.
ChannelList bound(std::span<const Joint> joints, const quor_formats::neanim::Clip& clip);

}  // namespace quor_app::driver
