#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "quor_fixtures/render/pssg_assets.hpp"

// A car's livery map file ("{car}_livery.pssg"): render sources with a body and a pattern
// texture-coordinate stream, and the body-paint palette instances that draw from them, each
// under a node named for its body part.
namespace quor_fixtures::livery_package {

using Uv = std::array<float, 2>;

struct Source {
  std::string id;
  std::vector<Uv> body;
  std::vector<Uv> pattern;
  std::vector<std::uint16_t> indices;
};

struct Instance {
  std::string part = "x0_main_body";  // the id of the node it hangs under
  std::string source;                 // without "#"
  std::uint32_t stream_offset = 0;
  std::uint32_t element_count = 0;
  std::uint32_t index_offset = 0;
  std::uint32_t index_count = 0;
  std::string shader = "Car Body Paint";
};

// The source's two data blocks ("{id}_body", "{id}_pattern", float2 "ST" at stride 8) and the
// render source itself, in that order.
std::vector<pssg::Element> source_nodes(const Source& source);
// The part's node holding one "MATRIXPALETTERENDERINSTANCE".
pssg::Element instance_node(const Instance& instance);

// The whole file: every source's nodes, then every instance's.
std::vector<std::uint8_t> write(const std::vector<Source>& sources, const std::vector<Instance>& instances);
// A root holding the given nodes, for a file a test has adjusted.
std::vector<std::uint8_t> write_nodes(std::vector<pssg::Element> nodes);

}  // namespace quor_fixtures::livery_package
