// The prop stage of one tick as a race's vehicle runtime runs it: the clone of the prop world,
// the props' contacts with the track and each other, their road depths, the impacts' detection
// and the break application. Sequential and on the compute pool, for a field of pieces resting on
// the road; the counters give both rates and how many times faster the pool is.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>

#include "quor_tools/runtime/parallel.hpp"
#include "quor_tools/testing/props.hpp"
#include "quor_tools/track/dynamic_props/prop_world.hpp"
#include "quor_world/testing/world_test_util.hpp"

namespace {

namespace dp = quor_tools::dynamic_props;
namespace t = quor_tools::test;

struct Field {
  dp::World world = quor_world::test::world_of({}, 10000);
  std::vector<dp::Collider> colliders = std::vector<dp::Collider>(8);
  dp::PropWorld props;
  quor_tools::track::Track track = t::flat_track(-64, -64, 128, 2, 0.0f);
  t::PlainSurfaces surfaces;
  dp::ContactSettings settings = t::contact_settings();

  // `count` boxes of 0.6 m sitting 1 cm into the road in rows of 32, 0.1 m apart.
  explicit Field(std::int64_t count) : props(dp::PropWorld::make(catalog(count))) {
    for (std::size_t k = 0; k < props.catalog->breakables[0].pieces.size(); ++k) {
      if (!props.spawn(world, colliders, 0, k, {})) std::abort();
    }
  }

  static dp::Catalog catalog(std::int64_t count) {
    std::vector<dp::PieceSpec> pieces;
    for (std::int64_t i = 0; i < count; ++i) {
      const float x = 0.7f * static_cast<float>(i % 32) - 11.0f;
      const float z = 0.7f * static_cast<float>(i / 32) - 11.0f;
      pieces.push_back(t::box_piece({0.6f, 0.6f, 0.6f}, {x, 0.29f, z}));
    }
    dp::Catalog c;
    c.breakables.push_back(t::breakable("crate", {}, {}, std::move(pieces)));
    return c;
  }

  // One stage; false when a step failed.
  bool stage(bool parallel) {
    dp::PropWorld next = props;
    const auto& bodies = world.groups.bodies;
    std::vector<dp::ContactRecord> records;
    if (!next.contacts(track, surfaces, bodies, {}, settings, dp::max_contact_capacity, parallel, records)) return false;
    benchmark::DoNotOptimize(next.depths(track, bodies, parallel));
    next.detect(records, {}, bodies);
    const auto boxes = next.apply(world, colliders, 1);
    if (!boxes) return false;
    benchmark::DoNotOptimize(records.size());
    props = std::move(next);
    return true;
  }
};

void prop_stage(benchmark::State& state) {
  Field field(state.range(0));
  double sequential = 0.0;
  double pooled = 0.0;
  const auto timed = [&](bool parallel, double& seconds) {
    const auto start = std::chrono::steady_clock::now();
    const bool ok = field.stage(parallel);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return ok;
  };
  for (auto _ : state) {
    if (!timed(false, sequential) || !timed(true, pooled)) {
      state.SkipWithError("prop stage failed");
      break;
    }
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["sequential ticks/s"] = n / sequential;
  state.counters["pool ticks/s"] = n / pooled;
  state.counters["pool speed-up"] = sequential / pooled;
  state.counters["workers"] = static_cast<double>(quor_tools::parallel::workers());
}

}  // namespace

BENCHMARK(prop_stage)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);
