#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "quor_fixtures/container/binxml_writer.hpp"
#include "quor_fixtures/container/pssg_writer.hpp"

// Ground cover files: "grass.grs" from a list of patches, and the draw distances of
// "ground_cover.xml" as an element tree.
namespace quor_fixtures::ground_cover {

struct Patch {
  std::array<float, 6> bounds{};  // minimum x, y, z, maximum x, y, z
  std::vector<std::array<float, 3>> positions;
  std::vector<std::array<std::uint16_t, 3>> triangles;
  // Per vertex the twelve cover weights, each 0 to 15; a vertex without an entry is covered by
  // type 1 alone, fully.
  std::vector<std::array<std::uint8_t, 12>> weights;
};

std::vector<std::uint8_t> write_patches(const std::vector<Patch>& patches);

// A flat square patch of two triangles, `size` metres on a side, its corner at (x, y, z).
Patch square(float x, float y, float z, float size);

// One sprite of a cover type: corners (x, y), texture coordinates (s, t), and its user data
// (weight, height range, width range).
struct Sprite {
  std::array<std::array<float, 2>, 4> corners{};
  std::array<std::array<float, 2>, 4> texture{};
  std::array<float, 5> user{};
};

// A cover type's data block as "ground_cover.pssg" holds it; `second` absent writes no
// "userData".
pssg::Element cover_type(std::uint32_t number, const std::vector<Sprite>& sprites,
                         std::optional<std::uint32_t> second = std::nullopt);
// A unit quad sprite with the given user data.
Sprite sprite(float weight, float h0 = 1, float h1 = 1, float w0 = 1, float w1 = 1);

// <groundcover><drawdistances .../></groundcover>
binxml::Element distances(std::vector<std::pair<std::string, std::string>> attributes);

}  // namespace quor_fixtures::ground_cover
