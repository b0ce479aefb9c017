#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <vector>

#include "quor_app/effects/tyre_smoke.hpp"

namespace {

namespace ts = quor_tools::tyre_smoke;

// A cloud of smoke sprites round the camera, spread over two atlas textures the way a few
// smoking wheels leave them, with a fixed generator so that every run sorts the same cloud.
std::vector<ts::Sprite> cloud(std::size_t count) {
  std::vector<ts::Sprite> sprites(count);
  std::uint32_t seed = 0x1234'5678u;
  const auto draw = [&] {
    seed = seed * 1103515245u + 1079528463u;
    return static_cast<float>(seed % 65536u) / 65536.0f;
  };
  for (auto& s : sprites) {
    s.position = {draw() * 40.0f - 20.0f, draw() * 3.0f, draw() * 40.0f - 20.0f};
    s.half_width = s.half_height = 0.5f + draw();
    s.rotation = draw() * 6.28f;
    s.colour = {0.8f, 0.8f, 0.8f, draw()};
    s.frame = static_cast<std::uint32_t>(draw() * 4.0f);
    s.texture = draw() < 0.5f ? 0u : 1u;
  }
  return sprites;
}

double frame_ms(const std::vector<ts::Sprite>& sprites, const ts::Library& library) {
  const auto start = std::chrono::steady_clock::now();
  const auto out = quor_app::tyre_smoke::draws(sprites, library, {1, 0, 0}, {0, 1, 0}, {0, 1, -30}, false);
  benchmark::DoNotOptimize(out.data());
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// The frame's sprite work (far-to-near sort, grouping and quads) for none, 1,000 and 10,000
// sprites, as ratios from one run.
void sprite_ratios(benchmark::State& state) {
  ts::Library library;
  library.textures = {"SM33.tga", "SM34.tga"};
  library.atlas_layouts = {{2, 2}, {2, 2}};
  const auto none = cloud(0);
  const auto thousand = cloud(1000);
  const auto ten_thousand = cloud(10000);
  double t0 = 0.0, t1 = 0.0, t10 = 0.0;
  for (auto _ : state) {
    t0 += frame_ms(none, library);
    t1 += frame_ms(thousand, library);
    t10 += frame_ms(ten_thousand, library);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["ms_none"] = t0 / n;
  state.counters["ms_1000"] = t1 / n;
  state.counters["ms_10000"] = t10 / n;
  state.counters["10000_per_1000"] = t10 / t1;
}

BENCHMARK(sprite_ratios)->Unit(benchmark::kMillisecond)->Iterations(50);

}  // namespace
