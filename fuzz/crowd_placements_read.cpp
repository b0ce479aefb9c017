#include <cmath>
#include <cstddef>
#include <cstdint>
#include <set>
#include <span>
#include <string_view>
#include <vector>

#include "bounds.hpp"
#include "quor_fixtures/scene/crowd_placements_writer.hpp"
#include "quor_formats/scene/crowd_placements.hpp"
#include "seeds.hpp"

namespace {

namespace cw = quor_fixtures::crowd_placements;

std::vector<std::vector<std::uint8_t>> seeds() {
  cw::File f;
  f.square_size = {10, 10};
  f.columns = 2;
  f.cells = {{{0, 0, 0, 10, 2, 10}, 0, 2, 0}, {{10, 0, 0, 20, 2, 10}, 1, 3, 3}};
  f.groups = {{"walkers", true, 3, {1, 2, 3, 4, 5}, {}},
              {"fans", false, 0, {}, {{{0.6f, 0.8f}, {2, 1, 3}, 0.25f, 0}, {{1, 0}, {9.5f, 0, 9.5f}, 7, 0}}},
              {"nobody", false, 0, {}, {}}};
  cw::File empty;
  empty.groups = {{"idle", true, 0, {}, {}}};
  return {cw::write(f), cw::write(empty)};
}

bool inside(std::span<const std::uint8_t> buffer, const void* p, std::size_t n) {
  const auto* b = static_cast<const std::uint8_t*>(p);
  return b >= buffer.data() && n <= static_cast<std::size_t>(buffer.data() + buffer.size() - b);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  // Room for one cell more than the reader takes.
  namespace format = quor_formats::crowd_placements;
  quor_fuzz::bound_input(argc, argv, format::header_size + format::cell_size * (format::max_cells + 1));
  quor_fuzz::write_seeds(*argc, *argv, seeds());
  return 0;
}

// Any bytes: no crash; an accepted crowd keeps every promise the reader makes: names and moving
// bodies are views inside the buffer, names are non-empty ASCII at distinct offsets, group counts add up to the
// total, every standing body stands in a standing cell whose widened box holds it and whose slot
// is the square under it, and each cell holds exactly its bodies.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace cp = quor_formats::crowd_placements;
  const std::span<const std::uint8_t> buffer(data, size);
  const auto crowd = cp::read(buffer);
  if (!crowd) return 0;
  if (crowd->groups.empty() || crowd->columns == 0 || crowd->rows == 0) __builtin_trap();
  std::vector<std::uint64_t> standing(crowd->cells.size(), 0);
  std::uint64_t total = 0;
  std::uint64_t moving = 0;
  std::set<const char*> names;  // where each name starts: two groups may share a text, never its bytes
  bool standing_seen = false;
  for (const cp::Group& g : crowd->groups) {
    if (g.name.empty() || g.name.size() > cp::max_name_bytes || !inside(buffer, g.name.data(), g.name.size()) ||
        !names.insert(g.name.data()).second) {
      __builtin_trap();
    }
    for (const char c : g.name) {
      if (static_cast<unsigned char>(c) >= 0x80 || c == 0) __builtin_trap();
    }
    total += g.count;
    if (g.moving()) {
      if (standing_seen) __builtin_trap();  // moving groups first
      const auto body = std::get<quor_formats::Bytes>(g.body);
      if (!body.empty() && !inside(buffer, body.data(), body.size())) __builtin_trap();
      moving += g.count;
      continue;
    }
    standing_seen = true;
    if (g.standing().size() != g.count) __builtin_trap();
    for (const cp::Standing& s : g.standing()) {
      if (s.cell >= crowd->cells.size()) __builtin_trap();
      const cp::Cell& cell = crowd->cells[s.cell];
      if (cell.moving != 0) __builtin_trap();
      for (std::size_t axis = 0; axis < 3; ++axis) {
        if (!(s.position[axis] >= cell.bounds[axis] - cp::box_tolerance) ||
            !(s.position[axis] <= cell.bounds[axis + 3] + cp::box_tolerance)) {
          __builtin_trap();
        }
      }
      const double column = std::floor((double{s.position[0]} - crowd->origin[0]) / crowd->square_size[0]);
      const double row = std::floor((double{s.position[2]} - crowd->origin[1]) / crowd->square_size[1]);
      if (column < 0 || row < 0 || column >= crowd->columns || row >= crowd->rows) __builtin_trap();
      if (static_cast<std::uint64_t>(row) * crowd->columns + static_cast<std::uint64_t>(column) != cell.slot) {
        __builtin_trap();
      }
      ++standing[s.cell];
    }
  }
  if (total != crowd->total) __builtin_trap();
  std::uint64_t moving_in_cells = 0;
  for (std::size_t k = 0; k < crowd->cells.size(); ++k) {
    const cp::Cell& c = crowd->cells[k];
    if (c.moving != 0 && c.moving != c.total) __builtin_trap();
    if (standing[k] != c.total - c.moving) __builtin_trap();
    if (c.slot >= std::uint64_t{crowd->columns} * crowd->rows) __builtin_trap();
    moving_in_cells += c.moving;
  }
  if (moving_in_cells != moving) __builtin_trap();
  return 0;
}
