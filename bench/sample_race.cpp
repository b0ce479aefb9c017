#include <benchmark/benchmark.h>

#include <optional>

#include "discarded_output.hpp"
#include "quor_app/input/actions.hpp"
#include "quor_app/input/sample.hpp"
#include "quor_app/race/drive_tick.hpp"
#include "quor_app/race/field.hpp"
#include "quor_fixtures/core/temp_dir.hpp"
#include "quor_fixtures/install/sample_install.hpp"

namespace {

// The ticks a second of real time: the fixed step of 0.016 s.
constexpr double real_time_rate = 62.5;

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
  request.assists = *quor_tools::source_vehicle::assists::Assists::parse("input=wheel");
  request.scripted = true;
  request.autopilot = true;

  std::optional<quor_bench::DiscardedOutput> discarded(std::in_place);
  std::optional<quor_app::Driving> driving;
  auto start = [&]() -> bool {
    auto built = quor_app::build_player(request);
    if (!built) {
      state.SkipWithError(built.error().c_str());
      return false;
    }
    driving.emplace(std::move(built->runtime));
    driving->body_geometry = std::move(built->geometry);
    driving->opponents = std::move(built->opponents);
    driving->script = quor_app::Script{~std::uint64_t{0}, std::nullopt, 0.0f, 0.0f, 0.0f};
    return true;
  };
  quor_app::input::Actions actions;
  quor_app::input::ShiftQueue shifts;
  quor_app::InputLog log;
  std::uint64_t ticks = 0;
  bool ready = start();
  for (auto _ : state) {
    if (!ready) break;
    if (driving->opponents && driving->opponents->standings && driving->opponents->standings->over()) {
      state.PauseTiming();
      ready = start();
      state.ResumeTiming();
      if (!ready) break;
    }
    quor_app::tick(*driving, actions, shifts, log);
    if (driving->stop_message) {
      state.SkipWithError(driving->stop_message->c_str());
      break;
    }
    ++ticks;
  }
  discarded.reset();
  state.counters["ticks_per_second"] = benchmark::Counter(static_cast<double>(ticks), benchmark::Counter::kIsRate);
  state.counters["of_real_time"] =
      benchmark::Counter(static_cast<double>(ticks) / real_time_rate, benchmark::Counter::kIsRate);
}
BENCHMARK(sample_race)->Unit(benchmark::kMillisecond);

}  // namespace
