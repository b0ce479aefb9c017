#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

#include "quor_app/race/presentation/osd_race/speed_advice.hpp"
#include "quor_fixtures/track/reduced_mechanics_writer.hpp"

namespace {

namespace sa = quor_app::speed_advice;

constexpr int points = 5000;
constexpr float frame_step = 1.0f / 60.0f;
constexpr float speed = 40.0f;  // m/s

// A closed circle of 5,000 points a metre apart, 30 m/s advised all round.
sa::Table circle() {
  std::vector<quor_fixtures::reduced_mechanics::Point> line;
  const float radius = static_cast<float>(points) / (2.0f * std::numbers::pi_v<float>);
  for (int i = 0; i < points; ++i) {
    const float a = static_cast<float>(i) / radius;
    line.push_back({radius * std::cos(a), 0.0f, radius * std::sin(a)});
  }
  const auto bytes = quor_fixtures::reduced_mechanics::write(
      line, {{"class_b", 0.25f, std::vector<std::uint8_t>(points, std::uint8_t{120})}});
  return std::move(**sa::Table::read(bytes, "class_b"));
}

// Where the car is after `frame` frames at `speed` round the circle, 3 m off the line.
sa::Point car(const sa::Table& table, std::int64_t frame) {
  const float radius = static_cast<float>(points) / (2.0f * std::numbers::pi_v<float>) + 3.0f;
  const float s = std::fmod(static_cast<float>(frame) * speed * frame_step, table.loop_length);
  const float a = s / (radius - 3.0f);
  return {radius * std::cos(a), 0.0f, radius * std::sin(a)};
}

// One frame's update with the car tracked from the frame before: a window of a few segments.
void tracked(benchmark::State& state) {
  const sa::Table table = circle();
  sa::SpeedAdvice advice{table};
  std::int64_t frame = 0;
  for (auto _ : state) {
    sa::advance(advice, car(table, frame++), speed, frame_step);
    benchmark::DoNotOptimize(advice.level);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(tracked);

// The same frames each searching the whole line, as an untracked car does.
void full_rescan(benchmark::State& state) {
  const sa::Table table = circle();
  sa::SpeedAdvice advice{table};
  std::int64_t frame = 0;
  for (auto _ : state) {
    advice.tracked = false;
    sa::advance(advice, car(table, frame++), speed, frame_step);
    benchmark::DoNotOptimize(advice.level);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(full_rescan);

}  // namespace
