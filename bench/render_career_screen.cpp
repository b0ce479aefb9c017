// The career screen's frame on a 1280 x 800 image target, on the device the tests use (lavapipe
// in CI): a page left as it is (nothing written, the UI drawn as before) against one whose
// selection moves every frame (the rows rewritten and laid out again). "unchanged_of_changed" is
// the unchanged frame's time as a share of the changing one's, from one run.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>

#include "quor_app/camera/orbit.hpp"
#include "quor_app/input/actions.hpp"
#include "quor_app/menus/career_screen/screen.hpp"
#include "quor_app/menus/career_screen/screen_app.hpp"
#include "quor_app/menus/pause_menu/labels.hpp"
#include "quor_app/menus/ui_font.hpp"
#include "quor_app/transition/fade.hpp"
#include "quor_base/result.hpp"
#include "quor_engine/app/app.hpp"
#include "quor_engine/app/plugins.hpp"
#include "quor_engine/assets/assets.hpp"
#include "quor_engine/assets/image.hpp"
#include "quor_engine/ecs/world.hpp"
#include "quor_engine/gpu/device.hpp"
#include "quor_engine/render/app.hpp"
#include "quor_engine/render/view.hpp"
#include "quor_engine/ui/plugin.hpp"
#include "quor_engine/ui/render/render.hpp"
#include "quor_fixtures/core/temp_dir.hpp"
#include "quor_fixtures/install/sample_install.hpp"
#include "quor_tools/career/data.hpp"

namespace {

using namespace quor_engine;
namespace cs = quor_app::career_screen;

// The screen's systems over a new career of the sample, drawn into an image.
struct ScreenFrames {
  App app;
  std::string failure;

  explicit ScreenFrames(const std::filesystem::path& sample) {
    app.world().insert_resource(RenderSettings{true, true});
    run_config::offline_render(app);
    app.add_plugin(render::app::plugin());
    app.add_plugin(ui::plugin());
    app.add_plugin(ui::render::plugin());
    quor_app::ui_font::install(app);
    auto catalogue = quor_tools::career::data::Catalogue::load(sample);
    if (!catalogue) {
      failure = catalogue.error();
      return;
    }
    cs::Screen s;
    s.catalogue = std::move(*catalogue);
    s.labels = quor_app::pause_menu::Labels::load(sample);
    for (const auto& [id, vehicle] : s.catalogue.vehicles) s.stems[id] = vehicle.file;
    s.refresh_offers();
    s.page = cs::Page::of(cs::Page::Kind::Home);
    app.world().insert_resource(std::move(s));
    app.world().insert_resource(cs::Lookup{sample, {}});
    app.world().insert_resource(quor_app::pause_menu::Labels::load(sample));
    app.world().insert_resource(quor_app::input::Actions{});
    quor_app::transition::Fade idle;
    idle.opening = quor_app::transition::Opening::none;
    idle.from = idle.to = 0.0f;
    app.world().insert_resource(idle);
    app.add_system_fn(Stage::startup, "spawn", cs::spawn_system());
    app.add_system_fn(Stage::update, std::string(cs::update_label), cs::update_system());
    app.add_system_fn(Stage::update, std::string(cs::present_label), cs::present_system())
        .after(std::string(cs::update_label));
    app.update();
    if (const auto* device = app.world().resource<render::app::DeviceFailure>()) {
      failure = "no GPU device: " + device->reason;
      return;
    }
    image::Image target;
    target.width = 1280;
    target.height = 800;
    target.render_target = true;
    const auto handle = app.world().resource_mut<assets::Assets<image::Image>>()->add(target);
    bool drawn = false;
    for (const auto e : app.world().query<const quor_app::ViewerCamera>().entities()) {
      app.world().insert(e, render::view::RenderTarget{render::view::ImageTarget{handle}});
      drawn = true;
    }
    if (!drawn) failure = "the screen spawned no camera";
    for (int i = 0; i < 5; ++i) app.update();  // pipelines, glyphs and the first layout
  }
  // The selection between the first two entries, so that two rows change every frame.
  void move() {
    auto* s = app.world().resource_mut<cs::Screen>();
    s->selection = s->selection == 0 ? 1 : 0;
  }
};

void UnchangedAgainstChanged(benchmark::State& state) {
  setenv("LP_NUM_THREADS", "2", 0);
  quor_fixtures::TempDir dir;
  const auto sample = dir.path() / "sample";
  if (!quor_fixtures::sample_install::write(sample)) {
    state.SkipWithError("the sample could not be written");
    return;
  }
  ScreenFrames unchanged(sample);
  ScreenFrames changed(sample);
  if (!unchanged.failure.empty() || !changed.failure.empty()) {
    state.SkipWithError((unchanged.failure + changed.failure).c_str());
    return;
  }
  using Clock = std::chrono::steady_clock;
  double kept = 0.0;
  double moved = 0.0;
  for (auto _ : state) {
    const auto start = Clock::now();
    unchanged.app.update();
    const auto middle = Clock::now();
    changed.move();
    changed.app.update();
    const auto end = Clock::now();
    const double work = std::chrono::duration<double>(middle - start).count();
    kept += work;
    moved += std::chrono::duration<double>(end - middle).count();
    state.SetIterationTime(work);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["ms_unchanged"] = 1000.0 * kept / n;
  state.counters["ms_changed"] = 1000.0 * moved / n;
  state.counters["unchanged_of_changed"] = moved > 0.0 ? kept / moved : 0.0;
  if (const auto* features = unchanged.app.world().resource<gpu::Features>()) state.SetLabel(features->device_name);
}
BENCHMARK(UnchangedAgainstChanged)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(60);

}  // namespace
