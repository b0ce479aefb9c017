#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "quor_world/step/physical_world.hpp"
#include "quor_world/testing/world_test_util.hpp"

// The game loop's advance (a world given up to the advance, given back whole when refused) beside
// the advance in place, on boxes on a 2 m grid on the ground plane that never fall asleep:
// resting ones sit 1 cm into it, falling ones slide at 3 m/s and drop onto it. Each advance starts
// from the same bodies and solver state, put back inside the timed loop, as a race's world would
// have been carried there; the pool, the row table and the working arrays stay as the advance
// before left them.
namespace {

using namespace quor_world;

physical_world::World boxes(std::int64_t count, bool falling) {
  std::vector<contact_groups::BodyRecord> bodies;
  for (std::int64_t i = 0; i < count; ++i) {
    test::BoxSettings s;
    s.sleep_time = 3.4028235e38f;
    const float x = 2.0f * static_cast<float>(i % 20);
    const float z = 2.0f * static_cast<float>(i / 20);
    s.position = Vec4{x, falling ? 0.5f : 0.49f, z, 1.0f};
    if (falling) s.linear_velocity = Vec4{3.0f, -0.5f, 0.0f, 0.0f};
    bodies.push_back(test::box_record(s, static_cast<std::uint32_t>(i)));
  }
  return test::world_of(std::move(bodies), static_cast<std::size_t>(4 * count + 4));
}

void put_back(physical_world::World& world, const physical_world::World& start) {
  world.groups.bodies.assign(start.groups.bodies.begin(), start.groups.bodies.end());
  world.groups.header = start.groups.header;
  world.frame_records = start.frame_records;
  auto& m = world.manager;
  m.effective.assign(start.manager.effective.begin(), start.manager.effective.end());
  m.pairs.assign(start.manager.pairs.begin(), start.manager.pairs.end());
  m.segments = start.manager.segments;
  m.material_pair = start.manager.material_pair;
  m.mixed_material = start.manager.mixed_material;
  m.candidate_head = start.manager.candidate_head;
}

void advance(benchmark::State& state, bool falling, bool owned) {
  const physical_world::World start = boxes(state.range(0), falling);
  physical_world::World world = start;
  test::GroundPlane ground;
  for (auto _ : state) {
    put_back(world, start);
    if (owned) {
      auto next = physical_world::advance_with_deformation_in(std::move(world), 0, {}, &ground, {});
      if (!next) {
        state.SkipWithError(next.error().error.text().c_str());
        break;
      }
      world = std::move(*next);
    } else {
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

void resting_owned(benchmark::State& state) { advance(state, false, true); }
void falling_owned(benchmark::State& state) { advance(state, true, true); }
void resting_in_place(benchmark::State& state) { advance(state, false, false); }
void falling_in_place(benchmark::State& state) { advance(state, true, false); }

}  // namespace

BENCHMARK(resting_owned)->Arg(1)->Arg(20)->Arg(200);
BENCHMARK(falling_owned)->Arg(1)->Arg(20)->Arg(200);
BENCHMARK(resting_in_place)->Arg(1)->Arg(20)->Arg(200);
BENCHMARK(falling_in_place)->Arg(1)->Arg(20)->Arg(200);
