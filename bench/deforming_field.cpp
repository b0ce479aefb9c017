#include <benchmark/benchmark.h>

#include <optional>
#include <string>
#include <vector>

#include "field_world.hpp"
#include "quor_tools/testing/deformation_record.hpp"
#include "ratio.hpp"

namespace {

namespace multi = quor_tools::source_vehicle::multi;
namespace fx = quor_fixtures;
using quor_tools::source_vehicle::Controls;

constexpr std::size_t cars = 6;

// The field of `cars` sample cars, with deforming bodies or rigid ones.
std::expected<multi::MultiRuntime, std::string> field(const fx::TempDir& dir, bool deforming) {
  if (!fx::sample_install::write(dir.path())) return std::unexpected(std::string("the sample installation could not be written"));
  for (const auto& [path, bytes] : fx::sample_install::field_files(static_cast<std::uint32_t>(cars))) {
    dir.write(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  }
  if (deforming) {
    for (const auto& [path, bytes] : fx::sample_install::deforming_car_files()) {
      dir.write(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    }
  }
  multi::LoadRequest request;
  request.game_root = dir.path();
  for (std::size_t i = 0; i < cars; ++i) {
    request.cars.push_back({quor_tools::car::Car::default_car(), std::string("slot_0") + static_cast<char>('0' + i)});
  }
  const auto cd01 = fx::car_collision::cd01();
  request.body_contacts.assign(cd01.begin(), cd01.end());
  if (deforming) request.deformation = quor_tools::test::df01();
  return multi::MultiRuntime::load_deforming_on(request);
}

// One tick of the shared world with the cars' bodies deforming, timed against one tick of the
// same field with rigid bodies, tick for tick: "of_rigid" is the deforming world's ticks per
// second as a fraction of the rigid world's (1.0 = deformation costs nothing). Both fields drive
// off the grid at part throttle and are reset, outside the timing, every 200 ticks.
void deformation_on_against_off(benchmark::State& state) {
  const fx::TempDir rigid_dir;
  const fx::TempDir deforming_dir;
  auto rigid = field(rigid_dir, false);
  auto deforming = field(deforming_dir, true);
  if (!rigid || !deforming) {
    state.SkipWithError((rigid ? deforming.error() : rigid.error()).c_str());
    return;
  }
  const std::vector<Controls> controls(cars, Controls{0.5f, 0.0f, 0.0f, false});
  std::optional<std::string> failure;
  const auto step = [&](multi::MultiRuntime& world) {
    if (world.ticks() == 200) {
      if (auto r = world.reset(); !r) failure = r.error();
    }
    if (auto r = world.tick(controls); !r) failure = r.error();
  };
  const quor_bench::Totals totals =
      quor_bench::time_against(state, [&] { step(*deforming); }, [&] { step(*rigid); });
  if (failure) state.SkipWithError(failure->c_str());
  state.counters["ticks/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["of_rigid"] = totals.measured > 0.0 ? totals.reference / totals.measured : 0.0;
}

BENCHMARK(deformation_on_against_off)->Unit(benchmark::kMillisecond)->UseManualTime();

// Each field alone, for the same ticks per second without the other one's caches in between.
void alone(benchmark::State& state, bool deforming) {
  const fx::TempDir dir;
  auto world = field(dir, deforming);
  if (!world) {
    state.SkipWithError(world.error().c_str());
    return;
  }
  const std::vector<Controls> controls(cars, Controls{0.5f, 0.0f, 0.0f, false});
  for (auto _ : state) {
    if (world->ticks() == 200) {
      state.PauseTiming();
      if (auto r = world->reset(); !r) state.SkipWithError(r.error().c_str());
      state.ResumeTiming();
    }
    if (auto r = world->tick(controls); !r) {
      state.SkipWithError(r.error().c_str());
      break;
    }
  }
  state.counters["ticks/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  // A retired car stands still and costs nothing: a field that lost cars measures less work.
  double retired = 0;
  for (std::size_t i = 0; i < world->cars(); ++i) retired += world->retirement(i) ? 1 : 0;
  state.counters["retired"] = retired;
}
void rigid_alone(benchmark::State& state) { alone(state, false); }
void deforming_alone(benchmark::State& state) { alone(state, true); }

BENCHMARK(rigid_alone)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(deforming_alone)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
