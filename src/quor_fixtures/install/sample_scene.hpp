#pragma once

#include <cstdint>
#include <filesystem>
#include <utility>
#include <vector>

// The sample route's scene packages: the track's own ("tracksplit.pssg": the road, a layered
// track surface of two asphalt layers, a macro map and a skid map, and the start line), its
// object library ("objects.pssg": the cone and pit-sign ornaments and the cone entity's
// renderable) with the texture containers the objects draw from ("patchup_ot.pssg" and the two
// sponsor packages), an empty land and a route split of a kerb, a surface drawn with the track's
// asphalt layers, and the track's sky dome ("sky.pssg", one slot). `ornaments` are the track's
// ornament placements, which the route reads as its
// own.
namespace quor_fixtures::sample_install {

std::vector<std::pair<std::filesystem::path, std::vector<std::uint8_t>>> scene_files(
    const std::vector<std::uint8_t>& ornaments);

// The track's own package with its first asphalt layer ("don_track1_d.tga") block-compressed
// (DXT5) as installed surface textures are stored, for the surface colour overrides, which keep
// such a texture's alpha; written in place of "tracksplit.pssg" by the tests that need it.
std::vector<std::uint8_t> track_split_compressed_layer();

}  // namespace quor_fixtures::sample_install
