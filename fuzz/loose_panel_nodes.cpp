#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "bounds.hpp"
#include "quor_fixtures/render/car_parts.hpp"
#include "quor_tools/vehicle/loose/loose_panel.hpp"
#include "seeds.hpp"

namespace {

std::vector<std::vector<std::uint8_t>> seeds() {
  namespace fx = quor_fixtures::pssg;
  return {fx::car_parts_scene({{"LOD0_bonnet", {{-0.5f, 0.6f, 1.0f}, {0.5f, 0.7f, 2.0f}}},
                               {"LOD0_door_fl", {{0.8f, 0.2f, 0.0f}, {0.9f, 1.0f, 1.0f}}, fx::translation(0, 0, 0.5f)},
                               {"LOD0_door_fl_glass", {{0.8f, 1.0f, 0.0f}, {0.85f, 1.3f, 1.0f}}}})};
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  quor_fuzz::bound_input(argc, argv, quor_fuzz::scene_reach);
  quor_fuzz::write_seeds(*argc, *argv, seeds());
  return 0;
}

// Any bytes as a car's high-detail scene: no crash, and every panel kept is a panel by name with a
// size between 0 and 5 m on each axis.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace lp = quor_tools::loose_panel;
  const auto nodes = lp::PanelNodes::from_scene(std::span<const std::uint8_t>(data, size));
  if (!nodes) return 0;
  for (const auto& [name, bounds] : nodes->panels) {
    if (std::find(lp::panel_names.begin(), lp::panel_names.end(), name) == lp::panel_names.end()) __builtin_trap();
    for (const float s : bounds.size()) {
      if (!(s >= 0.0f && s <= lp::max_panel_size)) __builtin_trap();
    }
  }
  return 0;
}
