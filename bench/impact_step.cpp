#include <benchmark/benchmark.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "quor_world/solver/impact_step.hpp"

namespace {

using namespace quor_world;

// A tower of unit boxes of 1 kg on fixed ground: four corner contacts under each box, against the
// ground for the lowest and against the box below for the others. One velocity solve of the
// island is one step of a settled prop pile.
impact_step::Input tower(std::uint64_t boxes) {
  impact_step::Input in;
  Mat4 inertia;
  for (std::size_t i = 0; i < 4; ++i) inertia[i][i] = 6.0f;
  for (std::uint64_t i = 0; i < boxes; ++i) {
    impact_step::Body b;
    b.effective_inverse_inertia = inertia;
    b.inverse_inertia = inertia;
    b.force = Vec4{0, -9.81f, 0, 0};
    b.has_force = 1;
    b.effective_inverse_mass = 1.0f;
    b.inverse_mass = 1.0f;
    b.position = Vec4{0, 0.5f + static_cast<float>(i), 0, 1};
    in.bodies.push_back(b);
    for (const auto& [x, z] : {std::pair{0.5f, 0.5f}, {-0.5f, 0.5f}, {-0.5f, -0.5f}, {0.5f, -0.5f}}) {
      contact_rows::Contact c;
      c.body_a = i;
      c.body_b = i == 0 ? 0 : i - 1;
      c.two_body = i == 0 ? 0 : 1;
      c.point = Vec4{x, static_cast<float>(i), z, 1};
      c.normal = Vec4{0, 1, 0, 0};
      c.depth = 0.005f;
      in.contacts.push_back(c);
    }
  }
  contact_rows::Material ground{};
  ground[2] = 0.8f;
  ground[4] = 10.0f;
  ground[5] = -1.0f;
  in.materials = {ground};
  in.pairs.resize(boxes);
  in.rows.assign(7 * boxes, impact_step::CompactRow{});
  in.row_capacity = in.rows.size();
  in.iterations = 16;
  in.delta = 1.0f / 60.0f;
  in.time_scale = 1.0f;
  in.bias_rate = 1.0f;
  in.mass_scale = 1.0f;
  in.inverse_mass_scale = 1.0f;
  in.default_bias_factor = 0.2f;
  in.penetration_allowance = 0.01f;
  in.response_normaliser = 1.0f;
  in.torque_scale = 1.0f;
  return in;
}

void BM_ImpactStepTower(benchmark::State& state) {
  const impact_step::Input input = tower(static_cast<std::uint64_t>(state.range(0)));
  for (auto _ : state) {
    auto out = impact_step::calculate_owned(input);
    if (!out) state.SkipWithError("impact step refused its input");
    benchmark::DoNotOptimize(out);
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["contacts"] = static_cast<double>(input.contacts.size());
}
BENCHMARK(BM_ImpactStepTower)->Arg(1)->Arg(10)->Arg(100);

// An island solved side by side, as the world solves most of them: prepared against a shared
// table up to its passes, then completed, with every array kept from island to island. The passes
// themselves are left out (they are the row kernel's benchmark), so what is measured is the step
// around them.
void BM_ImpactStepAroundThePasses(benchmark::State& state) {
  const impact_step::Input input = tower(static_cast<std::uint64_t>(state.range(0)));
  const std::vector<impact_step::CompactRow> table = input.rows;
  impact_step::Input work = input;
  impact_step::Scratch scratch;
  std::vector<impact_step::CompactRow> window;
  for (auto _ : state) {
    work.bodies.assign(input.bodies.begin(), input.bodies.end());
    work.contacts.assign(input.contacts.begin(), input.contacts.end());
    work.pairs.assign(input.pairs.begin(), input.pairs.end());
    impact_step::Prepared prepared;
    if (auto done = impact_step::prepare_owned_into(work, table, std::move(window), scratch, prepared,
                                                    impact_step::Checked::all_but_masses_forces_and_scales);
        !done || !prepared.passes) {
      state.SkipWithError("impact step not prepared");
      break;
    }
    auto out = impact_step::complete(std::move(prepared), scratch);
    if (!out) {
      state.SkipWithError("impact step not completed");
      break;
    }
    benchmark::DoNotOptimize(out->bodies.data());
    work.bodies = std::move(out->bodies);
    work.contacts = std::move(out->contacts);
    work.pairs = std::move(out->pairs);
    window = std::move(out->rows);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ImpactStepAroundThePasses)->Arg(1)->Arg(10);

// The checks of a step's input against its table, which every island passes before it solves.
void BM_ImpactStepValidateRows(benchmark::State& state) {
  const impact_step::Input input = tower(static_cast<std::uint64_t>(state.range(0)));
  for (auto _ : state) {
    auto checked = impact_step::validate_rows(input, input.rows);
    benchmark::DoNotOptimize(checked);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ImpactStepValidateRows)->Arg(1)->Arg(10);

}  // namespace
