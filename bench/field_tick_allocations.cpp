#include <benchmark/benchmark.h>

#include <cstddef>
#include <vector>

#include "field_world.hpp"
#include "quor_engine/testing/allocation_count.hpp"
#include "quor_tools/runtime/parallel.hpp"

// What a steady tick of the twenty-car shared world asks of the heap: after a few ticks off the
// grid, every tick's allocations and frees are counted on every thread, the pool's included.
// "allocations_a_tick" is their mean over the run; a tick that works only in the buffers it
// kept from the last one makes it 0.
namespace {

namespace count = quor_engine::testing::allocation_count;
using quor_tools::source_vehicle::Controls;

constexpr std::size_t cars = 20;
constexpr int warm_up = 5;

void run(benchmark::State& state, bool parallel) {
  const quor_fixtures::TempDir dir;
  auto world = quor_bench::field_world(dir, cars);
  if (!world) {
    state.SkipWithError(world.error().c_str());
    return;
  }
  world->set_parallel(parallel);
  const std::vector<Controls> controls(cars, Controls{0.5f, 0.0f, 0.0f, false});
  for (int k = 0; k < warm_up; ++k) {
    if (auto r = world->tick(controls); !r) {
      state.SkipWithError(r.error().c_str());
      return;
    }
  }
  std::size_t allocations = 0;
  std::size_t frees = 0;
  int ticks = warm_up;
  for (auto _ : state) {
    // The cars stay on the straight: the world starts again from the grid, outside the count.
    if (++ticks == 250) {
      state.PauseTiming();
      if (auto r = world->reset(); !r) state.SkipWithError(r.error().c_str());
      for (int k = 0; k < warm_up; ++k) (void)world->tick(controls);
      ticks = warm_up;
      state.ResumeTiming();
    }
    count::begin(count::Scope::all_threads);
    auto r = world->tick(controls);
    const count::Counts counted = count::end();
    if (!r) {
      state.SkipWithError(r.error().c_str());
      break;
    }
    allocations += counted.allocations;
    frees += counted.frees;
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["allocations_a_tick"] = n > 0.0 ? static_cast<double>(allocations) / n : 0.0;
  state.counters["frees_a_tick"] = n > 0.0 ? static_cast<double>(frees) / n : 0.0;
  state.counters["workers"] = parallel ? static_cast<double>(quor_tools::parallel::workers()) : 1.0;
}

void sequential(benchmark::State& state) { run(state, false); }
void on_the_compute_pool(benchmark::State& state) { run(state, true); }

BENCHMARK(sequential)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(on_the_compute_pool)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
