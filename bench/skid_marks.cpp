#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>

#include "quor_app/effects/skid_marks.hpp"
#include "quor_engine/ecs/world.hpp"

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

// The two frames side by side in one run, each through the system that lays the marks: a frame
// of 20 sliding cars and an idle frame (the sample already laid), in wall time, their ratio, and
// what the process-wide nanosecond counter took for the laid frames (idle frames add nothing).
void lay_per_idle(benchmark::State& state) {
  quor_engine::ecs::World world;
  world.insert_resource(marks());
  std::uint64_t generation = 1;
  for (int i = 0; i < 200; ++i) {
    world.insert_resource(field(generation++));
    (void)sm::lay_system(world);
  }
  using clock = std::chrono::steady_clock;
  double fresh_ns = 0.0, idle_ns = 0.0;
  const std::uint64_t counted = sm::lay_nanoseconds();
  for (auto _ : state) {
    state.PauseTiming();
    world.insert_resource(field(generation++));
    state.ResumeTiming();
    auto began = clock::now();
    (void)sm::lay_system(world);
    fresh_ns += static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(clock::now() - began).count());
    began = clock::now();
    (void)sm::lay_system(world);
    idle_ns += static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(clock::now() - began).count());
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["lay_ns_20_cars"] = fresh_ns / n;
  state.counters["idle_ns"] = idle_ns / n;
  state.counters["lay_per_idle"] = idle_ns > 0.0 ? fresh_ns / idle_ns : 0.0;
  state.counters["counter_ns_per_lay"] = static_cast<double>(sm::lay_nanoseconds() - counted) / n;
}
BENCHMARK(lay_per_idle);

}  // namespace
