/*
 * Parses arbitrary bytes as a PSSG tree, looks up one grid slot in it and traps if the marker
 * found has a corner that is not finite or a heading that is not of unit length. The lookup is
 * repeated for two subroutes on the same tree, and a missing marker for one does not stop the
 * other.
 */
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "bounds.hpp"
#include "quor_fixtures/render/pssg_assets.hpp"
#include "quor_fixtures/track/grid_writer.hpp"
#include "quor_formats/container/pssg.hpp"
#include "quor_formats/track/grid.hpp"
#include "seeds.hpp"

namespace {

std::vector<std::vector<std::uint8_t>> seeds() {
  namespace gw = quor_fixtures::grid;
  // The first file uses plain slot names; the second has a subroute start node and a slot name
  // ending in _a, so both naming styles are in the corpus.
  return {gw::write({{"slot_00", quor_fixtures::pssg::translation(1, 2, 3)}, {"slot_01"}}),
          gw::write({{"grid_start_standing_subroute_0_a"}, {"slot_00_a", gw::facing(0.5f, 4, 0, 4), {-1, 0, -2, 1, 0, 2}}})};
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  quor_fuzz::bound_input(argc, argv, quor_fuzz::pssg_reach);
  quor_fuzz::write_seeds(*argc, *argv, seeds());
  return 0;
}

// Any bytes as a grid file: no crash, and a marker read holds finite corners and a unit heading.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto tree = quor_formats::pssg::read_tree(std::span(data, size));
  if (!tree) return 0;
  for (const std::uint8_t subroute : {0, 1}) {
    const auto marker = quor_formats::grid::read_slot(*tree, "slot_00", subroute);
    if (!marker) continue;
    for (const auto& corner : marker->corners) {
      for (const float v : corner) {
        if (!std::isfinite(v)) __builtin_trap();
      }
    }
    const auto& h = marker->heading;
    // Compares the squared length, so no root is needed: a length of 1.0004 gives about 1.0008 and
    // passes, 1.001 gives about 1.002 and traps. The negated test also traps on NaN.
    if (!(std::fabs(h[0] * h[0] + h[1] * h[1] + h[2] * h[2] - 1.0f) < 1e-3f)) __builtin_trap();
    (void)marker->horizontal_preview();
  }
  return 0;
}
