// A bar display's rewrite when its level changes, on a 512 x 512 face: one pass over the texels
// with one comparison each, against a plain copy of the same bytes (the least any rewrite costs).
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "quor_app/cockpit/dash/systems.hpp"

namespace {

constexpr std::uint32_t side = 512;

quor_app::dash::Display bar() {
  quor_app::dash::Display d;
  d.kind = quor_app::dash::Kind::Motec;
  d.unlit = {side, side, std::vector<std::uint8_t>(std::size_t{side} * side * 4, 20)};
  d.lit = {side, side, std::vector<std::uint8_t>(std::size_t{side} * side * 4, 230)};
  d.mask = {side, side, std::vector<std::uint8_t>(std::size_t{side} * side)};
  for (std::size_t t = 0; t < d.mask.bytes.size(); ++t) d.mask.bytes[t] = static_cast<std::uint8_t>(t % side / 2);
  return d;
}

void MotecRewrite(benchmark::State& state) {
  const auto d = bar();
  int level = 0;
  for (auto _ : state) {
    auto pixels = quor_app::dash::motec_pixels(d, level);
    benchmark::DoNotOptimize(pixels.data());
    level = (level + 37) % 256;
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * side * side * 4);
}
BENCHMARK(MotecRewrite);

void MemcpyOfTheFace(benchmark::State& state) {
  const auto d = bar();
  for (auto _ : state) {
    std::vector<std::uint8_t> pixels(d.unlit.bytes.size());
    std::memcpy(pixels.data(), d.unlit.bytes.data(), pixels.size());
    benchmark::DoNotOptimize(pixels.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * side * side * 4);
}
BENCHMARK(MemcpyOfTheFace);

}  // namespace
