#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "quor_tools/track/dynamic_props/pieces.hpp"
#include "quor_tools/vehicle/part_bounds.hpp"
#include "quor_world/core/vector.hpp"
#include "quor_world/step/grouped_physical_frame.hpp"

namespace quor_tools::dynamic_props {
class PropWorld;
}

// The body panels that the loose-part decisions let come off: their extents in the car's
// high-detail scene, launched into the prop world as boxes with rounded edges when they detach,
// and nudged each tick so that a panel lying on the road settles flat instead of rocking on an
// edge for ever.
namespace quor_tools::loose_panel {

using part_bounds::Bounds;
using quor_world::Mat4;
using quor_world::Vec4;

// The panels a scene may name.
inline constexpr std::array<std::string_view, 22> panel_names = {
    "bonnet",    "boot",      "bumper_bl", "bumper_br",  "bumper_bm",  "bumper_fl",  "bumper_fr",     "bumper_fm",
    "door_bl",   "door_br",   "door_fl",   "door_fr",    "exhaust",    "exhaust_b",  "exhaust_bl",    "exhaust_br",
    "wing_bl",   "wing_br",   "wing_fl",   "wing_fr",    "wing_mirror_l", "wing_mirror_r"};

// Panels larger than this on any axis (metres) are no panels to launch.
inline constexpr float max_panel_size = 5.0f;

// Each panel's bounds in the car body frame, by name. One per car, shared read-only.
struct PanelNodes {
  std::map<std::string, Bounds, std::less<>> panels;

  // "{car name}_highLOD.pssg" in the car folder; the failure of the file, the tree, the meshes or
  // the draws as that reader's message.
  [[nodiscard]] static std::expected<PanelNodes, std::string> read(const std::filesystem::path& car_folder,
                                                                   std::string_view car_name);
  // The same from the scene's bytes.
  [[nodiscard]] static std::expected<PanelNodes, std::string> from_scene(std::span<const std::uint8_t> scene);

  bool operator==(const PanelNodes&) const = default;
};

// The panel a draw's node name stands for: the name after its first "_", exactly one of the
// panel names; so "LOD0_door_fl" is the front-left door and "LOD0_door_fl_glass" nothing.
std::optional<std::size_t> panel_of(std::string_view node);

// The car body at the moment a part leaves it. The pose holds the body's axes and position (rows
// 0 to 3 of the matrix, each a column of the transform); the centre of mass and the velocities
// are in the world frame (w = 0); the offset leads from the scene's frame to the body frame.
struct BodyState {
  Mat4 pose = Mat4::identity();
  Vec4 centre_of_mass{};
  Vec4 velocity{};
  Vec4 angular_velocity{};
  float mass = 0.0f;  // kg
  Vec4 offset{};
};

// A part launched from the car: its prop piece, where it leaves and the velocities it starts with
// (w = 0). The piece may be shared with other launches of the same part (a wheel's kept one is at
// the identity), so the launch's pose is `pose`, not the piece's own.
struct Launch {
  std::shared_ptr<const dynamic_props::PieceSpec> description;
  dynamic_props::Matrix pose = dynamic_props::identity;
  Vec4 velocity{};
  Vec4 angular_velocity{};
};

// A part's share of the car's mass: a solid of 600 kg per cubic metre, at most 1.5 % of the car.
inline constexpr float part_density = 600.0f;
inline constexpr float max_mass_share = 0.015f;

// The panel as a rounded box at its place on the car, moving with the car's body there;
// "loose panel without node bounds", "nonfinite loose panel launch" or the piece's own refusal.
[[nodiscard]] std::expected<Launch, std::string> spawn(const PanelNodes& nodes, std::string_view panel,
                                                       const BodyState& body);
// The same, the piece taken from (or first made into) `pieces` when given: the launch then shares
// a piece at the identity and carries its own pose, so a panel that came off before asks nothing
// of the heap.
[[nodiscard]] std::expected<Launch, std::string> spawn(const PanelNodes& nodes, std::string_view panel,
                                                       const BodyState& body, dynamic_props::PanelPieces* pieces);

// The road height under a world point, or none where there is no road.
using GroundQuery = std::function<std::optional<float>(const Vec4& point)>;

// Accumulated settling seconds, by body index; kept by the runtime across ticks.
using SettleTimes = std::map<std::size_t, float>;

// Settles the prop world's loose panels resting on the road, after the world step of `step`
// seconds: a panel standing on end is stopped, one lying tilted is tipped over its lowest edge.
// True when it woke a body.
bool settle(const dynamic_props::PropWorld& props, quor_world::grouped_physical_frame::Output& world,
            SettleTimes& times, const GroundQuery& ground, float step);

}  // namespace quor_tools::loose_panel
