#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstddef>
#include <optional>
#include <vector>

#include "quor_fixtures/track/rules_writer.hpp"
#include "quor_formats/container/binxml.hpp"
#include "quor_tools/race/line.hpp"
#include "quor_tools/race/race_flags.hpp"
#include "quor_tools/race/standings.hpp"
#include "quor_tools/testing/race_lines.hpp"

namespace {

using quor_tools::ai_driver::Line;
using quor_tools::ai_driver::Vec3;

// A 2,000 m square loop of 2,000 slots, one a metre.
const Line& long_loop() {
  static const Line line = *Line::make(quor_tools::test::square_loop(500.0f, 500));
  return line;
}

// A car's positions over 1,024 ticks at about 1 m a tick, weaving a few metres either side of
// the line, with the slot each lies nearest.
struct Path {
  std::vector<Vec3> positions;
  std::vector<std::size_t> slots;
};
const Path& path() {
  static const Path p = [] {
    Path out;
    for (int k = 0; k < 1024; ++k) {
      const auto sample = long_loop().at(static_cast<float>(k) * 1.3f);
      const float side = 3.0f * std::sin(static_cast<float>(k) * 0.05f);
      out.positions.push_back({sample.position[0] + side * sample.normal[0], 0.0f,
                               sample.position[2] + side * sample.normal[2]});
      out.slots.push_back(long_loop().project(out.positions.back(), std::nullopt).slot);
    }
    return out;
  }();
  return p;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Projections as a tick makes them, each hinted with the slot of the previous tick: eight
// segments searched instead of 2,000. The same run first times unhinted projections of the
// same positions, and reports how many times faster the hinted ones are.
void project_with_hint(benchmark::State& state) {
  const Line& line = long_loop();
  const Path& p = path();
  const std::size_t n = p.positions.size();

  constexpr std::size_t baseline_calls = 4096;
  const auto baseline_start = std::chrono::steady_clock::now();
  for (std::size_t k = 0; k < baseline_calls; ++k) benchmark::DoNotOptimize(line.project(p.positions[k % n], std::nullopt));
  const double unhinted = seconds_since(baseline_start) / static_cast<double>(baseline_calls);

  std::size_t k = 0;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    const std::size_t i = k++ % n;
    benchmark::DoNotOptimize(line.project(p.positions[i], p.slots[(i + n - 1) % n]));
  }
  const double hinted = seconds_since(start) / static_cast<double>(state.iterations());
  state.counters["calls/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["unhinted_calls/s"] = 1.0 / unhinted;
  state.counters["x_unhinted"] = unhinted / hinted;
}
BENCHMARK(project_with_hint);

// One fixed tick of the race order for 20 cars on the 2,000-slot loop: the standings take every
// car's distance, the running order is read, and the race flags step.
void race_order_tick(benchmark::State& state) {
  const Line& line = long_loop();
  constexpr std::size_t cars = 20;
  std::vector<Vec3> positions;
  for (std::size_t i = 0; i < cars; ++i) positions.push_back(line.at(static_cast<float>(i) * 12.0f).position);
  auto standings = quor_tools::race::Standings::make(line, 3, {0.0f, 0.0f, 0.0f}, positions);
  const auto bytes = quor_fixtures::rules::write({quor_fixtures::rules::single_race()});
  const auto document = *quor_formats::binxml::read(bytes);
  auto flags = quor_tools::race_flags::RaceFlags::on_line(
      *quor_tools::race_flags::RuleSet::parse(document, "single_race"), line.open(), cars, line.length());

  std::vector<float> arcs(cars);
  for (std::size_t i = 0; i < cars; ++i) arcs[i] = static_cast<float>(i) * 12.0f;
  std::vector<quor_tools::race_flags::CarState> states(cars);
  double now = 0.0;
  for (auto _ : state) {
    now += 0.016;
    for (std::size_t i = 0; i < cars; ++i) {
      // Every car at its own pace, about 35 m/s; car 7 stands still.
      arcs[i] = std::fmod(arcs[i] + (i == 7 ? 0.0f : 0.5f + 0.01f * static_cast<float>(i)), line.length());
      const auto sample = line.at(arcs[i]);
      positions[i] = sample.position;
      auto& s = states[i];
      s.pose = {1, 0, 0, 0, 0, 1, 0, 0, sample.direction[0], 0, sample.direction[2], 0,
                sample.position[0], sample.position[1], sample.position[2], 1};
      s.velocity = {sample.direction[0] * 35.0f, 0.0f, sample.direction[2] * 35.0f, 0.0f};
    }
    standings.update(line, positions, {}, now);
    benchmark::DoNotOptimize(standings.order());
    benchmark::DoNotOptimize(flags.step(true, line, standings, states, 0.016f));
  }
  state.counters["ticks/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(race_order_tick)->Unit(benchmark::kMicrosecond);

}  // namespace
