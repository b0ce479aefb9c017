/*
 * Two benchmarks drive the damage code over 20 cars built in memory, with the layouts, part states
 * and ground heights written out here. The first advances the simulation tick by tick and puts a
 * saved state back at intervals, so that the load stays alike over a long run. The second leaves
 * the simulation out: it sets the part states by hand and runs whole presentation frames, one kind
 * with the deformation key held and one with it moved on, and reports the ratio of their times.
 */
#include <benchmark/benchmark.h>

#include <sstream>

#include "quor_app/camera/install.hpp"
#include "quor_app/cars/damage_parts.hpp"
#include "quor_app/cars/damage_present.hpp"
#include "ratio.hpp"

namespace {

namespace dp = quor_app::damage_parts;

// No rotation: the last row holds the position, with the height fixed at 0.5.
dp::Matrix4 at(float x, float z) { return {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, x, 0.5f, z, 1}; }

// A field of 20 cars, each with two lost wheels and four detached panels falling onto flat
// ground: the damage tick's heaviest ordinary load.
void damage_tick_20_cars_with_debris(benchmark::State& state) {
  dp::DamageParts parts;
  dp::ModelDamage model;
  model.layout = dp::Layout{{{"bonnet", {{-0.7f, 0.6f, 0.8f}, {0.7f, 0.7f, 2.0f}}},
                             {"boot", {{-0.7f, 0.6f, -2.0f}, {0.7f, 0.7f, -1.2f}}},
                             {"door_fl", {{0.7f, 0.1f, 0.0f}, {0.8f, 1.0f, 1.0f}}},
                             {"door_fr", {{-0.8f, 0.1f, 0.0f}, {-0.7f, 1.0f, 1.0f}}}},
                            {},
                            {}};
  parts.models.push_back(model);
  dp::TickInput input;
  for (int c = 0; c < 20; ++c) {
    dp::Reading r;
    r.pose = at(static_cast<float>(c) * 5.0f, 0.0f);
    r.velocity = {0, 0, 20.0f};
    r.mass = 1200.0f;
    r.ground = [](dp::Vec3) { return std::optional<float>(0.0f); };
    for (std::size_t w = 0; w < 4; ++w) {
      // Cars stand 5 apart along x; even wheels lie at +0.8 and odd ones at -0.8, the first two at
      // positive z. Car 2, wheel 3 gives x = 10 - 0.8 = 9.2 and z = -1.3.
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
  // The first tick runs before the timed loop, and the state is saved after it, so a restore
  // returns to tick 1 with that tick's work already done.
  input.tick = 1;
  dp::tick(parts, input, trace);
  const dp::Saved start = parts.save();
  std::uint64_t t = 1;
  for (auto _ : state) {
    // Ticks 2 to 200 are timed, then the saved state returns and the count goes back to 1 to match
    // it. The clock is paused so that the restore isn't measured.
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
  // The inverted rate is time divided by iterations times 0.016, the part of a 16 ms frame one
  // tick takes: 0.8 ms a tick reads 0.05.
  state.counters["share_of_16ms"] = benchmark::Counter(static_cast<double>(state.iterations()) * 0.016,
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(damage_tick_20_cars_with_debris);

// One frame of the damage presentation for 20 cars of 24 parts each, with a door swinging and a
// panel flying on every car: the glass and lamps of every car read from an unchanged deformation
// key (the usual frame), against a key that changes every frame (every window and lamp evaluated).
void damage_present_20_cars_keys_unchanged_against_changed(benchmark::State& state) {
  constexpr std::size_t cars = 20;
  std::vector<dp::LayoutSource> sources;
  const auto part = [&](std::string name, dp::Vec3 lo, dp::Vec3 hi) {
    sources.push_back(dp::LayoutSource{std::move(name), dp::Box{lo, hi}, at(0, 0), std::nullopt, {}});
  };
  part("bonnet", {-0.7f, 0.6f, 0.8f}, {0.7f, 0.7f, 2.0f});
  part("boot", {-0.7f, 0.6f, -2.0f}, {0.7f, 0.7f, -1.2f});
  part("door_fl", {0.7f, 0.1f, 0.0f}, {0.8f, 1.0f, 1.0f});
  part("door_fr", {-0.8f, 0.1f, 0.0f}, {-0.7f, 1.0f, 1.0f});
  for (const auto& name : dp::window_names) part(std::string(name), {-0.6f, 0.9f, 0.2f}, {0.6f, 1.3f, 0.4f});
  for (const char* side : {"fl", "fr"}) {
    part(std::string("light_pod_") + side, {0.4f, 0.5f, 1.9f}, {0.7f, 0.6f, 2.0f});
    part(std::string("light_glass_") + side, {0.4f, 0.5f, 2.0f}, {0.7f, 0.6f, 2.05f});
  }
  for (const char* name : {"body", "wheel_fl", "wheel_fr", "wheel_bl", "wheel_br", "tyre_fl", "tyre_fr", "tyre_bl",
                           "tyre_br", "wing_fl"}) {
    part(name, {-0.2f, 0.0f, -0.2f}, {0.2f, 0.4f, 0.2f});
  }
  dp::DamageParts parts;
  dp::ModelDamage model;
  model.config.windows = {true, true, true, true, true, true};
  model.layout = dp::layout(sources);
  parts.models.push_back(model);
  parts.car_models.assign(cars, 0);
  parts.cars.resize(cars);
  for (dp::CarDamage& car : parts.cars) {
    dp::Part loose;
    loose.state = dp::State::loose;
    loose.angle = 0.2f;
    car.parts["door_fl"] = loose;
    dp::Part flying;
    flying.state = dp::State::detached;
    flying.debris = dp::Debris{};
    car.parts["bonnet"] = flying;
  }
  // Returns the first matrix unblended, so the cost of interpolation stays out of the figures.
  const dp::Blend blend = [](const dp::Matrix4& a, const dp::Matrix4&, float) { return a; };
  // A dent that grows with the key: each evaluation sees a new deformation.
  float dent = 0.0f;
  // Holds `dent` by reference, so a value set in `frame` takes effect at the next call. With key
  // 500 the dent is 0.0005, and a point at x = 0.7 drops by 0.00035.
  const dp::Displaced displaced = [&dent](std::span<const dp::Vec3> points) {
    std::vector<dp::Vec3> out(points.begin(), points.end());
    for (dp::Vec3& p : out) p.y -= dent * p.x;
    return std::optional<std::vector<dp::Vec3>>(std::move(out));
  };
  std::ostringstream trace;
  std::uint32_t key = 0;
  // An unchanged frame passes the key just as the previous frame left it.
  const auto frame = [&](bool changed) {
    if (changed) {
      ++key;
      dent = 1e-6f * static_cast<float>(key % 1000);
      for (dp::CarDamage& car : parts.cars) car.glass = {};  // keep it live: glass only rises
    }
    dp::GlassOutcome outcome;
    for (std::size_t c = 0; c < cars; ++c) {
      dp::glass_and_lamps(parts.cars[c], c, parts.models[0], {key}, displaced, false, 1, outcome, trace);
      for (const dp::LayoutSource& s : sources) {
        const dp::VisitResult r = dp::visit(parts, dp::PartVisit{c, s.name, s.rest, false}, nullptr, at(0, 0), 0.5f,
                                            quor_app::camera::OwnCar::exterior, {}, blend);
        benchmark::DoNotOptimize(r);
      }
    }
    // Emptied every frame, so the text doesn't pile up over the run.
    trace.str({});
    benchmark::DoNotOptimize(outcome);
  };
  // The unchanged frame is the measured side and the changed one the reference, so reference over
  // measured is the cost of a changing key: 300 against 100 microseconds reads 3.
  const quor_bench::Totals totals = quor_bench::time_against(state, [&] { frame(false); }, [&] { frame(true); });
  state.counters["changed_over_unchanged"] = totals.measured > 0.0 ? totals.reference / totals.measured : 0.0;
}
BENCHMARK(damage_present_20_cars_keys_unchanged_against_changed)->UseManualTime();

}  // namespace
