/*
 * Reads raw bytes as a cqtc tree, builds the reset-line grid from it and checks the grid's size
 * before casting one segment through it. A refusal by either step ends the run early.
 */
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "bounds.hpp"
#include "quor_fixtures/collision/collision_tree.hpp"
#include "quor_formats/collision/cqtc.hpp"
#include "quor_tools/race/reset_line_crossing.hpp"
#include "seeds.hpp"

namespace {

std::vector<std::vector<std::uint8_t>> seeds() {
  namespace ct = quor_fixtures::collision_tree;
  // Two triangles sharing an edge form an upright rectangle at x = 10, from z = -5 to 5 and 4
  // high, inside the box given by min and max.
  ct::Soup wall;
  wall.min = {0, -1, -10};
  wall.max = {20, 10, 10};
  wall.points = {{10, 0, -5}, {10, 0, 5}, {10, 4, -5}, {10, 4, 5}};
  wall.triangles = {{0, 1, 2}, {2, 1, 3}};
  return {ct::cqtc(ct::cqtc_soup(wall)), ct::cqtc(ct::minimal_cqtc())};
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  quor_fuzz::bound_input(argc, argv, quor_formats::cqtc::max_source_bytes + 1);
  quor_fuzz::write_seeds(*argc, *argv, seeds());
  return 0;
}

// Any bytes as a reset-line tree: no crash; the grid stays within its bounds and a hit lies on
// the tested segment and names a triangle of the mesh.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace rl = quor_tools::reset_line_crossing;
  const auto tree = quor_formats::cqtc::read(std::span(data, size));
  if (!tree) return 0;
  const auto lines = rl::ResetLines::make(*tree, {});
  if (!lines) return 0;
  if (lines->columns() == 0 || lines->columns() > rl::max_grid_side || lines->rows() > rl::max_grid_side) __builtin_trap();
  if (lines->cells().size() != std::size_t{lines->columns()} * lines->rows()) __builtin_trap();
  const auto& b = tree->bounds_min;
  const auto& e = tree->bounds_max;
  // The segment runs level at mid height between opposite corners of the bounds: for y from -1 to
  // 10 that is 4.5.
  const auto hit = lines->first_hit({b[0], (b[1] + e[1]) * 0.5f, b[2]}, {e[0], (b[1] + e[1]) * 0.5f, e[2]});
  // The negated range test also catches a NaN t, which fails both comparisons.
  if (hit && (hit->triangle >= lines->triangles().size() || !(hit->t >= 0.0f && hit->t <= 1.0f))) __builtin_trap();
  return 0;
}
