#pragma once

#include <array>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quor_app/cockpit/dash/dash.hpp"
#include "quor_app/cockpit/driver/driver.hpp"
#include "quor_app/cockpit/interior_anim.hpp"
#include "quor_app/cockpit/reach/lever.hpp"
#include "quor_app/cockpit/reach/reach_setup.hpp"
#include "quor_app/core/result.hpp"
#include "quor_app/package/car.hpp"
#include "quor_formats/container/pssg.hpp"

// The player car's cockpit: its interior package turned into parts of the car package (dash,
// seats, glass, displays, mirror glass), with the animated interior they hang on.
namespace quor_app::cockpit {

// The interior used when a car's own interior package does not exist.
inline constexpr std::string_view fallback_stem = "n12";

// The cockpit of the race (a resource, present only when `append` succeeded).
struct Cockpit {
  // The lever rig: kept only with a reach set-up, an animated interior and a driver.
  std::optional<reach::Lever> lever;
  std::optional<reach::Setup> reach_setup;  // none when the car's could not be read
  // The driver's reach clip lengths: gear reach, shift up, shift down, hand-brake reach and pull.
  std::array<float, 5> clip_lengths{};
  // The animated interior has "steering_wheel", "D_Lhand_Dummy" and "D_Rhand_Dummy" parts.
  bool wheel_grip = false;
  dash::Dash dash;
  std::optional<driver::Driver> driver;  // none when the car has no driver seat
  Matrix4 anchor{};  // interior space to car space
  std::optional<interior_anim::Interior> interior;
  std::string stem;  // the interior read, after the fallback
  // The exterior parts that stay in sight from the seat (the damage presentation shows them in an
  // interior view; empty: none).
  std::vector<std::string> visible_exterior;
};

// Marks every spawned interior part.
struct InteriorPart {};
// Marks an interior part whose material key begins with "car0/interior/mirror/".
struct MirrorGlass {};
// An interior part that moves with an animated node: its pose is poses[slot] x relative.
struct AnimatedPart {
  Matrix4 relative{};
  std::size_t slot = 0;
};

// The render layer the interior parts are drawn on: only cameras that look from the seat see it.
inline constexpr std::size_t interior_layer = 28;
inline constexpr std::string_view material_prefix = "car0/interior/";
inline constexpr std::string_view mirror_prefix = "car0/interior/mirror/";

// The first node of element `element` whose "id" equals `id` byte for byte.
std::optional<std::size_t> named(const quor_formats::pssg::Tree& tree, std::string_view element, std::string_view id);

// "cockpit_reach stem={} gear_right={} handbrake_right={} small={} kind={} gear={} handbrake={}
// clips={}/{}/{}/{} lengths={}": the set-up, whether the lever rig and the hand-brake clip exist,
// the driver's reach clips and their lengths.
std::string reach_line(std::string_view stem, const reach::Setup& setup, const reach::Lever& lever,
                       const std::array<float, 5>& lengths);

// Reads the interior of `stem` ("n12" when the car has none) into `car`'s parts, texture and
// material tables at `anchor`, prints the "cockpit" record and returns the cockpit. On an error
// `car` is left exactly as it was.
[[nodiscard]] Result<Cockpit> append(const std::filesystem::path& game_root, std::string_view stem, Car& car,
                                     const Matrix4& anchor,
                                     const std::optional<std::array<std::array<std::uint8_t, 3>, 3>>& tint);

}  // namespace quor_app::cockpit
