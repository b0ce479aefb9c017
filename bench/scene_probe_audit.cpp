// The scene probe's read-back audit of a 1024 cube (six faces of half-float RGBA, 48 MiB) beside
// a plain copy of the same bytes: the audit's cost as a ratio to touching the memory once.

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "quor_app/scene/probe/scene_probe.hpp"

namespace {

constexpr std::uint32_t size = 1024;

std::vector<std::uint8_t> lit_cube() {
  std::vector<std::uint8_t> bytes(std::size_t{size} * size * 48);
  for (std::size_t texel = 0; texel < bytes.size() / 8; ++texel) {
    // Radiance from 0.5 to about 2 so every branch of the audit is taken.
    const std::uint16_t value = static_cast<std::uint16_t>(0x3800 + (texel % 2048));
    const std::uint16_t channels[4] = {value, value, value, 0x3C00};
    std::memcpy(bytes.data() + texel * 8, channels, 8);
  }
  return bytes;
}

void BM_AuditCube(benchmark::State& state) {
  const auto bytes = lit_cube();
  for (auto _ : state) {
    auto found = quor_app::scene_probe::audit(bytes, size);
    benchmark::DoNotOptimize(found);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(bytes.size()));
}
BENCHMARK(BM_AuditCube)->Unit(benchmark::kMillisecond);

void BM_CopyCube(benchmark::State& state) {
  const auto bytes = lit_cube();
  std::vector<std::uint8_t> copy(bytes.size());
  for (auto _ : state) {
    std::memcpy(copy.data(), bytes.data(), bytes.size());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(bytes.size()));
}
BENCHMARK(BM_CopyCube)->Unit(benchmark::kMillisecond);

}  // namespace
