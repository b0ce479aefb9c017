#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "quor_engine/app/app.hpp"
#include "quor_engine/ecs/world.hpp"
#include "quor_engine/app/plugins.hpp"
#include "ratio.hpp"

namespace {

struct Position {
  float x = 0.0f, y = 0.0f, z = 0.0f;
};
struct Velocity {
  float x = 1.0f, y = 0.0f, z = 0.5f;
};
struct Tag {};

// A frame's motion step, the same in the query and the plain loop.
void move(Position& p, const Velocity& v) {
  p.x += v.x * 0.016f;
  p.y += v.y * 0.016f;
  p.z += v.z * 0.016f;
}

// The plain loop over two vectors of the same data: the reference the queries are timed against.
class PlainLoop {
 public:
  explicit PlainLoop(std::size_t count) : positions_(count), velocities_(count) {}
  void operator()() {
    for (std::size_t i = 0; i < positions_.size(); ++i) move(positions_[i], velocities_[i]);
    benchmark::ClobberMemory();
  }

 private:
  std::vector<Position> positions_;
  std::vector<Velocity> velocities_;
};

void query_motion(quor_engine::ecs::World& world) {
  world.query<Position, const Velocity>().for_each(
      [](quor_engine::ecs::Entity, Position& p, const Velocity& v) { move(p, v); });
  benchmark::ClobberMemory();
}

// A query over two components of 100,000 entities, as a frame's motion system would run it,
// beside the plain loop over two vectors of the same data. Every third entity also carries a
// tag, so the stores are not all alike. "x_plain_loop" is the query's time over the loop's.
void query_two_components(benchmark::State& state) {
  const auto count = static_cast<std::size_t>(state.range(0));
  quor_engine::ecs::World world;
  for (std::size_t i = 0; i < count; ++i) {
    const auto e = world.spawn_with(Position{}, Velocity{});
    if (i % 3 == 0) world.insert(e, Tag{});
  }
  const auto query = [&] { query_motion(world); };
  PlainLoop plain(count);
  const quor_bench::Totals totals = quor_bench::time_against(state, query, plain);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(count));
  state.counters["ns_per_entity"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * static_cast<double>(count),
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["x_plain_loop"] = totals.reference > 0.0 ? totals.measured / totals.reference : 0.0;
}
BENCHMARK(query_two_components)->Arg(100'000)->Unit(benchmark::kMicrosecond)->UseManualTime();

// The same query in frames that each despawn one entity and spawn another first, which changes
// both stores' order: the query then compares the stores' entity arrays again to find which
// runs they share. "x_plain_loop" as above.
void query_two_components_after_change(benchmark::State& state) {
  const auto count = static_cast<std::size_t>(state.range(0));
  quor_engine::ecs::World world;
  std::vector<quor_engine::ecs::Entity> entities;
  for (std::size_t i = 0; i < count; ++i) entities.push_back(world.spawn_with(Position{}, Velocity{}));
  std::size_t frame = 0;
  const auto query = [&] {
    quor_engine::ecs::Entity& replaced = entities[(frame++ * 7919) % count];
    world.despawn(replaced);
    replaced = world.spawn_with(Position{}, Velocity{});
    query_motion(world);
  };
  PlainLoop plain(count);
  const quor_bench::Totals totals = quor_bench::time_against(state, query, plain);
  state.counters["x_plain_loop"] = totals.reference > 0.0 ? totals.measured / totals.reference : 0.0;
}
BENCHMARK(query_two_components_after_change)->Arg(100'000)->Unit(benchmark::kMicrosecond)->UseManualTime();

// One headless frame with 100 small systems in the update stage.
void headless_frame(benchmark::State& state) {
  const auto systems = static_cast<int>(state.range(0));
  quor_engine::App app;
  quor_engine::run_config::headless(app);
  app.world().insert_resource(std::uint64_t{0});
  for (int i = 0; i < systems; ++i) {
    app.add_system(quor_engine::Stage::update, "system_" + std::to_string(i),
                   [](quor_engine::ecs::World& w) { ++*w.resource_mut<std::uint64_t>(); });
  }
  app.update();
  for (auto _ : state) app.update();
  state.counters["ns_per_system"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * systems, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(headless_frame)->Arg(100)->Unit(benchmark::kMicrosecond);

}  // namespace
