#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <numeric>
#include <optional>
#include <string>
#include <vector>

#include "quor_app/race/race_app.hpp"
#include "quor_app/scene/water/water_probe.hpp"
#include "quor_engine/app/app.hpp"
#include "quor_engine/ecs/world.hpp"
#include "quor_fixtures/core/temp_dir.hpp"
#include "sample_folder.hpp"

// What the water probe's capture costs on the device the tests use: the sample race rendered
// offline at 320 x 200, its pond's probe capturing six 128-pixel faces for a few frames after the
// warm-up. The wall time of every frame is recorded and split by whether the capture ran in it;
// the mean of each and their ratio come from the same run. Offline renders are paced at 60 frames
// a second, so no frame is shorter than 16.7 ms.
namespace {

struct Frames {
  std::optional<std::chrono::steady_clock::time_point> last;
  bool capturing = false;  // the capture ran during the frame being timed
  std::vector<double> capture_ms;
  std::vector<double> ordinary_ms;
};

double mean(const std::vector<double>& v) { return std::accumulate(v.begin(), v.end(), 0.0) / static_cast<double>(v.size()); }

std::shared_ptr<Frames> render(const std::filesystem::path& sample) {
  std::filesystem::remove("local/race.png");
  auto app = quor_app::race_app({"--game-root", sample.string(), "--render", "local/race.png", "--resolution", "320x200",
                                 "--drive", "--drive-ticks", "240", "--opponents", "2", "--render-fixed-step",
                                 "--body-contacts", (sample / "private" / "cd01.bin").string()},
                                false);
  if (!app || *app == nullptr) return nullptr;
  auto frames = std::make_shared<Frames>();
  (*app)->add_system(quor_engine::Stage::last, "bench_water_frames", [frames](quor_engine::ecs::World& w) {
    const auto now = std::chrono::steady_clock::now();
    const auto* state = w.resource<quor_app::water_probe::Capture>();
    const bool capturing = state != nullptr && state->state == quor_app::water_probe::State::capturing;
    // Frames before the capture starts include the scene's upload and the warm-up: only the
    // capture's frames and those after it are compared.
    const bool started = state != nullptr && state->state != quor_app::water_probe::State::waiting;
    if (frames->last && started) {
      const double ms = std::chrono::duration<double, std::milli>(now - *frames->last).count();
      (frames->capturing ? frames->capture_ms : frames->ordinary_ms).push_back(ms);
    }
    frames->capturing = capturing;
    frames->last = now;
  });
  if ((*app)->run() != 0) return nullptr;
  return frames;
}

void water_probe_capture_frames(benchmark::State& state) {
  quor_fixtures::TempDir dir;
  const auto found = quor_bench::sample_folder(state, dir.path());
  if (!found) return;
  const std::filesystem::path& sample = *found;
  for (auto _ : state) {
    const auto frames = render(sample);
    if (frames == nullptr || frames->capture_ms.empty() || frames->ordinary_ms.empty()) {
      state.SkipWithError("the render run failed or never captured");
      return;
    }
    const double capture = mean(frames->capture_ms);
    const double ordinary = mean(frames->ordinary_ms);
    state.SetIterationTime(capture / 1000.0);
    state.counters["capture_frames"] = static_cast<double>(frames->capture_ms.size());
    state.counters["capture_ms"] = capture;
    state.counters["ordinary_ms"] = ordinary;
    state.counters["capture_over_ordinary"] = capture / ordinary;
  }
}
BENCHMARK(water_probe_capture_frames)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
