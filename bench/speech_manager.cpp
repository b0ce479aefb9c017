#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>

#include "quor_fixtures/core/temp_dir.hpp"
#include "quor_fixtures/install/sample_install.hpp"
#include "quor_tools/speech/manager.hpp"
#include "quor_tools/speech/rules.hpp"

namespace {

namespace speech = quor_tools::speech;

// The speech manager's frame on the sample's rules, the race running and its good start due,
// with every sample file present. `times_real_time` is frames decided per second of work over
// the 62.5 frames a second a race asks for.
void speech_manager_frame(benchmark::State& state) {
  quor_fixtures::TempDir dir;
  const auto game = dir.path() / "game";
  if (!quor_fixtures::sample_install::write(game)) {
    state.SkipWithError("the sample could not be written");
    return;
  }
  auto rules = speech::Rules::load(game);
  if (!rules) {
    state.SkipWithError(rules.error().c_str());
    return;
  }
  speech::Manager manager(std::make_shared<const speech::Rules>(std::move(*rules)), 5489);
  manager.set_player_name("M_46");
  speech::Values values{};
  values[speech::slot("inRace")] = 1.0f;
  values[speech::slot("playerGoodStart")] = 1.0f;
  values[speech::slot("carsPlayerOverTook")] = 1.0f;
  const speech::LineExists exists = [](const speech::Line&) { return true; };
  int playing = 0;  // frames left of the line playing: each line lasts half a second
  const auto started = std::chrono::steady_clock::now();
  for (auto _ : state) {
    const speech::FrameResult result = manager.frame(values, playing > 0, false, exists, 0.016f);
    playing = result.line ? 31 : result.stop ? 0 : std::max(playing - 1, 0);
    benchmark::DoNotOptimize(result);
  }
  const std::chrono::duration<double> spent = std::chrono::steady_clock::now() - started;
  state.counters["times_real_time"] = static_cast<double>(state.iterations()) / 62.5 / spent.count();
}
BENCHMARK(speech_manager_frame)->Unit(benchmark::kNanosecond);

}  // namespace
