#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "ratio.hpp"
#include "quor_app/graphics/textures/texture_upload.hpp"

// The CPU decode of block-compressed textures (the fallback for devices without BC) against a
// copy of the same block bytes: a 1024 x 1024 image with its whole mip chain, in BC1 and BC3.
namespace {

using quor_app::texture_upload::BlockKind;

std::vector<std::uint8_t> blocks(BlockKind kind, std::uint32_t size, std::uint32_t levels) {
  const std::size_t block = kind == BlockKind::bc1 ? 8 : 16;
  std::size_t total = 0;
  for (std::uint32_t l = 0; l < levels; ++l) {
    const std::size_t w = std::max<std::uint32_t>(1, size >> l);
    total += ((w + 3) / 4) * ((w + 3) / 4) * block;
  }
  std::vector<std::uint8_t> out(total);
  std::uint32_t seed = 12345;
  for (auto& b : out) {
    seed = seed * 1664525u + 1013904223u;
    b = static_cast<std::uint8_t>(seed >> 24);
  }
  return out;
}

void decode(benchmark::State& state, BlockKind kind) {
  constexpr std::uint32_t size = 1024;
  constexpr std::uint32_t levels = 11;
  const auto data = blocks(kind, size, levels);
  quor_bench::read_against_copy(state, data, [&] {
    auto rgba = quor_app::texture_upload::decode_blocks(data, size, size, levels, kind);
    benchmark::DoNotOptimize(rgba);
  });
}

void decode_bc1(benchmark::State& state) { decode(state, BlockKind::bc1); }
void decode_bc3(benchmark::State& state) { decode(state, BlockKind::bc3); }
BENCHMARK(decode_bc1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(decode_bc3)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
