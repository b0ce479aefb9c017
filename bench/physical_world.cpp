#include <benchmark/benchmark.h>

#include <cstdint>

#include "quor_world/step/physical_world.hpp"
#include "quor_world/testing/world_test_util.hpp"

namespace {

using namespace quor_world;

// Boxes on a 2 m grid on the ground plane, never falling asleep so every advance solves them:
// resting ones sit settled on their faces, moving ones slide at 3 m/s and drop 1 cm onto it.
physical_world::World boxes(std::int64_t count, bool moving) {
  std::vector<contact_groups::BodyRecord> bodies;
  for (std::int64_t i = 0; i < count; ++i) {
    test::BoxSettings s;
    s.sleep_time = 3.4028235e38f;
    const float x = 2.0f * static_cast<float>(i % 20);
    const float z = 2.0f * static_cast<float>(i / 20);
    s.position = Vec4{x, moving ? 0.5f : 0.49f, z, 1.0f};
    if (moving) s.linear_velocity = Vec4{3.0f, -0.5f, 0.0f, 0.0f};
    bodies.push_back(test::box_record(s, static_cast<std::uint32_t>(i)));
  }
  return test::world_of(std::move(bodies), static_cast<std::size_t>(4 * count + 4));
}

void advance(benchmark::State& state, bool moving) {
  const physical_world::World world = boxes(state.range(0), moving);
  test::GroundPlane ground;
  for (auto _ : state) {
    auto next = physical_world::advance_with_geometry_provider_counted(world, world.groups.records, 0, {}, &ground);
    if (!next) {
      state.SkipWithError(next.error().text().c_str());
      break;
    }
    benchmark::DoNotOptimize(next->count);
  }
  state.counters["advances/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void resting(benchmark::State& state) { advance(state, false); }
void moving(benchmark::State& state) { advance(state, true); }

}  // namespace

BENCHMARK(resting)->Arg(1)->Arg(20)->Arg(200);
BENCHMARK(moving)->Arg(1)->Arg(20)->Arg(200);
