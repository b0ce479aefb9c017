#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "quor_app/race/race_app.hpp"
#include "quor_engine/app/app.hpp"
#include "quor_fixtures/core/temp_dir.hpp"
#include "sample_folder.hpp"

// The sample race rendered offline at 320 x 200 (two opponents, on the fixed step) on the
// device the tests use: the mean wall time of a frame, from the first frame to the saved
// picture, against the 16.667 ms of a 60 Hz display. Offline renders are paced at 60 frames a
// second, so a frame takes at least that long here; the standard output carries the run's trace.
namespace {

void sample_race_frame(benchmark::State& state) {
  quor_fixtures::TempDir dir;
  const auto found = quor_bench::sample_folder(state, dir.path());
  if (!found) return;
  const std::filesystem::path& sample = *found;
  for (auto _ : state) {
    std::filesystem::remove(dir.path() / "local" / "race.png");
    auto app = quor_app::race_app({"--game-root", sample.string(), "--render", "local/race.png", "--resolution",
                                   "320x200", "--drive", "--drive-ticks", "120", "--opponents", "2", "--assists",
                                   "input=wheel", "--render-fixed-step", "--body-contacts",
                                   (sample / "private" / "cd01.bin").string()},
                                  false);
    if (!app || *app == nullptr) {
      state.SkipWithError(app ? "no application" : app.error().c_str());
      return;
    }
    auto frames = std::make_shared<std::uint64_t>(0);
    (*app)->add_system(quor_engine::Stage::last, "bench_frames", [frames](quor_engine::ecs::World&) { ++*frames; });
    const auto start = std::chrono::steady_clock::now();
    const std::uint8_t code = (*app)->run();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (code != 0) {
      state.SkipWithError("the render run failed");
      return;
    }
    state.SetIterationTime(seconds);
    const double ms = *frames == 0 ? 0.0 : 1000.0 * seconds / static_cast<double>(*frames);
    state.counters["frames"] = static_cast<double>(*frames);
    state.counters["ms_per_frame"] = ms;
    state.counters["of_60hz_frame"] = ms / 16.667;
  }
}
BENCHMARK(sample_race_frame)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
