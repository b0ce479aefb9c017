#include <benchmark/benchmark.h>

#include <cmath>

#include "quor_app/effects/skid_marks.hpp"

namespace {

namespace sm = quor_app::skid_marks;

// 20 cars sliding round circles of their own, every wheel laying a mark.
quor_app::wheel_ground::WheelGround field(std::uint64_t generation) {
  quor_app::wheel_ground::WheelGround g;
  g.generation = generation;
  const float angle = static_cast<float>(generation) * 0.02f;
  for (int car = 0; car < 20; ++car) {
    std::array<quor_app::wheel_ground::Wheel, 4> wheels{};
    for (int w = 0; w < 4; ++w) {
      auto& wheel = wheels[w];
      const float r = 30.0f + static_cast<float>(car * 4 + w);
      wheel.surface = quor_app::wheel_ground::code_word({'R', 'O', 'A', 'D'});
      wheel.contact = {r * std::cos(angle), 0.0f, r * std::sin(angle)};
      wheel.rolling = {-std::sin(angle), 0.0f, std::cos(angle)};
      wheel.tyre_width = 0.2f;
      wheel.skid_level = 3.0f;
      wheel.in_contact = true;
    }
    g.cars.push_back(wheels);
  }
  return g;
}

sm::SkidMarks marks() {
  sm::SkidMarks m;
  m.surfaces = {{quor_app::wheel_ground::code_word({'R', 'O', 'A', 'D'}), sm::Profile{0.0f, 0.25f, 1.0f},
                 sm::Profile{0.25f, 0.5f, 1.0f}, sm::Profile{0.5f, 0.75f, 1.0f}}};
  return m;
}

// One frame of laying and presenting: a new sample (lay) or the same one again (idle), then the
// changed strips packed for the mesh stream.
void frame(benchmark::State& state, bool fresh) {
  sm::SkidMarks m = marks();
  sm::Presented presented;
  const auto layout = sm::pool_mesh().layout();
  std::uint64_t generation = 1;
  for (int i = 0; i < 200; ++i) sm::lay(m, field(generation++), std::nullopt);  // a pool in use
  presented.changed(m);
  auto sample = field(generation);
  for (auto _ : state) {
    if (fresh) {
      state.PauseTiming();
      sample = field(++generation);
      state.ResumeTiming();
    }
    sm::lay(m, sample, std::nullopt);
    if (m.dirty) {
      m.dirty = false;
      for (const auto& [first, count] : presented.changed(m)) {
        benchmark::DoNotOptimize(sm::strip_bytes(m, first, count, layout));
      }
    }
  }
  state.counters["frames_per_second"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void lay_and_present_20_cars(benchmark::State& state) { frame(state, true); }
void idle_frame(benchmark::State& state) { frame(state, false); }
BENCHMARK(lay_and_present_20_cars);
BENCHMARK(idle_frame);

}  // namespace
