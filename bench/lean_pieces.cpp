// Per-frame queries over a route's 2,000 breakable-prop pieces with the hidden pieces of unbroken
// props put to rest, against the same queries with every piece awake: the share of the time that
// resting leaves. The bare read shows the price of skipping a resting piece one by one; the
// presentation's walk, what resting saves a system that does work per piece.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <set>

#include "quor_app/race/tick/dynamic_props.hpp"
#include "quor_engine/ecs/world.hpp"
#include "quor_engine/render/view.hpp"
#include "ratio.hpp"

namespace {

using quor_app::dynamic_props::PropPiece;
using quor_engine::ecs::World;
using quor_engine::render::view::Visibility;

constexpr std::size_t pieces = 2000;
constexpr std::size_t pieces_per_prop = 8;

// 2,000 hidden pieces of 250 props; with `resting`, all but the pieces of one broken prop rest.
void fill(World& world, bool resting) {
  for (std::size_t i = 0; i < pieces; ++i) {
    PropPiece piece;
    piece.breakable = i / pieces_per_prop;
    const auto e = world.spawn_with(piece, Visibility::hidden);
    if (resting && piece.breakable != 0) world.insert(e, quor_engine::ecs::Disabled{});
  }
}

// What a presentation system does with each piece it meets: reads its prop and visibility.
std::size_t walk(World& world) {
  std::size_t seen = 0;
  world.query<const PropPiece, const Visibility>().for_each([&](quor_engine::ecs::Entity, const PropPiece& p, const Visibility& v) {
    seen += p.breakable + (v == Visibility::hidden ? 1u : 0u);
  });
  return seen;
}

// What the props' presentation does with each piece: looks its prop up among those posed this
// frame (none: the props stand whole) and keeps its visibility.
std::size_t present(World& world, const std::set<std::size_t>& posed) {
  std::size_t hidden = 0;
  world.query<const PropPiece, const Visibility>().for_each([&](quor_engine::ecs::Entity, const PropPiece& p, const Visibility& v) {
    if (!posed.contains(p.breakable) && v == Visibility::hidden) ++hidden;
  });
  return hidden;
}

void BM_PiecePresentationRestingAgainstAwake(benchmark::State& state) {
  World resting, awake;
  fill(resting, true);
  fill(awake, false);
  std::set<std::size_t> posed;
  for (std::size_t b = 1000; b < 1040; ++b) posed.insert(b);
  const quor_bench::Totals totals = quor_bench::time_against(
      state, [&] { benchmark::DoNotOptimize(present(resting, posed)); }, [&] { benchmark::DoNotOptimize(present(awake, posed)); });
  state.counters["x_all_awake"] = totals.reference > 0.0 ? totals.measured / totals.reference : 0.0;
}
BENCHMARK(BM_PiecePresentationRestingAgainstAwake)->UseManualTime();

void BM_PieceQueryRestingAgainstAwake(benchmark::State& state) {
  World resting, awake;
  fill(resting, true);
  fill(awake, false);
  const quor_bench::Totals totals = quor_bench::time_against(
      state, [&] { benchmark::DoNotOptimize(walk(resting)); }, [&] { benchmark::DoNotOptimize(walk(awake)); });
  state.counters["x_all_awake"] = totals.reference > 0.0 ? totals.measured / totals.reference : 0.0;
}
BENCHMARK(BM_PieceQueryRestingAgainstAwake)->UseManualTime();

}  // namespace
