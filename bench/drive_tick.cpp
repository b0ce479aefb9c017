#include <benchmark/benchmark.h>

#include <optional>

#include "discarded_output.hpp"
#include "quor_app/input/actions.hpp"
#include "quor_app/input/sample.hpp"
#include "quor_app/race/drive_tick.hpp"
#include "quor_fixtures/core/temp_dir.hpp"
#include "quor_fixtures/install/sample_install.hpp"

namespace {

namespace sv = quor_tools::source_vehicle;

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
  quor_app::input::Actions actions;
  quor_app::input::ShiftQueue shifts;
  quor_app::InputLog log;
  std::optional<quor_bench::DiscardedOutput> discarded(std::in_place);
  std::uint64_t ticks = 0;
  for (auto _ : state) {
    // Back to the grid every few seconds of driving, so the car stays on the sample's track.
    if (driving->player.ticks() >= 300) {
      state.PauseTiming();
      driving.emplace(std::move(*load()));
      driving->script = quor_app::Script{~std::uint64_t{0}, std::nullopt, 1.0f, 0.0f, 0.0f};
      state.ResumeTiming();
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
}
BENCHMARK(solo_drive)->Unit(benchmark::kMicrosecond);

}  // namespace
