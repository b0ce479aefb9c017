#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "quor_app/race/race_app.hpp"
#include "quor_engine/app/app.hpp"
#include "quor_engine/ecs/world.hpp"
#include "quor_engine/render/resources/mesh.hpp"
#include "quor_fixtures/core/temp_dir.hpp"
#include "sample_folder.hpp"

// The pipeline warm-up's worth on the device the tests use: the sample race rendered offline at
// 320 x 200 with the capture compiling its pipelines asynchronously, as a windowed race does,
// once with the warm-up and once without it. Each run records the wall time of its first 100
// frames after the scene's first (the scene's upload); the worst of them, with and without the warm-up, and their ratio come from the same
// run. Offline renders are paced at 60 frames a second, so no frame is shorter than 16.7 ms.
namespace {

constexpr std::size_t frames_measured = 100;

// The worst of the first 100 frames of one render, in milliseconds; none when the run failed.
std::optional<double> worst_frame(const std::filesystem::path& dir, const std::filesystem::path& sample, bool warmup) {
  ::setenv("QUOR_CAPTURE_ASYNC_PIPELINES", "1", 1);
  if (warmup) {
    ::unsetenv("QUOR_PIPELINE_WARMUP");
  } else {
    ::setenv("QUOR_PIPELINE_WARMUP", "0", 1);
  }
  std::filesystem::remove(dir / "local" / "race.png");
  auto app = quor_app::race_app({"--game-root", sample.string(), "--render", "local/race.png", "--resolution", "320x200",
                                 "--drive", "--drive-ticks", "120", "--opponents", "2", "--render-fixed-step",
                                 "--body-contacts", (sample / "private" / "cd01.bin").string()},
                                false);
  ::unsetenv("QUOR_CAPTURE_ASYNC_PIPELINES");
  ::unsetenv("QUOR_PIPELINE_WARMUP");
  if (!app || *app == nullptr) return std::nullopt;
  struct Frames {
    std::optional<std::chrono::steady_clock::time_point> last;
    bool uploaded = false;  // the scene's first frame is behind
    std::vector<double> ms;
  };
  auto frames = std::make_shared<Frames>();
  (*app)->add_system(quor_engine::Stage::last, "bench_frame_times", [frames](quor_engine::ecs::World& w) {
    const auto now = std::chrono::steady_clock::now();
    // The frames that load the scene and upload it take as long either way (seconds on the
    // software device): the count starts after the first frame that has the scene's meshes.
    bool shown = false;
    w.query<const quor_engine::render::mesh::Mesh3d>().for_each([&](quor_engine::ecs::Entity, const auto&) { shown = true; });
    if (!shown) return;
    if (frames->last && frames->uploaded && frames->ms.size() < frames_measured) {
      frames->ms.push_back(std::chrono::duration<double, std::milli>(now - *frames->last).count());
    }
    frames->uploaded = frames->last.has_value();
    frames->last = now;
  });
  if ((*app)->run() != 0 || frames->ms.empty()) return std::nullopt;
  return *std::ranges::max_element(frames->ms);
}

void pipeline_warmup_worst_frame(benchmark::State& state) {
  quor_fixtures::TempDir dir;
  const auto found = quor_bench::sample_folder(state, dir.path());
  if (!found) return;
  const std::filesystem::path& sample = *found;
  for (auto _ : state) {
    const auto with = worst_frame(dir.path(), sample, true);
    const auto without = worst_frame(dir.path(), sample, false);
    if (!with || !without) {
      state.SkipWithError("a render run failed");
      return;
    }
    state.SetIterationTime(*with / 1000.0);
    state.counters["worst_ms_warmup"] = *with;
    state.counters["worst_ms_no_warmup"] = *without;
    state.counters["warmup_over_none"] = *with / *without;
  }
}
BENCHMARK(pipeline_warmup_worst_frame)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
