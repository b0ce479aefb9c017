#include <benchmark/benchmark.h>

#include <cstdlib>
#include <optional>

#include "drive_rates.hpp"
#include "quor_app/input/actions.hpp"
#include "quor_app/input/sample.hpp"
#include "quor_app/race/tick/drive_tick.hpp"
#include "quor_app/testing/race_field.hpp"
#include "quor_fixtures/core/temp_dir.hpp"
#include "quor_fixtures/install/sample_install.hpp"
#include "quor_tools/runtime/perf.hpp"

namespace {

namespace sv = quor_tools::source_vehicle;

// The stage timers are on for the whole run, so that the field's share of the tick can be read.
const bool timing = [] {
  ::setenv("QUOR_PERF_TIMING", "1", 1);
  return quor_tools::perf::enabled();
}();

using quor_bench::Discarded;
using quor_bench::rate_counters;

// The player's car alone on the sample route, ticked as a headless drive ticks it: full
// throttle, the samples written (to a discarded output).
void solo_drive(benchmark::State& state) {
  quor_fixtures::TempDir dir;
  if (auto written = quor_fixtures::sample_install::write(dir.path() / "game"); !written) {
    state.SkipWithError(written.error().c_str());
    return;
  }
  auto load = [&] {
    return sv::Runtime::load(dir.path() / "game", quor_tools::route::Route::default_route(),
                             quor_tools::car::Car::default_car(), "slot_00", sv::single_car_identity);
  };
  auto car = load();
  if (!car) {
    state.SkipWithError(car.error().c_str());
    return;
  }
  std::optional<quor_app::Driving> driving;
  driving.emplace(std::move(*car));
  driving->script = quor_app::Script{~std::uint64_t{0}, std::nullopt, 1.0f, 0.0f, 0.0f};
  std::optional<Discarded> quiet(std::in_place);
  quor_bench::TimedTicks run;
  for (auto _ : state) {
    // Back to the grid every few seconds of driving, so the car stays on the sample's track.
    if (driving->ticks() >= 300) {
      state.PauseTiming();
      driving.emplace(std::move(*load()));
      driving->script = quor_app::Script{~std::uint64_t{0}, std::nullopt, 1.0f, 0.0f, 0.0f};
      state.ResumeTiming();
    }
    if (!run.tick(state, *driving, quiet)) return;
  }
  quiet.reset();
  rate_counters(state, run.ticks, run.watch.seconds());
}
BENCHMARK(solo_drive)->Unit(benchmark::kMicrosecond)->UseRealTime();

// A field of twelve cars on the sample route, the player and eleven AI opponents in one shared
// world, ticked as a headless race ticks it. Besides the rates: the share of the whole tick's
// time (timer slot 0) spent in the field's part (slot 1).
void field_drive(benchmark::State& state) {
  constexpr std::size_t opponents = 11;
  quor_fixtures::TempDir dir;
  if (auto written = quor_app::test::write_field_install(dir, opponents + 1); !written) {
    state.SkipWithError(written.error().c_str());
    return;
  }
  std::optional<Discarded> quiet(std::in_place);
  auto race = quor_app::test::race_field(dir.path(), opponents, ~std::uint64_t{0}, 1.0f);
  if (!race) {
    quiet.reset();
    state.SkipWithError(race.error().c_str());
    return;
  }
  quor_app::Driving& driving = *race;
  auto& totals = quor_tools::perf::stage_totals();
  const auto slot = [&](quor_tools::perf::Stage stage) { return totals.nanoseconds(static_cast<std::size_t>(stage)); };
  const auto whole = slot(quor_tools::perf::Stage::DriveTick);
  const auto part = slot(quor_tools::perf::Stage::AiDrivers);
  quor_bench::TimedTicks run;
  for (auto _ : state) {
    // Back to the grid every few seconds of racing, so the field stays on the sample's track.
    if (driving.ticks() >= 300) {
      state.PauseTiming();
      quor_app::restart(driving);
      state.ResumeTiming();
    }
    if (!run.tick(state, driving, quiet)) return;
  }
  quiet.reset();
  rate_counters(state, run.ticks, run.watch.seconds());
  const double spent = static_cast<double>(slot(quor_tools::perf::Stage::DriveTick) - whole);
  if (timing && spent > 0.0) {
    state.counters["field_share"] = static_cast<double>(slot(quor_tools::perf::Stage::AiDrivers) - part) / spent;
  }
}
BENCHMARK(field_drive)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
