#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "quor_fixtures/container/binxml_writer.hpp"

// Ground cover files: "grass.grs" from a list of patches, and the draw distances of
// "ground_cover.xml" as an element tree.
namespace quor_fixtures::ground_cover {

struct Patch {
  std::array<float, 6> bounds{};  // minimum x, y, z, maximum x, y, z
  std::vector<std::array<float, 3>> positions;
  std::vector<std::array<std::uint16_t, 3>> triangles;
};

std::vector<std::uint8_t> write_patches(const std::vector<Patch>& patches);

// A flat square patch of two triangles, `size` metres on a side, its corner at (x, y, z).
Patch square(float x, float y, float z, float size);

// <groundcover><drawdistances .../></groundcover>
binxml::Element distances(std::vector<std::pair<std::string, std::string>> attributes);

}  // namespace quor_fixtures::ground_cover
