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

}  // namespace quor_fixtures::sample_install
