// The shadow twins' swap over 10,000 cascade entries, a quarter of them sheets with twins,
// against the same swap over 10,000 entries none of which has a twin (lists left unchanged).

#include <benchmark/benchmark.h>

#include <chrono>
#include <vector>

#include "quor_app/scene/trees/shadow_twins.hpp"
#include "quor_engine/ecs/world.hpp"
#include "quor_engine/render/lighting/shadow.hpp"
#include "quor_engine/render/view.hpp"

namespace {

using quor_engine::ecs::Entity;
namespace shadow = quor_engine::render::shadow;
namespace view = quor_engine::render::view;

constexpr std::size_t entries = 10'000;

// A world of `entries` casters in four cascades of one light, every `twin_every`-th with a twin
// (0: none).
struct Lists {
  quor_engine::ecs::World world;
  Entity camera, light;
  std::vector<std::vector<Entity>> lists = std::vector<std::vector<Entity>>(4);
  std::vector<Entity> twins;

  explicit Lists(std::size_t twin_every) {
    for (std::size_t k = 0; k < entries; ++k) {
      const Entity e = world.spawn();
      if (twin_every != 0 && k % twin_every == 0) {
        const Entity twin = world.spawn_with(quor_app::source_trees::TwinOf{e}, view::ViewVisibility{});
        world.insert(e, quor_app::source_trees::ShadowTwin{{}, twin});
        twins.push_back(twin);
      }
      lists[k % 4].push_back(e);
    }
    camera = world.spawn();
    light = world.spawn_with(shadow::CascadesVisibleEntities{});
  }
  // What the engine's check leaves each frame.
  void refill() {
    world.get_mut<shadow::CascadesVisibleEntities>(light)->by_view[camera] = lists;
    for (const Entity t : twins) world.get_mut<view::ViewVisibility>(t)->visible = false;
  }
};

void shadow_twin_swap(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  Lists swapped(4), unchanged(0);
  double measured = 0.0, reference = 0.0;
  std::size_t replaced = 0;
  for (auto _ : state) {
    swapped.refill();
    unchanged.refill();
    const auto start = Clock::now();
    replaced = quor_app::source_trees::swap_shadow_twins(swapped.world).replaced;
    const auto middle = Clock::now();
    benchmark::DoNotOptimize(quor_app::source_trees::swap_shadow_twins(unchanged.world).replaced);
    const auto end = Clock::now();
    const double work = std::chrono::duration<double>(middle - start).count();
    measured += work;
    reference += std::chrono::duration<double>(end - middle).count();
    state.SetIterationTime(work);
  }
  state.counters["entries"] = static_cast<double>(entries);
  state.counters["replaced"] = static_cast<double>(replaced);
  // How many times longer a pass that swaps a quarter of its entries takes than one that keeps all.
  state.counters["swap_over_unchanged"] = reference > 0.0 ? measured / reference : 0.0;
}
BENCHMARK(shadow_twin_swap)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
