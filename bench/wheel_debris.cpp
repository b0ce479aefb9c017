#include <benchmark/benchmark.h>

#include "ratio.hpp"
#include "quor_app/effects/debris/wheel_debris.hpp"

namespace {

namespace wd = quor_app::wheel_debris;

// A store of `count` live particles spread over a 20 m square, long-lived so that a step keeps
// them all, and a model with no wheel in contact: one step is the store's motion alone.
wd::WheelDebris filled(std::size_t count) {
  wd::WheelDebris d;
  for (std::size_t i = 0; i < count; ++i) {
    quor_app::particles::Particle p;
    const float f = static_cast<float>(i);
    p.position = {static_cast<float>(i % 100) * 0.2f, 0.5f + static_cast<float>(i % 7) * 0.1f,
                  static_cast<float>(i / 100) * 0.2f};
    p.velocity = {0.5f, 2.0f - static_cast<float>(i % 5), 0.3f};
    p.gravity = 9.81f;
    p.drag = 0.3f;
    p.bounces = 1;
    p.restitution = 0.4f;
    p.lifetime = 1.0e9f;
    p.size_start = 0.05f;
    p.size_end = 0.1f;
    p.fade_in = 0.1f;
    p.fade_out = 0.5f;
    p.angle = f * 0.01f;
    p.spin = 1.0f;
    d.store.push(p);
  }
  return d;
}

// One simulated step and one presented frame (the sprites of the one texture group).
void frame(wd::WheelDebris& d) {
  const std::vector<std::array<quor_app::wheel_ground::Wheel, 4>> cars(1);
  d.step(cars, std::nullopt);
  benchmark::DoNotOptimize(d.store.build(0, {1.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f}));
}

// 12,000 live particles against 100, in one run: the ratio shows how the cost grows with the
// store (linearly would be 120).
void simulate_and_present_12000_per_100(benchmark::State& state) {
  wd::WheelDebris full = filled(wd::particle_limit);
  wd::WheelDebris few = filled(100);
  const auto totals = quor_bench::time_against(state, [&] { frame(full); }, [&] { frame(few); });
  state.counters["ratio_to_100"] = totals.reference > 0.0 ? totals.measured / totals.reference : 0.0;
  state.counters["particles"] = static_cast<double>(full.store.size());
}
BENCHMARK(simulate_and_present_12000_per_100)->UseManualTime();

}  // namespace
