// The minimap's ribbon rebuilt from a 5,000-point closed line, as it is every frame, with the
// camera over a point of the line: the cost as a share of the 16.667 ms of a 60 Hz frame.
#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <cmath>
#include <numbers>
#include <vector>

#include "quor_app/race/presentation/osd_race/minimap.hpp"

namespace {

namespace race_osd = quor_app::race_osd;

constexpr double frame_ms = 16.667;
constexpr std::size_t points = 5000;

// A wavy loop about 5 km round, so that the ribbon turns, leaves the map and comes back.
std::vector<std::array<float, 3>> wavy_loop() {
  std::vector<std::array<float, 3>> out;
  for (std::size_t i = 0; i < points; ++i) {
    const float a = static_cast<float>(i) * 2.0f * std::numbers::pi_v<float> / static_cast<float>(points);
    const float r = 800.0f + 60.0f * std::sin(7.0f * a);
    out.push_back({r * std::cos(a), 0.0f, r * std::sin(a)});
  }
  return out;
}

void map_ribbon_5000_points(benchmark::State& state) {
  const auto line = wavy_loop();
  const race_osd::MapView view;
  const auto& at = line[123];
  const auto& next = line[124];
  const auto camera = race_osd::map_camera(view, {at[0], at[1], at[2]},
                                           {next[0] - at[0], 0.0f, next[2] - at[2]});
  if (!camera) {
    state.SkipWithError("no camera");
    return;
  }
  std::size_t vertices = 0;
  double total = 0.0;
  for (auto _ : state) {
    const auto begin = std::chrono::steady_clock::now();
    auto mesh = race_osd::map_ribbon(line, true, camera->view, camera->projection, view.zoom * 0.03f, {0.0f, 0.0f},
                                     100.0f);
    const auto done = std::chrono::steady_clock::now();
    vertices = mesh.positions.size();
    benchmark::DoNotOptimize(mesh);
    const double seconds = std::chrono::duration<double>(done - begin).count();
    total += seconds;
    state.SetIterationTime(seconds);
  }
  const double ms = state.iterations() > 0 ? total * 1000.0 / static_cast<double>(state.iterations()) : 0.0;
  state.counters["ms"] = ms;
  state.counters["of_60hz_frame"] = ms / frame_ms;
  state.counters["vertices"] = static_cast<double>(vertices);
}
BENCHMARK(map_ribbon_5000_points)->Unit(benchmark::kMicrosecond)->UseManualTime();

}  // namespace
