#include <benchmark/benchmark.h>

#include <cstdint>

#include "box_world.hpp"
#include "quor_world/step/physical_world.hpp"
#include "quor_world/testing/world_test_util.hpp"

// The world advance by itself, in its three forms, on the boxes of box_world.hpp:
// - read-only: every advance reads the same world and makes its own;
// - owned: a world given up to the advance and given back whole when it is refused, as the prop
//   stage advances its world;
// - in place: a world consumed and carried from advance to advance, as a race's vehicle world is.
// The owned and in-place runs put the bodies and solver state back first, inside the timed loop,
// as a race's world would have been carried there.
namespace {

using namespace quor_world;

enum class Form : std::uint8_t { read_only, owned, in_place };

void advance(benchmark::State& state, bool falling, Form form) {
  const physical_world::World start = quor_bench::box_world(state.range(0), falling);
  physical_world::World world = start;
  test::GroundPlane ground;
  for (auto _ : state) {
    if (form == Form::read_only) {
      auto next = physical_world::advance_with_geometry_provider_counted(start, start.groups.records, 0, {}, &ground);
      if (!next) {
        state.SkipWithError(next.error().text().c_str());
        break;
      }
      benchmark::DoNotOptimize(next->count);
    } else if (form == Form::owned) {
      quor_bench::put_back(world, start);
      auto next = physical_world::advance_with_deformation_in(std::move(world), 0, {}, &ground, {});
      if (!next) {
        state.SkipWithError(next.error().error.text().c_str());
        break;
      }
      world = std::move(*next);
    } else {
      quor_bench::put_back(world, start);
      auto next = physical_world::advance_counted(std::move(world), std::nullopt, 0, {}, 0, &ground, {});
      if (!next) {
        state.SkipWithError(next.error().text().c_str());
        break;
      }
      world = std::move(next->world);
    }
    ground.remaining.clear();  // the test plane notes every call; keep it from growing
    benchmark::DoNotOptimize(world.groups.bodies.data());
  }
  state.counters["advances/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void resting(benchmark::State& state) { advance(state, false, Form::read_only); }
void moving(benchmark::State& state) { advance(state, true, Form::read_only); }
void resting_owned(benchmark::State& state) { advance(state, false, Form::owned); }
void falling_owned(benchmark::State& state) { advance(state, true, Form::owned); }
void resting_in_place(benchmark::State& state) { advance(state, false, Form::in_place); }
void falling_in_place(benchmark::State& state) { advance(state, true, Form::in_place); }

}  // namespace

BENCHMARK(resting)->Arg(1)->Arg(20)->Arg(200);
BENCHMARK(moving)->Arg(1)->Arg(20)->Arg(200);
BENCHMARK(resting_owned)->Arg(1)->Arg(20)->Arg(200);
BENCHMARK(falling_owned)->Arg(1)->Arg(20)->Arg(200);
BENCHMARK(resting_in_place)->Arg(1)->Arg(20)->Arg(200);
BENCHMARK(falling_in_place)->Arg(1)->Arg(20)->Arg(200);
