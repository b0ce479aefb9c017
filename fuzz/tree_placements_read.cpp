#include <cmath>
#include <cstddef>
#include <cstdint>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "bounds.hpp"
#include "quor_fixtures/scene/tree_placements_writer.hpp"
#include "quor_formats/scene/tree_placements.hpp"
#include "seeds.hpp"

namespace {

namespace tp = quor_fixtures::tree_placements;

std::vector<std::vector<std::uint8_t>> seeds() {
  return {tp::write({{-10, 0, -10, 10, 20, 10},
                     {{"oak", {-1, 0, -1, 1, 8, 1}, 3, {tp::placed(1, 0, 2), tp::placed(3, 0, 4, 1.0f, 0.5f)}},
                      {"pine", {0, 0, 0, 1, 1, 1}, 0, {}},
                      {"birch", {-2, -2, -2, 2, 2, 2}, 1, {tp::placed(-1, 0, -1)}}}})};
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  // Room for one prototype more than the reader takes.
  namespace format = quor_formats::tree_placements;
  quor_fuzz::bound_input(argc, argv, format::header_size + format::entry_size * (format::max_prototypes + 1));
  quor_fuzz::write_seeds(*argc, *argv, seeds());
  return 0;
}

// Any bytes: no crash; accepted placements account for every instance: the prototypes' runs
// follow each other and add up to the total, names are unique and bounded, bounds are finite and
// ordered, and every transform is finite with the last row (0, 0, 0, 1).
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace tr = quor_formats::tree_placements;
  const auto placements = tr::read(std::span(data, size));
  if (!placements) return 0;
  if (placements->prototypes.empty() || placements->total > tr::max_instances) __builtin_trap();
  std::uint64_t next = 0;
  std::set<std::string> names;
  const auto ordered = [](const tr::Bounds& b) {
    for (std::size_t k = 0; k < 6; ++k) {
      if (!std::isfinite(b[k])) return false;
    }
    return b[0] <= b[3] && b[1] <= b[4] && b[2] <= b[5];
  };
  if (!ordered(placements->bounds)) __builtin_trap();
  for (const tr::Prototype& p : placements->prototypes) {
    if (p.first != next || p.name.empty() || p.name.size() > 4096 || !names.insert(p.name).second) __builtin_trap();
    if (!ordered(p.bounds)) __builtin_trap();
    for (const tr::Instance& i : p.instances) {
      for (const float f : i.transform) {
        if (!std::isfinite(f)) __builtin_trap();
      }
      if (i.transform[3] != 0 || i.transform[7] != 0 || i.transform[11] != 0 || i.transform[15] != 1) __builtin_trap();
    }
    next += p.instances.size();
  }
  if (next != placements->total || next * 52 > size) __builtin_trap();
  return 0;
}
