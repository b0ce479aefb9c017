#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "bounds.hpp"
#include "quor_fixtures/container/binxml_writer.hpp"
#include "quor_tools/tyre_smoke/node.hpp"
#include "seeds.hpp"

namespace {

namespace ts = quor_tools::tyre_smoke;

std::vector<std::vector<std::uint8_t>> seeds() {
  const std::string plain =
      "\xEF\xBB\xBF<?xml version='1.0'?><!-- c --><root a='1' b=\"x y\"><e><f g='2'/></e></ root >";
  const quor_fixtures::binxml::Element tree{
      "ParticleSystems", {{"k", "v"}}, std::nullopt, {{"emitter", {{"id", "1"}}, std::nullopt, {}}}};
  return {std::vector<std::uint8_t>(plain.begin(), plain.end()), quor_fixtures::binxml::write(tree)};
}

// Depth of the tree below `node`, walked without recursion.
std::size_t depth(const ts::Node& root) {
  std::size_t deepest = 0;
  std::vector<std::pair<const ts::Node*, std::size_t>> pending{{&root, 0}};
  while (!pending.empty()) {
    const auto [node, d] = pending.back();
    pending.pop_back();
    deepest = std::max(deepest, d);
    for (const ts::Node& c : node->children) pending.emplace_back(&c, d + 1);
  }
  return deepest;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  quor_fuzz::bound_input(argc, argv, ts::max_effect_bytes + 1);
  quor_fuzz::write_seeds(*argc, *argv, seeds());
  return 0;
}

// Any bytes as an effect file (binary or text): no crash; a tree never nests deeper than the
// binary bound (the plain parser's is tighter), and an input over the size bound is refused.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto node = ts::from_bytes(std::span<const std::uint8_t>(data, size));
  if (!node) {
    if (node.error().empty()) __builtin_trap();
    return 0;
  }
  if (size > ts::max_effect_bytes) __builtin_trap();
  if (depth(*node) > ts::max_binary_depth) __builtin_trap();
  return 0;
}
