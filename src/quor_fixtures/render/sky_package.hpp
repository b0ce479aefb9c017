#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "quor_fixtures/render/pssg_assets.hpp"

// A route's sky package: one dome draw under a render node, its shader instance binding one
// diffuse map or the six night maps, and the slot textures.
namespace quor_fixtures::pssg {

struct SkyDescription {
  MeshDescription dome{};
  // Texture ids: one binds "TDiffuseAlphaMap", six bind "TFirstMap" to "TSixthMap".
  std::vector<std::string> slots{};
  std::vector<TextureDescription> textures{};
};
std::vector<std::uint8_t> sky_package(const SkyDescription& description);

// A DXT1 texture whose 4 x 4 blocks are each of one RGB565 colour, given block row by block row.
TextureDescription block_texture(std::string id, std::uint32_t width, std::uint32_t height,
                                 const std::vector<std::uint16_t>& colours);

// The sample's sky: a dome of radius 20,000 whose rings reach a little below the horizon, one
// DXT1 slot, deep blue overhead to a pale haze at the horizon.
SkyDescription sample_sky();

}  // namespace quor_fixtures::pssg
