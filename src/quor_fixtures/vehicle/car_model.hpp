#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "quor_fixtures/render/pssg_assets.hpp"
#include "quor_fixtures/container/pssg_writer.hpp"

// A car's high-detail model reduced to what the LOD bounds need: a parent node holding
// matrix-palette bundles, each with joints that carry a transform and a bounding box.
namespace quor_fixtures::car_model {

// Matrices, shifts and "TRANSFORM" nodes are those of the render-asset writers.
using pssg::identity;
using pssg::Matrix;
using pssg::transform;
using pssg::translation;

struct Joint {
  std::string id;
  Matrix transform = identity;
  // Min x, y, z then max x, y, z; none writes no bounding box. `payload` replaces the six
  // floats with raw bytes.
  std::optional<std::array<float, 6>> bounds = std::array<float, 6>{-1, -1, -1, 1, 1, 1};
  std::optional<std::vector<std::uint8_t>> payload;
};

// A joint with the default unit box.
Joint joint(std::string id, const Matrix& transform = identity);

struct Bundle {
  std::string id = "LOD1_";
  Matrix transform = identity;
  std::vector<Joint> joints;
};

pssg::Element bundle(const Bundle& b);

// ROOT > NODE (with `parent` as its transform) > the bundles.
std::vector<std::uint8_t> write(const std::vector<Bundle>& bundles, const Matrix& parent = identity);

}  // namespace quor_fixtures::car_model
