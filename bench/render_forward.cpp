#include <optional>
#include <string>

#include "render_scene.hpp"
#include "quor_base/result.hpp"
#include "quor_engine/render/lighting/light.hpp"
#include "quor_engine/render/material.hpp"
#include "quor_engine/render/resources/mesh.hpp"
#include "quor_engine/render/view.hpp"
#include "quor_engine/scene/camera.hpp"
#include "quor_engine/scene/transform.hpp"

// The forward pass on the device the tests use (lavapipe in CI), as ratios from one run, since
// the absolute times follow the machine: frames of 1, 100 and 1,000 small lit cubes, each with a
// material of its own (one draw each), and 1,000 sharing one material (one batched draw).
namespace {

using namespace quor_engine;

using quor_bench::Scene;

// An offscreen 64x64 view of `count` cubes in a grid; `shared` gives them all one material.
std::expected<Scene, std::string> make_scene(int count, bool shared) {
  QUOR_TRY(Scene s, quor_bench::start_renderer());
  App& app = *s.app;

  quor_engine::image::Image target;
  target.width = target.height = 64;
  target.render_target = true;
  const auto image = app.world().insert_resource_if_absent<assets::Assets<quor_engine::image::Image>>().add(target);
  const ecs::Entity camera = app.world().spawn_with(camera::Camera{}, render::view::RenderTarget{render::view::ImageTarget{image}});
  app.world().insert(camera, transform::GlobalTransform{transform::Transform::from_translation({0, 0, 40}).affine()});
  app.world().spawn_with(render::light::DirectionalLight{},
                         transform::GlobalTransform{transform::Transform{}.looking_at({-1, -1, -1}, {0, 1, 0}).affine()});
  const auto cube = app.world().resource_mut<assets::Assets<render::mesh::Mesh>>()->add(render::mesh::cube());
  auto& materials = *app.world().resource_mut<assets::Assets<render::material::StandardMaterial>>();
  const auto one = materials.add({});
  for (int i = 0; i < count; ++i) {
    render::material::StandardMaterial own;
    own.base_colour = {static_cast<float>(i % 7) / 7.0f, 0.5f, 0.5f, 1.0f};
    const auto material = shared ? one : materials.add(own);
    const float x = static_cast<float>(i % 32) - 15.5f;
    const float y = static_cast<float>(i / 32) - 15.5f;
    app.world().spawn_with(render::mesh::Mesh3d{cube}, render::material::MeshMaterial3d{material},
                           transform::GlobalTransform{transform::Transform{{x, y, 0}, {}, {0.4f, 0.4f, 0.4f}}.affine()});
  }
  return s;
}

void forward_ratios(benchmark::State& state) {
  struct Run {
    const char* name;
    int draws;
    bool shared;
    std::optional<Scene> scene;
    double ms = 0.0;
  };
  Run runs[] = {{"1", 1, false, {}}, {"100", 100, false, {}}, {"1000", 1000, false, {}}, {"1000_batched", 1000, true, {}}};
  if (!quor_bench::measure(state, std::span<Run>(runs), [](const Run& run) { return make_scene(run.draws, run.shared); })) return;
  for (Run& run : runs) state.counters[std::string("draws_per_s_") + run.name] = run.draws / (run.ms / 1000.0);
  state.counters["100_per_1"] = runs[1].ms / runs[0].ms;
  state.counters["1000_per_1"] = runs[2].ms / runs[0].ms;
  state.counters["unbatched_per_batched"] = runs[2].ms / runs[3].ms;
}
BENCHMARK(forward_ratios)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
