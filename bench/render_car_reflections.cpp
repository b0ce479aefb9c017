#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <numeric>
#include <optional>
#include <string>
#include <vector>

#include "quor_app/graphics/car_reflections.hpp"
#include "quor_app/race/race_app.hpp"
#include "quor_engine/app/app.hpp"
#include "quor_engine/ecs/world.hpp"
#include "quor_fixtures/core/temp_dir.hpp"
#include "sample_folder.hpp"

// What the live car reflections cost on the device the tests use: the sample race rendered
// offline at 320 x 200 with the original level's 256-pixel cube, once rendering one face a frame
// and once all six. The wall time of every frame after the faces exist is recorded; the two means
// and their ratio come from the same run. Offline renders are paced at 60 frames a second, so no
// frame is shorter than 16.7 ms.
namespace {

struct Frames {
  std::optional<std::chrono::steady_clock::time_point> last;
  std::vector<double> ms;
};

double mean(const std::vector<double>& v) { return std::accumulate(v.begin(), v.end(), 0.0) / static_cast<double>(v.size()); }

std::shared_ptr<Frames> render(const std::filesystem::path& sample, const char* faces) {
  ::setenv("QUOR_CAR_REFLECTIONS_FACES", faces, 1);
  std::filesystem::remove("local/race.png");
  auto app = quor_app::race_app({"--game-root", sample.string(), "--render", "local/race.png", "--resolution", "320x200",
                                 "--drive", "--drive-ticks", "240", "--opponents", "2", "--render-fixed-step",
                                 "--car-reflections", "original", "--body-contacts",
                                 (sample / "private" / "cd01.bin").string()},
                                false);
  ::unsetenv("QUOR_CAR_REFLECTIONS_FACES");
  if (!app || *app == nullptr) return nullptr;
  auto frames = std::make_shared<Frames>();
  (*app)->add_system(quor_engine::Stage::last, "bench_car_reflection_frames", [frames](quor_engine::ecs::World& w) {
    const auto now = std::chrono::steady_clock::now();
    // Frames before the faces exist include the scene's upload and the warm-up.
    const bool faces = !w.query<const quor_app::car_reflections::FaceCamera>().entities().empty();
    if (frames->last && faces) frames->ms.push_back(std::chrono::duration<double, std::milli>(now - *frames->last).count());
    frames->last = now;
  });
  if ((*app)->run() != 0) return nullptr;
  return frames;
}

void car_reflection_faces_per_frame(benchmark::State& state) {
  quor_fixtures::TempDir dir;
  const auto found = quor_bench::sample_folder(state, dir.path());
  if (!found) return;
  const std::filesystem::path& sample = *found;
  for (auto _ : state) {
    const auto one = render(sample, "1");
    const auto six = render(sample, "6");
    if (one == nullptr || six == nullptr || one->ms.empty() || six->ms.empty()) {
      state.SkipWithError("a render run failed or never spawned its faces");
      return;
    }
    state.SetIterationTime(mean(six->ms) / 1000.0);
    state.counters["one_face_ms"] = mean(one->ms);
    state.counters["six_faces_ms"] = mean(six->ms);
    state.counters["six_over_one"] = mean(six->ms) / mean(one->ms);
  }
}
BENCHMARK(car_reflection_faces_per_frame)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
