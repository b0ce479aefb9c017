#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "quor_app/core/result.hpp"

namespace quor_formats::pssg {
class Tree;
}
namespace quor_tools::route {
class Route;
}

// The track surface's sources: for every surface shader instance of the route's track packages
// the numbers and texture names its material needs, for every surface draw its second UV set and
// mask colours, and the textures themselves, read once before the scene is spawned.
namespace quor_app::track_surface {

using Vec4 = std::array<float, 4>;

// One surface shader instance: its four texture names and the values its uniform block starts
// from, before the graphics settings are applied.
struct Definition {
  std::string first;   // first diffuse layer
  std::string second;  // second diffuse layer
  std::string macro;   // macro colour
  std::string skids;   // skid map
  Vec4 dry_ground{};
  Vec4 phong{};
  Vec4 scales{};
  Vec4 controls{};
  Vec4 skid_colour{};
  Vec4 skid_colour2{};
  bool operator==(const Definition&) const = default;
};

// One surface draw: its definition and, per vertex of its range, the second UV set and the mask
// (layer blend, macro weight at most 0.5, unused, skid weight).
struct Draw {
  std::string definition;
  std::vector<std::array<float, 2>> uv1;
  std::vector<Vec4> masks;
  bool operator==(const Draw&) const = default;
};

// Everything the attachment turns into materials (a resource, read-only once installed).
struct Source {
  std::map<std::string, Definition> definitions;
  std::map<std::string, Draw> draws;
  std::map<std::string, std::vector<std::uint8_t>> textures;  // name -> complete DDS file
};

// The surface definitions, draws and textures of a package; the textures are taken from
// `texture_tree` (the package itself, or for a route split the track split's). Prints
// "track_surface prepared materials={} draws={} textures={}, lighting=authored
// macro_ao_scale=sao_scale". Any fault ends the reading with its message and no result.
[[nodiscard]] Result<Source> read_surfaces(const quor_formats::pssg::Tree& tree,
                                           const quor_formats::pssg::Tree& texture_tree);

// Moves `other` into `target` under `label` + "/": definition and draw keys always, texture names
// (in definitions and in the texture map) only with `prefix_textures`. Entries already there are
// replaced.
void merge(Source& target, Source other, std::string_view label, bool prefix_textures);

// 1 for a dry ground texture (the outfield and infield terrains, "land/" ignored) or when
// forced, else 0.
float dry_ground_layer(std::string_view texture, bool force);

// The route's sources: the track split, the route split when the route has one, and the land
// when `land` (an empty optional land package adds nothing). A fault of a package's surfaces is
// prefixed with its path relative to the game root and ": ".
[[nodiscard]] Result<Source> load(const std::filesystem::path& game_root, const quor_tools::route::Route& route,
                                  bool land);

}  // namespace quor_app::track_surface
