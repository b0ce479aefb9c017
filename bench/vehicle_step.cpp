#include <benchmark/benchmark.h>

#include "quor_tools/testing/driven_car.hpp"

namespace {

using quor_tools::test::DrivenCar;

// One car's vehicle stage per fixed tick (manager, job and step on a constructed car over the
// packed-mesh track), as steps per second and against the real-time limit of the 16 ms fixed tick:
// "cars_in_real_time" is the steps per second over the 62.5 ticks a second (a plain multiple,
// whatever unit the counter prints), the number of such cars one core could keep in real time.
void report(benchmark::State& state) {
  state.counters["steps/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["cars_in_real_time"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * static_cast<double>(quor_tools::test::tick_length),
      benchmark::Counter::kIsRate);
}

// The car built and settled on the track at zero controls; false (the run skipped) on a refusal.
bool settle(benchmark::State& state, DrivenCar& car) {
  auto done = car.build();
  for (int t = 0; done && t < 200; ++t) done = car.tick(0.0f, 0.0f);
  if (!done) state.SkipWithError(done.error().text().c_str());
  return done.has_value();
}

void resting(benchmark::State& state) {
  DrivenCar car;
  if (!settle(state, car)) return;
  for (auto _ : state) {
    auto r = car.tick(0.0f, 0.0f);
    if (!r) {
      state.SkipWithError(r.error().text().c_str());
      break;
    }
  }
  report(state);
}

// Full throttle from a standstill; every 250 ticks the car is put back at its start.
void accelerating(benchmark::State& state) {
  DrivenCar car;
  if (!settle(state, car)) return;
  const auto start = car.state;
  int ticks = 0;
  for (auto _ : state) {
    if (++ticks == 250) {
      state.PauseTiming();
      car.state = start;
      ticks = 0;
      state.ResumeTiming();
    }
    auto r = car.tick(1.0f, 0.0f);
    if (!r) {
      state.SkipWithError(r.error().text().c_str());
      break;
    }
  }
  report(state);
}

}  // namespace

BENCHMARK(resting);
BENCHMARK(accelerating);
