#include <cstddef>
#include <cstdint>
#include <span>

#include "bounds.hpp"
#include "quor_app/lamps/lamp_association.hpp"
#include "quor_fixtures/install/sample_car_model.hpp"
#include "quor_formats/container/pssg.hpp"
#include "seeds.hpp"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  quor_fuzz::bound_input(argc, argv, quor_fuzz::lamp_package_reach);
  std::vector<std::vector<std::uint8_t>> seeds;
  for (auto& [path, bytes] : quor_fixtures::sample_install::car_model_files()) seeds.push_back(std::move(bytes));
  quor_fuzz::write_seeds(*argc, *argv, seeds);
  return 0;
}

// Any bytes as a car package: its lamp bindings never crash, every binding is a lamp material,
// and the report and a texture key of each binding can be made.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace la = quor_app::lamp_association;
  const auto tree = quor_formats::pssg::read_tree(std::span<const std::uint8_t>(data, size));
  if (!tree) return 0;
  const auto package =
      la::Package::read(*tree, "high", la::Bank::from_ids("gen", {"a_lights_on.dds", "b"})).in_namespace("car0/");
  (void)package.report_lines();
  if (!package.bindings) return 0;
  for (const auto& [id, binding] : *package.bindings) {
    if (!la::eligible(id)) __builtin_trap();
    const auto key = package.texture_key("car0/" + id);
    if (binding.resource && (!key || *key != "car0/" + *binding.resource)) __builtin_trap();
  }
  return 0;
}
