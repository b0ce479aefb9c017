#include <benchmark/benchmark.h>

#include <sstream>

#include "quor_app/cars/damage_parts.hpp"

namespace {

namespace dp = quor_app::damage_parts;

dp::Matrix4 at(float x, float z) { return {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, x, 0.5f, z, 1}; }

// A field of 20 cars, each with two lost wheels and four detached panels falling onto flat
// ground: the damage tick's heaviest ordinary load.
void damage_tick_20_cars_with_debris(benchmark::State& state) {
  dp::DamageParts parts;
  dp::ModelDamage model;
  model.layout = dp::Layout{{{"bonnet", {{-0.7f, 0.6f, 0.8f}, {0.7f, 0.7f, 2.0f}}},
                             {"boot", {{-0.7f, 0.6f, -2.0f}, {0.7f, 0.7f, -1.2f}}},
                             {"door_fl", {{0.7f, 0.1f, 0.0f}, {0.8f, 1.0f, 1.0f}}},
                             {"door_fr", {{-0.8f, 0.1f, 0.0f}, {-0.7f, 1.0f, 1.0f}}}}};
  parts.models.push_back(model);
  dp::TickInput input;
  for (int c = 0; c < 20; ++c) {
    dp::Reading r;
    r.pose = at(static_cast<float>(c) * 5.0f, 0.0f);
    r.velocity = {0, 0, 20.0f};
    r.mass = 1200.0f;
    r.ground = [](dp::Vec3) { return std::optional<float>(0.0f); };
    for (std::size_t w = 0; w < 4; ++w) {
      r.wheel_centres[w] = {static_cast<float>(c) * 5.0f + (w % 2 == 0 ? 0.8f : -0.8f), 0.3f, w < 2 ? 1.3f : -1.3f};
      r.wheel_matrices[w] = at(r.wheel_centres[w].x, r.wheel_centres[w].z);
    }
    r.detached_wheels = 0b0101;
    r.impact_strength = 2.0f;
    r.parts = {{"bonnet", dp::State::detached},
               {"boot", dp::State::detached},
               {"door_fl", dp::State::detached},
               {"door_fr", dp::State::detached}};
    input.readings.push_back(std::move(r));
  }
  std::ostringstream trace;
  input.tick = 1;
  dp::tick(parts, input, trace);
  const dp::Saved start = parts.save();
  std::uint64_t t = 1;
  for (auto _ : state) {
    if (t % 200 == 0) {
      state.PauseTiming();
      parts.restore(start);
      t = 1;
      state.ResumeTiming();
    }
    input.tick = ++t;
    dp::tick(parts, input, trace);
    benchmark::DoNotOptimize(parts.cars.data());
  }
  state.counters["share_of_16ms"] = benchmark::Counter(static_cast<double>(state.iterations()) * 0.016,
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(damage_tick_20_cars_with_debris);

}  // namespace
