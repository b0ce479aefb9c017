#pragma once

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "quor_engine/app/plugins.hpp"
#include "quor_engine/gpu/device.hpp"
#include "quor_engine/render/app.hpp"

// What the renderer's benchmarks share: an offscreen app on the device the tests use (lavapipe
// in CI, two threads), frames timed to the device's idle, and runs measured side by side so
// their ratios come from one run.
namespace quor_bench {

struct Scene {
  std::unique_ptr<quor_engine::App> app;
  std::shared_ptr<quor_engine::gpu::Device> device;
};

// `setup` runs before the plug-ins finish (material kinds register there).
inline std::expected<Scene, std::string> start_renderer(const std::function<void(quor_engine::App&)>& setup = {}) {
  using namespace quor_engine;
  setenv("LP_NUM_THREADS", "2", 0);
  Scene s;
  s.app = std::make_unique<App>();
  App& app = *s.app;
  app.world().insert_resource(RenderSettings{true, true});
  run_config::offline_render(app);
  app.add_plugin(render::app::plugin());
  if (setup) setup(app);
  app.update();
  if (const auto* failure = app.world().resource<render::app::DeviceFailure>()) return std::unexpected(failure->reason);
  const auto* device = app.world().resource<render::app::RenderDevice>();
  if (device == nullptr) return std::unexpected(std::string("the renderer was not added"));
  s.device = device->device;
  return s;
}

// One frame, waited for on the device; its wall time in ms.
inline double frame_ms(Scene& s) {
  const auto start = std::chrono::steady_clock::now();
  s.app->update();
  s.device->wait_idle();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// Makes each run's scene (`make(run)`), warms it up, then times all of them in every iteration;
// each run's `ms` ends as its mean. False when there is no device (the benchmark is skipped).
template <class Run, class Make>
bool measure(benchmark::State& state, std::span<Run> runs, Make make) {
  for (Run& run : runs) {
    auto made = make(run);
    if (!made) {
      state.SkipWithError(("no GPU device: " + made.error()).c_str());
      return false;
    }
    run.scene = std::move(*made);
    for (int i = 0; i < 3; ++i) frame_ms(*run.scene);  // uploads and pipelines first
  }
  for (auto _ : state) {
    for (Run& run : runs) run.ms += frame_ms(*run.scene);
  }
  const double n = static_cast<double>(state.iterations());
  for (Run& run : runs) {
    run.ms /= n;
    state.counters[std::string("ms_") + run.name] = run.ms;
  }
  state.SetLabel(runs[0].scene->device->features().device_name);
  return true;
}

}  // namespace quor_bench
