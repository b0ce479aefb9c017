#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

#include "field_world.hpp"
#include "quor_tools/runtime/parallel.hpp"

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
  state.counters["workers"] = parallel ? static_cast<double>(quor_tools::parallel::workers()) : 1.0;
}

void sequential(benchmark::State& state) { run(state, false); }
void on_the_compute_pool(benchmark::State& state) { run(state, true); }

// The two side by side in one run: a tick of each world in turn, each timed on its own, so the
// pool's speed-up is measured against the calling thread alone under the same machine load.
void pool_against_sequential(benchmark::State& state) {
  const fx::TempDir dir;
  auto pooled = quor_bench::field_world(dir, cars);
  const fx::TempDir other;
  auto alone = quor_bench::field_world(other, cars);
  if (!pooled || !alone) {
    state.SkipWithError((!pooled ? pooled.error() : alone.error()).c_str());
    return;
  }
  pooled->set_parallel(true);
  alone->set_parallel(false);
  const std::vector<Controls> controls(cars, Controls{0.5f, 0.0f, 0.0f, false});
  double pool_seconds = 0.0;
  double alone_seconds = 0.0;
  const auto timed = [&](multi::MultiRuntime& world, double& seconds) {
    const auto start = std::chrono::steady_clock::now();
    auto r = world.tick(controls);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!r) state.SkipWithError(r.error().c_str());
    return r.has_value();
  };
  int ticks = 0;
  for (auto _ : state) {
    if (++ticks == 250) {
      state.PauseTiming();
      if (auto r = pooled->reset(); !r) state.SkipWithError(r.error().c_str());
      if (auto r = alone->reset(); !r) state.SkipWithError(r.error().c_str());
      ticks = 0;
      state.ResumeTiming();
    }
    if (!timed(*pooled, pool_seconds) || !timed(*alone, alone_seconds)) break;
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["pool ticks/s"] = pool_seconds > 0.0 ? n / pool_seconds : 0.0;
  state.counters["sequential ticks/s"] = alone_seconds > 0.0 ? n / alone_seconds : 0.0;
  state.counters["pool real_time_factor"] = pool_seconds > 0.0 ? n / pool_seconds * 0.016 : 0.0;
  state.counters["pool speed-up"] = pool_seconds > 0.0 ? alone_seconds / pool_seconds : 0.0;
  state.counters["workers"] = static_cast<double>(quor_tools::parallel::workers());
}

BENCHMARK(sequential)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(on_the_compute_pool)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(pool_against_sequential)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
