#include <cmath>
#include <cstddef>
#include <cstdint>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "bounds.hpp"
#include "quor_fixtures/scene/ornaments_writer.hpp"
#include "quor_formats/scene/ornaments.hpp"
#include "seeds.hpp"

namespace {

namespace ow = quor_fixtures::ornaments;

std::vector<std::vector<std::uint8_t>> seeds() {
  const auto at = [](float x, std::uint32_t a) { return ow::Instance{{1, 0, 0, 0, 1, 0, 0, 0, 1, x, 0, -x}, {a, a + 1}}; };
  return {ow::write({{-5, 0, -5, 5, 3, 5},
                     {{"lamp", {-1, 0, -1, 1, 4, 1}, 3, 11, {at(1, 5), at(2, 7)}},
                      {"cone", {0, 0, 0, 0.5f, 1, 0.5f}, std::nullopt, 12, {at(3, 9)}},
                      {"sign", {0, 0, 0, 1, 1, 1}, 2, 0, {}}}})};
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  // Room for one prototype more than the reader takes.
  namespace format = quor_formats::ornaments;
  quor_fuzz::bound_input(argc, argv, format::header_size + format::entry_size * (format::max_prototypes + 1));
  quor_fuzz::write_seeds(*argc, *argv, seeds());
  return 0;
}

// Any bytes: no crash; accepted ornaments reserve runs that follow each other and add up to the
// total, store at most what they reserve, have unique bounded names, finite bounds and finite
// transforms with the last row (0, 0, 0, 1).
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace om = quor_formats::ornaments;
  const auto ornaments = om::read(std::span(data, size));
  if (!ornaments) return 0;
  if (ornaments->prototypes.empty() || ornaments->total > om::max_instances) __builtin_trap();
  std::uint64_t next = 0;
  std::uint64_t stored = 0;
  std::set<std::string> names;
  for (const float b : ornaments->bounds) {
    if (!std::isfinite(b)) __builtin_trap();
  }
  for (const om::Prototype& p : ornaments->prototypes) {
    if (p.first != next || p.stored > p.reserved || p.instances.size() != p.stored || p.extras.size() != p.stored) {
      __builtin_trap();
    }
    if (p.name.empty() || p.name.size() > 4096 || !names.insert(p.name).second) __builtin_trap();
    for (const float b : p.bounds) {
      if (!std::isfinite(b)) __builtin_trap();
    }
    for (const auto& m : p.instances) {
      for (const float f : m) {
        if (!std::isfinite(f)) __builtin_trap();
      }
      if (m[3] != 0 || m[7] != 0 || m[11] != 0 || m[15] != 1) __builtin_trap();
    }
    next += p.reserved;
    stored += p.stored;
  }
  if (next != ornaments->total || stored * 56 > size) __builtin_trap();
  return 0;
}
