#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "field_world.hpp"

namespace {

namespace multi = quor_tools::source_vehicle::multi;
namespace fx = quor_fixtures;
using quor_tools::source_vehicle::Controls;

constexpr std::size_t cars = 20;

// A full field of twenty cars on the sample route, driving off the grid at part throttle: ticks
// per second of the whole shared world, and how many times real time that is (62.5 ticks a
// second). Every 250 ticks the world is reset, outside the timing, so the cars stay on the
// straight.
void run(benchmark::State& state, bool parallel) {
  const fx::TempDir dir;
  auto world = quor_bench::field_world(dir, cars);
  if (!world) {
    state.SkipWithError(world.error().c_str());
    return;
  }
  world->set_parallel(parallel);
  const std::vector<Controls> controls(cars, Controls{0.5f, 0.0f, 0.0f, false});
  int ticks = 0;
  for (auto _ : state) {
    if (++ticks == 250) {
      state.PauseTiming();
      if (auto r = world->reset(); !r) state.SkipWithError(r.error().c_str());
      ticks = 0;
      state.ResumeTiming();
    }
    if (auto r = world->tick(controls); !r) {
      state.SkipWithError(r.error().c_str());
      break;
    }
  }
  state.counters["ticks/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["real_time_factor"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * 0.016, benchmark::Counter::kIsRate);
}

void sequential(benchmark::State& state) { run(state, false); }
void on_the_compute_pool(benchmark::State& state) { run(state, true); }

BENCHMARK(sequential)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(on_the_compute_pool)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
