// Turning a car's 2048 x 2048 paint mask (BC3, its whole chain) into its occlusion map: every
// block decoded, every texel mapped and the uncompressed image written out, against copying the
// mask's bytes in the same run.

#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <vector>

#include "quor_app/cars/body_occlusion.hpp"
#include "quor_fixtures/render/dds_writer.hpp"
#include "ratio.hpp"

namespace {

constexpr std::uint32_t side = 2048;
constexpr std::uint32_t levels = 12;  // 2048 down to 1

const std::vector<std::uint8_t>& mask() {
  static const std::vector<std::uint8_t> bytes = quor_fixtures::dds::file(
      {side, side, levels, "DXT5"}, quor_fixtures::dds::bc3_levels(side, side, levels, [](std::uint32_t level, std::uint32_t bx, std::uint32_t by) {
        return std::array<std::uint8_t, 3>{static_cast<std::uint8_t>(bx ^ by), static_cast<std::uint8_t>(bx + 4 * level),
                                           static_cast<std::uint8_t>(by)};
      }));
  return bytes;
}

void derive_occlusion(benchmark::State& state) {
  if (!quor_app::body_occlusion::derive(mask())) {
    state.SkipWithError("mask refused");
    return;
  }
  // "of_memcpy": the derivation as a fraction of copying the mask's bytes.
  quor_bench::read_against_copy(state, mask(), [&] {
    auto map = quor_app::body_occlusion::derive(mask());
    benchmark::DoNotOptimize(map);
  });
}

}  // namespace

BENCHMARK(derive_occlusion)->UseManualTime()->Unit(benchmark::kMillisecond);
