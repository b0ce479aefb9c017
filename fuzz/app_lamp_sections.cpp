#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "bounds.hpp"
#include "quor_app/lamps/lamp_sections.hpp"
#include "quor_fixtures/install/sample_car_model.hpp"
#include "quor_formats/container/pssg.hpp"
#include "quor_formats/render/mesh.hpp"
#include "quor_formats/render/scene.hpp"
#include "seeds.hpp"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  quor_fuzz::bound_input(argc, argv, quor_fuzz::lamp_package_reach);
  std::vector<std::vector<std::uint8_t>> seeds;
  for (auto& [path, bytes] : quor_fixtures::sample_install::car_model_files()) seeds.push_back(std::move(bytes));
  quor_fuzz::write_seeds(*argc, *argv, seeds);
  return 0;
}

// Any bytes as a car package: the lamp sections of its LOD0_ bundle never crash, and every
// admitted section lies in the bundle read, with an identity and slot of the name table.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto tree = quor_formats::pssg::read_tree(std::span<const std::uint8_t>(data, size));
  if (!tree) return 0;
  const auto meshes = quor_formats::mesh::read_meshes(*tree);
  if (!meshes) return 0;
  const auto draws = quor_formats::scene::read_draws(*tree, *meshes, "LOD0_");
  if (!draws) return 0;
  const auto sections = quor_app::lamp_sections::read(*tree, *meshes, *draws, "LOD0_");
  if (!sections) return 0;
  for (const auto& s : *sections) {
    if (s.bundle != "LOD0_" || s.level != 0 || s.lamp < 107 || s.lamp > 166 || s.slot > 11 || s.joint > 65535 ||
        s.node >= tree->nodes.size()) {
      __builtin_trap();
    }
  }
  return 0;
}
