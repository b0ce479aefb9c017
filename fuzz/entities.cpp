#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "bounds.hpp"
#include "quor_fixtures/collision/entity_files.hpp"
#include "quor_fixtures/container/pssg_writer.hpp"
#include "quor_formats/collision/entities.hpp"
#include "quor_formats/container/pssg.hpp"
#include "seeds.hpp"

namespace {

namespace files = quor_fixtures::entity_files;

// Instances and library in one tree, so that one input exercises both sides.
std::vector<std::vector<std::uint8_t>> seeds() {
  files::EntityTemplate prop;
  prop.id = "cone";
  prop.shapes = {files::RigidBodyShape{}};
  prop.piece_shapes = {files::RigidBodyShape{}};
  auto root = files::library({prop});
  for (auto& e : files::instances({{"c", "cone"}, {"b", "cone", files::identity, true}}).children) {
    root.children.push_back(std::move(e));
  }
  return {quor_fixtures::pssg::write(root)};
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  quor_fuzz::bound_input(argc, argv, quor_fuzz::pssg_reach);
  quor_fuzz::write_seeds(*argc, *argv, seeds());
  return 0;
}

// Any PSSG tree read as both the entity file and the library: no crash; accepted shapes have
// positive dimensions.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace entities = quor_formats::entities;
  const auto tree = quor_formats::pssg::read_tree(std::span<const std::uint8_t>(data, size));
  if (!tree) return 0;
  for (const auto& result : {entities::read(*tree, *tree), entities::read_basic(*tree, *tree)}) {
    if (!result) continue;
    for (const auto& e : *result) {
      for (const auto& r : e.renderables) {
        for (const auto& s : r.shapes) {
          if (!(s.dimensions[0] > 0.0f) || !(s.shell >= 0.0f)) __builtin_trap();
        }
      }
    }
  }
  return 0;
}
