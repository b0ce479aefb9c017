#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <vector>

#include "quor_base/result.hpp"
#include "quor_fixtures/core/temp_dir.hpp"
#include "quor_fixtures/install/sample_install.hpp"
#include "quor_tools/tyre_smoke/smoke.hpp"

namespace {

namespace ts = quor_tools::tyre_smoke;

constexpr std::size_t cars = 20;
constexpr float tick = 0.016f;

// The sample installation's smoke library with its particle limit set to `limit` and the
// spawn rates raised, so that the field holds the particle list full and every tick refuses
// particles as a crowded start does. The peak is out of reach, so the budget keeps every car in.
std::shared_ptr<const ts::Library> library(std::uint32_t limit) {
  quor_fixtures::TempDir dir;
  const auto root = dir.path() / "sample";
  if (!quor_fixtures::sample_install::write(root)) std::abort();
  ts::Library lib = quor_base::must(ts::Library::load(root));
  lib.total_particles = limit;
  lib.tune.max_particle_peak = 1e9f;
  for (ts::System& s : lib.systems) {
    for (ts::Emitter& e : s.emitters) e.spawn_rate = 5000.0f;
  }
  return std::make_shared<const ts::Library>(std::move(lib));
}

// The player and 19 opponents in two columns on the road (surface 1), all four wheels sliding.
std::vector<ts::CarInput> field(int t) {
  std::vector<ts::CarInput> out;
  for (std::size_t i = 0; i < cars; ++i) {
    ts::CarInput c;
    const float x = (i % 2 == 0 ? -2.0f : 2.0f);
    const float z = -6.0f * static_cast<float>(i / 2) + 0.2f * static_cast<float>(t % 50);
    c.rotation = {ts::Vec3{1, 0, 0}, ts::Vec3{0, 1, 0}, ts::Vec3{0, 0, 1}};
    c.position = {x, 0, z};
    c.velocity = {0, 0, 15};
    c.speed = 15;
    c.slip_scale = 1700;
    c.heat = 0.5f;
    c.not_player = i > 0;
    for (std::size_t w = 0; w < 4; ++w) {
      ts::WheelInput& wheel = c.wheels[w];
      wheel.front = w < 2;
      wheel.left = w % 2 == 0;
      wheel.surface = 1;
      wheel.ground = {0.1f, 1};
      wheel.contact = {x + (wheel.left ? -0.8f : 0.8f), 0, z + (wheel.front ? 1.3f : -1.3f)};
      wheel.rolling = 20;
      wheel.load = 3000;
      wheel.slip = 9000 + 500 * std::sin(static_cast<float>(t + static_cast<int>(w)));
      wheel.side = 0.5f;
    }
    out.push_back(c);
  }
  return out;
}

// One tick of the 20-car field with the particle list at its limit; "of_tick" is the share of
// the 16 ms simulation tick it takes.
void BM_SmokeTickAtTheParticleLimit(benchmark::State& state) {
  const auto limit = static_cast<std::uint32_t>(state.range(0));
  ts::Smoke smoke(library(limit));
  int t = 0;
  while (smoke.particles().size() < limit && t < 10'000) smoke.tick(field(t++), {0, 2, 5}, tick);
  if (smoke.particles().size() < limit) state.SkipWithError("the field did not reach the particle limit");
  std::vector<std::vector<ts::CarInput>> inputs;
  for (int k = 0; k < 50; ++k) inputs.push_back(field(t + k));
  std::size_t k = 0;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    smoke.tick(inputs[k], {0, 2, 5}, tick);
    k = (k + 1) % inputs.size();
    benchmark::DoNotOptimize(smoke.sprites().data());
  }
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  state.counters["particles"] = static_cast<double>(smoke.particles().size());
  state.counters["effects"] = static_cast<double>(smoke.live_effects());
  // Seconds per tick divided by the tick's 0.016 s.
  if (state.iterations() > 0) {
    state.counters["of_tick"] = elapsed.count() / static_cast<double>(state.iterations()) / static_cast<double>(tick);
  }
}
BENCHMARK(BM_SmokeTickAtTheParticleLimit)->Arg(4000)->Arg(100000)->Unit(benchmark::kMicrosecond);

}  // namespace
