#pragma once

// Test support for the readers of a car's state record: a record long enough for every word the
// damage summaries read, with setters for the deformation grid and its cells.
#include <bit>
#include <cstdint>
#include <vector>

#include "quor_world/vehicle/image/state_record.hpp"

namespace quor_tools::test {

struct StateRecord {
  std::vector<std::uint32_t> words = std::vector<std::uint32_t>(quor_world::state_record::mechanical_state.word_end(), 0u);

  void put(std::size_t at, float value) { words.at(at) = std::bit_cast<std::uint32_t>(value); }
  void grid(std::uint32_t nx, std::uint32_t ny, std::uint32_t nz) {
    namespace layout = quor_world::state_record;
    words.at(layout::grid_counts[0]) = nx;
    words.at(layout::grid_counts[1]) = ny;
    words.at(layout::grid_counts[2]) = nz;
  }
  // Cell `cell` (x fastest, then y, then z) with its two points `d` apart along z.
  void cell(std::size_t cell, float d) {
    namespace layout = quor_world::state_record;
    const std::size_t base = layout::grid_cells.word() + layout::grid_cell_words * cell;
    for (std::size_t k = 0; k < 3; ++k) {
      put(base + layout::cell_first_point[k], 1.0f);
      put(base + layout::cell_second_point[k], k == 2 ? 1.0f + d : 1.0f);
    }
  }
};

// Two cells along x and two layers along z: layer 0 moved 0.3 in both cells, layer 1 moved 0.6
// in the cell of x = 0 only. Regions: front 0.6123724 (every layer from nz/3 = 0), rear 0.5
// (layer 0), right 0.7905694 (x = 0), left 0.3535534.
inline StateRecord two_layer_grid() {
  StateRecord r;
  r.grid(2, 1, 2);
  r.cell(0, 0.3f);
  r.cell(1, 0.3f);
  r.cell(2, 0.6f);
  r.cell(3, 0.0f);
  return r;
}

}  // namespace quor_tools::test
