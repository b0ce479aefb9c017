#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "quor_world/solver/contact_rows.hpp"

namespace {

using namespace quor_world;
using namespace quor_world::contact_rows;

// Boxes resting on the ground, each an island of its own: one body, four corner contacts in one
// manifold, as a settled prop field gives them to the contact rows island by island. `soft` gives
// the ground material stiffness and damping, so that every contact's speed sets its softness.
struct Field {
  Input settings;
  std::vector<Body> bodies;
  std::vector<Material> materials;
  std::vector<std::vector<Contact>> islands;
  std::array<std::vector<CompactRow>, 4> rows;
};

Field field(std::size_t boxes, bool soft) {
  Field f;
  Material ground{};
  ground[2] = 0.8f;
  ground[4] = 10.0f;
  ground[5] = -1.0f;
  if (soft) {
    ground[6] = 100.0f;
    ground[7] = 10.0f;
    ground[8] = 300.0f;
    ground[9] = 30.0f;
    ground[10] = 4.0f;
  }
  f.materials = {ground};
  f.bodies = {Body{Vec4{0, 0.5f, 0, 1}, Vec4{0.01f, 0, 0, 0}, Vec4{0, -0.1f, 0.02f, 0}, 0}};
  for (std::size_t i = 0; i < boxes; ++i) {
    std::vector<Contact> island;
    for (const auto& [x, z] : {std::pair{0.5f, 0.5f}, {-0.5f, 0.5f}, {-0.5f, -0.5f}, {0.5f, -0.5f}}) {
      Contact c;
      c.point = Vec4{x, 0, z, 1};
      c.normal = Vec4{0, 1, 0, 0};
      c.depth = 0.005f + 0.001f * static_cast<float>(i % 7);
      island.push_back(c);
    }
    island.back().group_end = 1;
    f.islands.push_back(std::move(island));
  }
  f.settings.k = 60.0f;
  f.settings.default_bias_factor = 0.2f;
  f.settings.penetration_allowance = 0.01f;
  f.settings.mass_scale = 1.0f;
  f.settings.torque_scale = 1.0f;
  f.rows = {std::vector<CompactRow>(4), std::vector<CompactRow>(3), std::vector<CompactRow>(4),
            std::vector<CompactRow>(3)};
  return f;
}

// Every island's rows made, as the impact step makes them: from the caller's checked operands,
// into the caller's lists, with one output kept from island to island.
void fill_islands(benchmark::State& state, bool soft) {
  Field f = field(static_cast<std::size_t>(state.range(0)), soft);
  const std::array<std::span<CompactRow>, 4> lists{f.rows[0], f.rows[1], f.rows[2], f.rows[3]};
  Output out;
  for (auto _ : state) {
    for (const auto& island : f.islands) {
      const Operands ops{f.bodies, f.materials, island, {}};
      auto done = calculate_into(f.settings, ops, lists, out, Checked::all_but_k);
      benchmark::DoNotOptimize(done);
    }
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_RestingBoxes(benchmark::State& state) { fill_islands(state, false); }
void BM_RestingSoftBoxes(benchmark::State& state) { fill_islands(state, true); }

BENCHMARK(BM_RestingBoxes)->Arg(1)->Arg(200);
BENCHMARK(BM_RestingSoftBoxes)->Arg(1)->Arg(200);

}  // namespace
