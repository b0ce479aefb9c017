/*
 * Builds wheel nodes from arbitrary scene bytes and traps when a tyre or rim is outside the
 * accepted size range on one of its axes. The start-up hook writes a single seed, a car with a
 * tyre and a rim at each of four corners.
 */
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "bounds.hpp"
#include "quor_fixtures/render/car_parts.hpp"
#include "quor_tools/vehicle/loose/loose_wheel.hpp"
#include "seeds.hpp"

namespace {

std::vector<std::vector<std::uint8_t>> seeds() {
  namespace fx = quor_fixtures::pssg;
  // Each tyre box measures about 0.2 by 0.6 by 0.6 and each rim box about 0.1 by 0.4 by 0.4, so
  // the rim lies inside its tyre.
  std::vector<fx::CarPart> parts;
  for (const char* corner : {"bl", "br", "fl", "fr"}) {
    parts.push_back({std::string("LOD0_tyre_") + corner, {{0.7f, 0.0f, 1.0f}, {0.9f, 0.6f, 1.6f}}});
    parts.push_back({std::string("LOD0_wheel_") + corner, {{0.75f, 0.1f, 1.1f}, {0.85f, 0.5f, 1.5f}}});
  }
  return {fx::car_parts_scene(parts)};
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  quor_fuzz::bound_input(argc, argv, quor_fuzz::scene_reach);
  quor_fuzz::write_seeds(*argc, *argv, seeds());
  return 0;
}

// Any bytes as a car's high-detail scene: no crash, and accepted bounds measure every tyre and
// rim within the accepted sizes.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace lw = quor_tools::loose_wheel;
  const auto nodes = lw::WheelNodes::from_scene(std::span<const std::uint8_t>(data, size));
  if (!nodes) return 0;
  for (const auto* set : {&nodes->tyres, &nodes->wheels}) {
    for (const auto& bounds : *set) {
      for (const float s : bounds.size()) {
        // The negated range test also catches NaN, for which both comparisons are false.
        if (!(s >= lw::min_node_size && s <= lw::max_node_size)) __builtin_trap();
      }
    }
  }
  return 0;
}
