#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "bounds.hpp"
#include "quor_fixtures/container/binxml_writer.hpp"
#include "quor_fixtures/scene/ground_cover_writer.hpp"
#include "quor_formats/container/binxml.hpp"
#include "quor_formats/scene/ground_cover.hpp"
#include "seeds.hpp"

namespace {

namespace gw = quor_fixtures::ground_cover;

std::vector<std::vector<std::uint8_t>> seeds() {
  return {gw::write_patches({gw::square(0, 0, 0, 4), gw::square(4, 1, 0, 2)}),
          quor_fixtures::binxml::write(gw::distances({{"lod0", "200"}, {"fadestart", "0.5"}}))};
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  quor_fuzz::bound_input(argc, argv, quor_formats::ground_cover::max_patch_bytes + 1);
  quor_fuzz::write_seeds(*argc, *argv, seeds());
  return 0;
}

// Any bytes, read as grass patches and (as binary XML) for draw distances: no crash; accepted
// patches have finite bounds, counts within their limits, every triangle index below the vertex
// count, cover weights in 0..1 for every vertex and data that fits in the file; accepted distances are finite and not negative.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace gc = quor_formats::ground_cover;
  const std::span<const std::uint8_t> bytes(data, size);
  if (const auto patches = gc::read_patches(bytes)) {
    std::uint64_t length = 4;
    for (const gc::Patch& p : *patches) {
      for (const float b : p.bounds) {
        if (!std::isfinite(b)) __builtin_trap();
      }
      if (p.positions.size() > gc::max_vertices || p.triangles.size() > gc::max_triangles) __builtin_trap();
      for (const auto& t : p.triangles) {
        for (const std::uint16_t i : t) {
          if (i >= p.positions.size()) __builtin_trap();
        }
      }
      if (p.weights.size() != p.positions.size()) __builtin_trap();
      for (const auto& w : p.weights) {
        for (const float v : w) {
          if (!(v >= 0.0f && v <= 1.0f)) __builtin_trap();
        }
      }
      length += 32 + 18 * p.positions.size() + 6 * p.triangles.size();
    }
    if (length != size) __builtin_trap();
  }
  if (const auto document = quor_formats::binxml::read(bytes)) {
    if (const auto d = gc::read_distances(*document)) {
      for (const float v : {d->lod0, d->lod1, d->lod2, d->lod3, d->fade_start}) {
        if (!std::isfinite(v) || v < 0.0f) __builtin_trap();
      }
    }
  }
  return 0;
}
