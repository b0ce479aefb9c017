#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "quor_fixtures/install/sample_carousel.hpp"
#include "quor_fixtures/render/pssg_assets.hpp"

// The sample's front end as far as the loading screen reads it: the persistent front-end
// database with the statistics panel (three text lines under an animated group, drawn with a
// front-end material that names a dirt and a pattern texture) beside the loading scene's root
// and camera; the parameter file with the panel's show and hide times; the lighting parameter
// file; the persistent package with the reflection cube and the two textures; and the panel's
// font package; the result screens (see sample_results) with the two other database packages;
// and the livery carousel and the loading world (see sample_carousel) with the garage packages
// and the camera tweaks.
namespace quor_fixtures::sample_front_end {

using Bytes = std::vector<std::uint8_t>;

inline constexpr const char* font_name = "fe_stats";  // "frontend/fonts/fe_stats.pssg"
inline constexpr const char* group_node = "stats_group";
inline constexpr const char* dirt_texture = "fe_dirt.dds";
inline constexpr const char* pattern_texture = "fe_pattern.dds";

// What the database holds, so that tests can take pieces out or change them.
struct Panel {
  std::vector<std::string> lines{"text=1", "text=2", "text=3"};
  bool animation = true;                  // "Anim!1" with the group's translation channel
  std::string shader = "fe3d_generic.fx";
  bool root_has_parent = true;            // the panel's root under the scene's root node
  bool results = true;                    // the result screens beside the panel
  std::optional<sample_carousel::Carousel> carousel{std::in_place};  // the livery carousel beside it
};

Bytes database(const Panel& panel = {});
// "<loading_stats definedanimations=...>" with its on and off times.
Bytes common(float animations = 3, float on = 3, float off = 2);
Bytes param_control();
// With the reflection cube "reflection_load.dds" unless `cube` is false.
Bytes persistent(bool cube = true);
Bytes font();

// Every file, by its path below the game root.
std::vector<std::pair<std::filesystem::path, Bytes>> files();

}  // namespace quor_fixtures::sample_front_end
