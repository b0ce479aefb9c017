#include <benchmark/benchmark.h>

#include <optional>

#include "drive_rates.hpp"
#include "quor_app/race/tick/field.hpp"
#include "quor_fixtures/core/temp_dir.hpp"
#include "quor_fixtures/install/sample_install.hpp"

namespace {

// The README's demo race: the player and two AI opponents in one shared world on the sample's
// course, the player driven by its autopilot, ticked as a headless drive ticks it with the
// samples written (to a discarded output); a finished race starts again from the grid.
// "of_real_time" is the rate over the 62.5 ticks of a second of driving: above 1, a race runs
// faster than it is driven.
void sample_race(benchmark::State& state) {
  quor_fixtures::TempDir dir;
  const auto root = dir.path() / "game";
  if (auto written = quor_fixtures::sample_install::write(root); !written) {
    state.SkipWithError(written.error().c_str());
    return;
  }
  quor_app::FieldRequest request;
  request.game_root = root;
  request.opponents = 2;
  request.body_contacts = quor_app::settings::Private::file(root / quor_fixtures::sample_install::body_contacts_file);
  request.scripted = true;
  request.autopilot = true;

  const auto line = quor_tools::ai_driver::Line::load_route(root, request.route);
  if (!line) {
    state.SkipWithError(line.error().c_str());
    return;
  }
  std::optional<quor_bench::Discarded> quiet(std::in_place);
  std::optional<quor_app::Driving> driving;
  auto start = [&]() -> bool {
    auto built = quor_app::build_player(request);
    if (!built) {
      state.SkipWithError(built.error().c_str());
      return false;
    }
    driving.emplace(std::move(*built));
    driving->line = *line;
    driving->script = quor_app::Script{~std::uint64_t{0}, std::nullopt, 0.0f, 0.0f, 0.0f};
    return true;
  };
  quor_bench::TimedTicks run;
  bool ready = start();
  for (auto _ : state) {
    if (!ready) break;
    if (driving->opponents && driving->opponents->standings && driving->opponents->standings->over()) {
      state.PauseTiming();
      ready = start();
      state.ResumeTiming();
      if (!ready) break;
    }
    if (!run.tick(state, *driving, quiet)) return;
  }
  quiet.reset();
  quor_bench::rate_counters(state, run.ticks, run.watch.seconds());
}
BENCHMARK(sample_race)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The demo race's start: the field built from the written installation (the player's car, the
// two opponents, the shared world, the race's parts) up to the end of its first tick, each
// iteration from nothing. "ms_to_first_tick" is the mean wall-clock time of that.
void start_to_first_tick(benchmark::State& state) {
  quor_fixtures::TempDir dir;
  const auto root = dir.path() / "game";
  if (auto written = quor_fixtures::sample_install::write(root); !written) {
    state.SkipWithError(written.error().c_str());
    return;
  }
  quor_app::FieldRequest request;
  request.game_root = root;
  request.opponents = 2;
  request.body_contacts = quor_app::settings::Private::file(root / quor_fixtures::sample_install::body_contacts_file);
  request.scripted = true;
  request.autopilot = true;
  std::optional<quor_bench::Discarded> quiet(std::in_place);
  quor_bench::Stopwatch watch;
  std::uint64_t starts = 0;
  for (auto _ : state) {
    watch.start();
    auto built = quor_app::build_player(request);
    if (!built) {
      quiet.reset();
      state.SkipWithError(built.error().c_str());
      return;
    }
    quor_app::Driving driving(std::move(*built));
    auto line = quor_tools::ai_driver::Line::load_route(root, request.route);
    if (!line) {
      quiet.reset();
      state.SkipWithError(line.error().c_str());
      return;
    }
    driving.line = std::move(*line);
    driving.script = quor_app::Script{~std::uint64_t{0}, std::nullopt, 0.0f, 0.0f, 0.0f};
    quor_bench::TimedTicks first;
    if (!first.tick(state, driving, quiet)) return;
    watch.stop();
    ++starts;
  }
  quiet.reset();
  state.counters["ms_to_first_tick"] = starts > 0 ? 1000.0 * watch.seconds() / static_cast<double>(starts) : 0.0;
  state.counters["workers"] = static_cast<double>(quor_tools::parallel::workers());
}
BENCHMARK(start_to_first_tick)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
