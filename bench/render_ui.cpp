/*
 * Compares frames with and without a UI tree inside a single App, alternating the two in each
 * iteration. An iteration times 20 bare frames, builds the tree, lets it settle, times 20 more and
 * removes the tree, so that the next iteration starts bare again. The two sums cover the same
 * number of iterations, which is why their ratio needs no division by it.
 */
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "quor_engine/app/app.hpp"
#include "quor_engine/app/plugins.hpp"
#include "quor_engine/assets/assets.hpp"
#include "quor_engine/assets/image.hpp"
#include "quor_engine/ecs/hierarchy.hpp"
#include "quor_engine/ecs/world.hpp"
#include "quor_engine/gpu/device.hpp"
#include "quor_engine/render/app.hpp"
#include "quor_engine/render/view.hpp"
#include "quor_engine/scene/camera.hpp"
#include "quor_engine/ui/node.hpp"
#include "quor_engine/ui/plugin.hpp"
#include "quor_engine/ui/render/render.hpp"

// Frame time with 1,000 UI nodes (a grid of small panels with backgrounds) against the same
// frames with no UI, on the device the tests use (lavapipe in CI), as a ratio from one run.
namespace {

using namespace quor_engine;
using namespace quor_engine::ui::node;

double frames_ms(App& app, int frames) {
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < frames; ++i) app.update();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count() / frames;
}

void ui_frame_ratio(benchmark::State& state) {
  // The 0 leaves a value already in the environment in force; otherwise lavapipe gets two threads,
  // set before the device exists.
  setenv("LP_NUM_THREADS", "2", 0);
  App app;
  app.world().insert_resource(RenderSettings{true, true});
  run_config::offline_render(app);
  app.add_plugin(render::app::plugin());
  app.add_plugin(ui::plugin());
  app.add_plugin(ui::render::plugin());
  // A failed device shows up as a resource after this first update, so the check has to follow it.
  app.update();
  if (const auto* failure = app.world().resource<render::app::DeviceFailure>()) {
    state.SkipWithError(("no GPU device: " + failure->reason).c_str());
    return;
  }
  quor_engine::image::Image target;
  target.width = 256;
  target.height = 256;
  target.render_target = true;
  const auto handle = app.world().resource_mut<assets::Assets<quor_engine::image::Image>>()->add(target);
  app.world().spawn_with(camera::Camera{}, render::view::RenderTarget{render::view::ImageTarget{handle}});
  frames_ms(app, 5);

  Node grid;
  grid.width = Val::percent(100);
  grid.height = Val::percent(100);
  grid.direction = Direction::column;
  double none = 0.0;
  double with_ui = 0.0;
  for (auto _ : state) {
    none += frames_ms(app, 20);
    const ecs::Entity root = app.world().spawn_with(grid);
    // 37 rows of 26 cells are 962 nodes; with the 37 rows and the root that makes 1,000. They fit
    // the 256-pixel target: 37 x 6 is 222 high and 26 x 9 is 234 wide.
    for (int row = 0; row < 37; ++row) {
      Node line;
      line.height = Val::px(6);
      const ecs::Entity l = app.world().spawn_with(line);
      ecs::set_parent(app.world(), l, root);
      for (int cell = 0; cell < 26; ++cell) {
        Node n;
        n.width = Val::px(8);
        n.height = Val::px(5);
        n.margin.right = Val::px(1);
        const ecs::Entity c = app.world().spawn_with(
            n, BackgroundColour{Colour::from_linear(0.1f * static_cast<float>(cell % 10), 0.5f, 0.8f, 0.75f)});
        ecs::set_parent(app.world(), c, l);
      }
    }
    frames_ms(app, 3);  // pipelines and the first layout
    with_ui += frames_ms(app, 20);
    // Takes the rows and cells away with the root; if they stayed, the next bare frames would
    // include them.
    ecs::despawn_recursive(app.world(), root);
    frames_ms(app, 3);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["ms_no_ui"] = none / n;
  state.counters["ms_1000_nodes"] = with_ui / n;
  state.counters["ui_per_no_ui"] = with_ui / none;
  if (const auto* features = app.world().resource<gpu::Features>()) state.SetLabel(features->device_name);
}
// The reported time also covers building the tree and the settling frames, 46 frames an iteration;
// the counters hold the figures to compare.
BENCHMARK(ui_frame_ratio)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
