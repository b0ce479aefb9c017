// A frame of the sample's display scene at rest against the same frame with every animation
// channel moving: "rest_of_moving" is the resting frame's time as a share of the moving one's,
// from one run. At rest nothing is written, so the share shows what the change checks save.
#include <benchmark/benchmark.h>

#include <memory>

#include "quor_app/camera/orbit.hpp"
#include "quor_app/osd/animate.hpp"
#include "quor_app/osd/install.hpp"
#include "quor_app/osd/view.hpp"
#include "quor_engine/app/app.hpp"
#include "quor_engine/render/material.hpp"
#include "quor_engine/render/resources/mesh.hpp"
#include "quor_engine/scene/camera.hpp"
#include "quor_fixtures/core/temp_dir.hpp"
#include "quor_fixtures/display/osd_dial.hpp"
#include "ratio.hpp"

namespace {

namespace osd_scene = quor_app::osd_scene;
using quor_engine::assets::Assets;

struct Scene {
  std::unique_ptr<quor_engine::App> app = std::make_unique<quor_engine::App>();

  explicit Scene(const quor_fixtures::TempDir& root) {
    auto& world = app->world();
    world.insert_resource(Assets<quor_engine::image::Image>{});
    world.insert_resource(Assets<quor_engine::render::mesh::Mesh>{});
    world.insert_resource(Assets<quor_engine::render::material::StandardMaterial>{});
    if (!osd_scene::install(*app, root.path())) std::abort();
    world.spawn_with(quor_engine::camera::Camera{}, quor_app::ViewerCamera{});
    if (!osd_scene::view::spawn(world)) std::abort();
  }
  void frame(bool moving) {
    auto& world = app->world();
    osd_scene::Osd& osd = *world.resource_mut<osd_scene::Osd>();
    if (moving) {
      for (auto& anim : osd.animations) {
        if (anim.time >= anim.stop) {
          anim.time = 0.0f;
          anim.stop = anim.animation.duration();
        }
      }
    }
    osd_scene::animate::step(world, osd, 0.016f);
    (void)world.resource_mut<Assets<quor_engine::render::material::StandardMaterial>>()->take_events();
  }
};

void DisplayFrameAtRestAgainstMoving(benchmark::State& state) {
  quor_fixtures::TempDir root;
  for (const auto& [path, bytes] : quor_fixtures::osd_dial::files()) {
    root.write(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  }
  Scene resting(root), moving(root);
  const auto totals = quor_bench::time_against(
      state, [&] { resting.frame(false); }, [&] { moving.frame(true); });
  state.counters["rest_of_moving"] = totals.reference > 0.0 ? totals.measured / totals.reference : 0.0;
}
BENCHMARK(DisplayFrameAtRestAgainstMoving)->UseManualTime();

}  // namespace
