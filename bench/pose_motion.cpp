/*
 * Times two pose calculations, the blend of two car poses and a wheel's motion, one call per
 * iteration. An input moves before each call and the result goes to DoNotOptimize, so the compiler
 * cannot drop the work.
 */
#include <benchmark/benchmark.h>

#include <cmath>

#include "quor_app/race/tick/pose_motion.hpp"

namespace {

// A rotation about the y axis with no scale; the fourth Vec4 holds the translation.
quor_world::Mat4 turned(float radians, float x) {
  const float c = std::cos(radians), s = std::sin(radians);
  return quor_world::Mat4{{quor_world::Vec4{c, 0, -s, 0}, {0, 1, 0, 0}, {s, 0, c, 0}, {x, 0.5f, 3, 1}}};
}

// The blend every car and car part is shown with, every frame.
void between_poses(benchmark::State& state) {
  const quor_world::Mat4 from = turned(0.1f, 1.0f);
  const quor_world::Mat4 to = turned(0.14f, 1.3f);
  float alpha = 0.0f;
  for (auto _ : state) {
    // Steps through the blend and restarts at 0 once past 0.99, so alpha never exceeds 1.
    alpha = alpha > 0.99f ? 0.0f : alpha + 0.01f;
    benchmark::DoNotOptimize(quor_app::between_poses(from, to, alpha));
  }
  state.counters["calls_per_second"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(between_poses);

// A wheel's transform relative to the body: four per car per frame.
void wheel_motion(benchmark::State& state) {
  quor_tools::source_vehicle::WheelPose wheel;
  wheel.pivot = {0.8f, 0.3f, 1.4f};
  wheel.suspension_axis = {0, 1, 0};
  wheel.travel = 0.02f;
  // Steering is given as the cosine and sine of 0.2 radians, not as an angle.
  wheel.steering = {std::cos(0.2f), std::sin(0.2f)};
  for (auto _ : state) {
    wheel.spin += 0.1f;
    benchmark::DoNotOptimize(quor_app::wheel_motion(wheel));
  }
  state.counters["calls_per_second"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(wheel_motion);

}  // namespace
