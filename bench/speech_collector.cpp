#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

#include "quor_tools/speech/car_damage.hpp"
#include "quor_tools/speech/collector.hpp"
#include "quor_tools/testing/speech_fields.hpp"
#include "quor_tools/testing/state_records.hpp"

namespace {

using namespace quor_tools::speech;

constexpr std::size_t cars = 20;
constexpr double frames_per_second = 62.5;  // one update per 0.016 s frame

// A race of 20 cars, the player's car first, racing round a 2,000 m lap with a deformed car
// and a field in close company.
RaceView race() {
  RaceView view = quor_tools::test::speech_field(cars);
  for (std::size_t i = 0; i < cars; ++i) {
    view.entries[i].key_driver = static_cast<std::int32_t>(i % 8);
    view.entries[i].team = static_cast<std::int32_t>(i / 2);
  }
  view.teammate = 1;
  view.event_laps = 5;
  view.running_cars = cars;
  CareerFacts career;
  career.final_race = true;
  career.points.assign(cars, 10);
  career.position_points = {25, 18, 15, 12, 10, 8, 6, 4, 2, 1};
  view.career = career;
  view.player_car = Car::read(quor_tools::test::two_layer_grid().words);
  return view;
}

// Moves the field on by one frame: every car at its own pace, so places change now and then.
void advance(RaceView& view, std::size_t frame) {
  const double t = static_cast<double>(frame) * 0.016;
  view.clock = t;
  for (std::size_t i = 0; i < cars; ++i) {
    Entry& e = view.entries[i];
    const double metres = t * (40.0 + 0.3 * static_cast<double>(i)) + 3.0 * std::sin(t + static_cast<double>(i));
    e.laps = metres / 2000.0;
    e.lap_count = static_cast<std::uint32_t>(e.laps);
    e.has_lap_time = e.lap_count > 0;
    e.last_lap_time = 50.0;
    e.race_time = t;
    e.speed = static_cast<float>(40.0 + 0.3 * static_cast<double>(i));
    e.line_distance = static_cast<float>(std::fmod(metres, 2000.0));
    e.damage_percent = static_cast<float>(i);
  }
  // Places by distance, as the standings give them.
  std::vector<std::size_t> order(cars);
  for (std::size_t i = 0; i < cars; ++i) order[i] = i;
  std::sort(order.begin(), order.end(),
            [&](std::size_t a, std::size_t b) { return view.entries[a].laps > view.entries[b].laps; });
  for (std::size_t p = 0; p < cars; ++p) view.entries[order[p]].position = static_cast<std::uint32_t>(p + 1);
  // A touch between neighbours every few frames.
  view.contacts.clear();
  if (frame % 7 == 0) view.contacts.push_back({true, (frame / 7) % cars, (frame / 7 + 1) % cars});
}

// One collector update of a 20-car race, as a multiple of the 62.5 frames a second a race needs.
void collector_update(benchmark::State& state) {
  RaceView view = race();
  Collector collector;
  std::size_t frame = 0;
  std::vector<RaceView> frames;
  for (std::size_t k = 0; k < 256; ++k) {
    advance(view, k);
    frames.push_back(view);
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(collector.update(frames[frame++ % frames.size()], 0.016f));
  }
  state.counters["updates/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["x_realtime"] =
      benchmark::Counter(static_cast<double>(state.iterations()) / frames_per_second, benchmark::Counter::kIsRate);
}
BENCHMARK(collector_update)->Unit(benchmark::kMicrosecond);

// The damage summaries a frame adds: the player's car read whole, each opponent's total.
void damage_summaries(benchmark::State& state) {
  const auto record = quor_tools::test::two_layer_grid();
  for (auto _ : state) {
    benchmark::DoNotOptimize(Car::read(record.words));
    for (std::size_t i = 1; i < cars; ++i) benchmark::DoNotOptimize(ai_total_percent(record.words));
  }
  state.counters["x_realtime"] =
      benchmark::Counter(static_cast<double>(state.iterations()) / frames_per_second, benchmark::Counter::kIsRate);
}
BENCHMARK(damage_summaries)->Unit(benchmark::kMicrosecond);

}  // namespace
