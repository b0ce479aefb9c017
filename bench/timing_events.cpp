/*
 * Times one fixed 16 ms tick of lap timing and of drift scoring, each for a field of 20. Both
 * benchmarks set up their field before the timed loop and carry its state from one iteration to
 * the next, so each iteration is a further tick of one long run. Movement comes from formulas on
 * the tick count and the car's index, with no physics step and no random input.
 */
#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "quor_tools/events/drift.hpp"
#include "quor_world/timing/lap_timing.hpp"

namespace {

namespace timing = quor_world::lap_timing;
namespace drift = quor_tools::drift;

constexpr std::size_t cars = 20;
constexpr double tick = 0.016;

// A closed course of 512 gates 12 m wide round a circle of 2 km.
const timing::Course& course() {
  // Built on the first call, which the lap benchmark makes while placing its cars, so the building
  // stays outside the timed loop.
  static const timing::Course c = [] {
    std::vector<timing::Ends> gates;
    constexpr double radius = 2000.0 / (2.0 * std::numbers::pi);
    for (std::size_t k = 0; k < 512; ++k) {
      const double a = 2.0 * std::numbers::pi * static_cast<double>(k) / 512.0;
      const auto at = [&](double r) {
        return timing::Point{static_cast<float>(r * std::cos(a)), 0.0f, static_cast<float>(r * std::sin(a))};
      };
      // Neighbouring gates are 2000 / 512, about 3.9 m, apart along the centre line. A car at 35
      // m/s covers 0.56 m a tick and so meets one about every seven ticks.
      gates.push_back({at(radius - 6.0), at(radius + 6.0)});
    }
    const std::size_t splits[] = {128, 256, 384};
    return *timing::Course::make(gates, splits, 50.0, 3.0);
  }();
  return c;
}

// The arc is in metres along the gates' centre line, with gate 0 at zero. Negative arcs lie behind
// it, and arcs beyond 2,000 need no wrapping because sine and cosine repeat.
timing::Point on_circle(double arc) {
  constexpr double radius = 2000.0 / (2.0 * std::numbers::pi);
  const double a = arc / radius;
  return {static_cast<float>(radius * std::cos(a)), 0.0f, static_cast<float>(radius * std::sin(a))};
}

// One fixed tick of lap timing for 20 cars at 35 to 45 m/s on the 512-gate course: a gate or
// two crossed now and then, the start line once a lap.
void lap_timing_tick(benchmark::State& state) {
  std::vector<timing::State> states;
  std::vector<double> arcs;
  for (std::size_t i = 0; i < cars; ++i) {
    arcs.push_back(-10.0 - 8.0 * static_cast<double>(i));
    states.push_back(*timing::State::make(course(), on_circle(arcs.back())));
  }
  std::uint64_t ticks = 0;
  std::size_t events = 0;
  for (auto _ : state) {
    ++ticks;
    // Multiplying the count, not adding 0.016 each time, keeps rounding errors from building up
    // over a long run.
    const double now = static_cast<double>(ticks) * tick;
    for (std::size_t i = 0; i < cars; ++i) {
      arcs[i] += (35.0 + 0.5 * static_cast<double>(i)) * tick;
      auto next = states[i].advance(course(), on_circle(arcs[i]), now);
      if (!next) {
        state.SkipWithError(next.error().text().c_str());
        return;
      }
      events += next->events.size();
      states[i] = std::move(next->state);
    }
  }
  benchmark::DoNotOptimize(events);
  state.counters["ticks/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(lap_timing_tick)->Unit(benchmark::kMicrosecond);

// One fixed tick of drift scoring for 20 entrants swinging in and out of drifts past eight
// close-drift flags, in a drift battle.
void drift_tick(benchmark::State& state) {
  const drift::Settings settings;
  std::vector<drift::Vec3> flags;
  for (int k = 0; k < 8; ++k) flags.push_back({static_cast<float>(k) * 40.0f, 0.0f, 3.0f});
  std::vector<drift::Entry> entries(cars);
  for (auto& e : entries) e.scorer.battle = true;
  entries[0].scorer.with_cues = true;
  std::uint64_t ticks = 0;
  for (auto _ : state) {
    ++ticks;
    const float t = static_cast<float>(ticks) * 0.016f;
    for (std::size_t i = 0; i < cars; ++i) {
      const float phase = t + static_cast<float>(i) * 0.3f;
      const float slide = 0.6f * std::sin(phase * 0.7f);  // radians either way
      const float speed = 22.0f + 4.0f * std::sin(phase * 0.3f);
      drift::CarReads car;
      car.pose = {1, 0, 0, 0, 0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 1};
      // With these two changes the first row points along z and the third along x. At zero slide
      // the velocity therefore lies along the third row.
      car.pose[0] = 0.0f;
      car.pose[2] = 1.0f;
      car.velocity = {speed * std::cos(slide), 0.0f, speed * std::sin(slide)};
      // The wrap at 320 m comes 40 m after the last flag, at x = 280, so the entrants keep passing
      // all eight.
      const float x = std::fmod(speed * t, 320.0f);
      car.wheels = {{{x, 0.0f, -1.0f}, {x, 0.0f, 1.0f}, {x - 2.5f, 0.0f, -1.0f}, {x - 2.5f, 0.0f, 1.0f}}};
      const auto sample = drift::Sample::of(car, static_cast<std::uint32_t>(i), cars, 0.01f + t * 0.001f, 0.0f);
      entries[i].update(settings, flags, sample, 0.016f);
    }
    // Emptied so that no tick starts with cues left by an earlier one.
    entries[0].scorer.cues.clear();
  }
  benchmark::DoNotOptimize(entries);
  state.counters["ticks/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(drift_tick)->Unit(benchmark::kMicrosecond);

}  // namespace
