// The ETC2 texture cache as a user meets it: one 1024 x 1024 level encoded on up to 5 threads against
// the same level on one thread (blocks per second, and the speed-up), and a 2048 x 2048 sRGB BC1
// texture with its whole chain taken through a warm cache against a cold one (a fresh cache
// folder each time, so every cold call decodes, encodes and writes).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <thread>
#include <vector>

#include "quor_app/graphics/textures/texture_cache.hpp"
#include "quor_fixtures/core/temp_dir.hpp"
#include "ratio.hpp"

namespace {

// Smooth gradients broken by hard edges every 64 texels, so that every stage of the encoder's
// search is met.
std::vector<std::uint8_t> level(std::uint32_t side) {
  std::vector<std::uint8_t> rgba(std::size_t{side} * side * 4);
  for (std::size_t y = 0; y < side; ++y) {
    for (std::size_t x = 0; x < side; ++x) {
      const std::size_t at = (y * side + x) * 4;
      const bool edge = ((x / 64) + (y / 64)) % 2 == 0;
      rgba[at] = static_cast<std::uint8_t>(edge ? x : 255 - y);
      rgba[at + 1] = static_cast<std::uint8_t>((x + y) / 2);
      rgba[at + 2] = static_cast<std::uint8_t>(edge ? 40 : x ^ y);
      rgba[at + 3] = 255;
    }
  }
  return rgba;
}

void etc2_blocks_all_threads_against_one(benchmark::State& state) {
  constexpr std::uint32_t side = 1024;
  const auto rgba = level(side);
  // At most 5: the machines these run on are shared.
  const unsigned threads = std::clamp(std::thread::hardware_concurrency(), 1u, 5u);
  const auto totals = quor_bench::time_against(
      state,
      [&] {
        auto blocks = quor_app::texture_cache::encode_level(rgba, side, side, false, threads);
        benchmark::DoNotOptimize(blocks.data());
      },
      [&] {
        auto blocks = quor_app::texture_cache::encode_level(rgba, side, side, false, 1);
        benchmark::DoNotOptimize(blocks.data());
      });
  const double blocks = static_cast<double>(state.iterations()) * (side / 4) * (side / 4);
  state.counters["threads"] = threads;
  state.counters["blocks_per_s"] = totals.measured > 0.0 ? blocks / totals.measured : 0.0;
  state.counters["blocks_per_s_1"] = totals.reference > 0.0 ? blocks / totals.reference : 0.0;
  state.counters["speed_up"] = totals.measured > 0.0 ? totals.reference / totals.measured : 0.0;
}

// BC1 blocks with both end points of one colour, varying block to block: every level, 2048 down
// to 1.
std::vector<std::uint8_t> bc1_chain(std::uint32_t side, std::uint32_t& levels) {
  std::vector<std::uint8_t> out;
  levels = 0;
  for (std::uint32_t s = side;; s /= 2) {
    ++levels;
    const std::uint32_t blocks = (s + 3) / 4;
    for (std::uint32_t by = 0; by < blocks; ++by) {
      for (std::uint32_t bx = 0; bx < blocks; ++bx) {
        const auto c = static_cast<std::uint16_t>((bx & 31) << 11 | ((bx + by) & 63) << 5 | (by & 31));
        const auto d = static_cast<std::uint16_t>(c ^ 0x7BEF);
        const std::array<std::uint8_t, 8> block{static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(c >> 8),
                                                static_cast<std::uint8_t>(d), static_cast<std::uint8_t>(d >> 8),
                                                0x1B, 0xE4, 0x4E, 0xB1};
        out.insert(out.end(), block.begin(), block.end());
      }
    }
    if (s == 1) break;
  }
  return out;
}

void bc1_2048_warm_cache_against_cold(benchmark::State& state) {
  constexpr std::uint32_t side = 2048;
  std::uint32_t levels = 0;
  const auto bc = bc1_chain(side, levels);
  quor_fixtures::TempDir warm;
  if (!quor_app::texture_cache::ktx2_in(warm.path(), bc, bc, side, side, levels, false)) {
    state.SkipWithError("the texture was refused");
    return;
  }
  const auto totals = quor_bench::time_against(
      state,
      [&] {
        auto bytes = quor_app::texture_cache::ktx2_in(warm.path(), bc, bc, side, side, levels, false);
        benchmark::DoNotOptimize(bytes);
      },
      [&] {
        quor_fixtures::TempDir cold;
        auto bytes = quor_app::texture_cache::ktx2_in(cold.path(), bc, bc, side, side, levels, false);
        benchmark::DoNotOptimize(bytes);
      });
  state.counters["cold_ms"] = totals.reference * 1000.0 / static_cast<double>(state.iterations());
  state.counters["cold_over_warm"] = totals.measured > 0.0 ? totals.reference / totals.measured : 0.0;
}

}  // namespace

BENCHMARK(etc2_blocks_all_threads_against_one)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(bc1_2048_warm_cache_against_cold)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
