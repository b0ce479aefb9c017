#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>

#include "render_scene.hpp"
#include "quor_app/camera/orbit.hpp"
#include "quor_app/graphics/shadow/shadow_cull.hpp"
#include "quor_app/graphics/shadow/shadow_layout.hpp"
#include "quor_app/scene/car_parts.hpp"
#include "quor_base/result.hpp"
#include "quor_engine/render/lighting/light.hpp"
#include "quor_engine/render/material.hpp"
#include "quor_engine/render/resources/mesh.hpp"
#include "quor_engine/render/lighting/shadow.hpp"
#include "quor_engine/render/view.hpp"
#include "quor_engine/scene/camera.hpp"
#include "quor_engine/scene/transform.hpp"

// The sun's shadow layout on the device the tests use (lavapipe in CI), as ratios from one run:
// a frame of a box car among 64 cubes on a ground plate with the sun's shadows off, against the
// layout's car map and two world cascades (a 1024 map) with the engine's own per-cascade sample
// (filter 0), the rotated disc on every cascade (filter 1), and the disc on the car map with one
// centre tap on the world cascades (filter 2).
namespace {

using namespace quor_engine;

using quor_bench::Scene;

std::expected<Scene, std::string> make_scene(std::optional<std::uint32_t> filter) {
  QUOR_TRY(Scene s, quor_bench::start_renderer());
  App& app = *s.app;
  app.world().insert_resource(camera::DirectionalLightShadowMapSize{1024});

  quor_engine::image::Image target;
  target.width = target.height = 128;
  target.render_target = true;
  const auto image = app.world().insert_resource_if_absent<assets::Assets<quor_engine::image::Image>>().add(target);
  const ecs::Entity camera = app.world().spawn_with(camera::Camera{}, render::view::RenderTarget{render::view::ImageTarget{image}},
                                                    quor_app::ViewerCamera{});
  app.world().insert(camera, transform::GlobalTransform{
                                 transform::Transform::from_translation({4, 3, 7}).looking_at({0, 0, 0}, {0, 1, 0}).affine()});
  const ecs::Entity sun = app.world().spawn_with(
      render::light::DirectionalLight{{1, 1, 1}, 10'000.0f, filter.has_value()},
      transform::GlobalTransform{transform::Transform{}.looking_at({-1, -2, -1}, {0, 1, 0}).affine()});
  render::shadow::CascadeShadowConfig config;
  config.bounds = {0.5f, 76.0f, 252.0f};
  config.minimum_distance = 0.4f;
  app.world().insert(sun, config);
  auto& meshes = *app.world().resource_mut<assets::Assets<render::mesh::Mesh>>();
  const auto cube = meshes.add(render::mesh::cube());
  auto& materials = *app.world().resource_mut<assets::Assets<render::material::StandardMaterial>>();
  const auto material = materials.add({});
  app.world().spawn_with(render::mesh::Mesh3d{cube}, render::material::MeshMaterial3d{material},
                         transform::GlobalTransform{transform::Transform{{0, -0.5f, 0}, {}, {24, 1, 24}}.affine()});
  app.world().spawn_with(render::mesh::Mesh3d{cube}, render::material::MeshMaterial3d{material}, quor_app::MovingPart{},
                         transform::GlobalTransform{transform::Transform{{0, 0.7f, 0}, {}, {1.9f, 1.0f, 3.2f}}.affine()});
  for (int i = 0; i < 64; ++i) {
    const float x = static_cast<float>(i % 8) * 2.5f - 8.75f;
    const float z = static_cast<float>(i / 8) * 2.5f - 8.75f;
    if (std::abs(x) < 2.0f && std::abs(z) < 3.0f) continue;
    app.world().spawn_with(render::mesh::Mesh3d{cube}, render::material::MeshMaterial3d{material},
                           transform::GlobalTransform{transform::Transform{{x, 0.5f, z}}.affine()});
  }
  if (filter) {
    // The rewrite reads the filter once, on the first frames: Medium gives 2, High 1, the
    // engine's word 0.
    using Level = quor_app::shadow_layout::Quality::Level;
    if (*filter == 0) setenv("QUOR_SHADOW_FILTER", "engine", 1);
    quor_app::shadow_layout::install(app, quor_app::shadow_layout::Quality{*filter == 2 ? Level::medium : Level::high});
    quor_app::shadow_cull::install(app);
    app.update();
    unsetenv("QUOR_SHADOW_FILTER");
  }
  return s;
}

void shadow_layout_ratios(benchmark::State& state) {
  struct Run {
    const char* name;
    std::optional<std::uint32_t> filter;
    std::optional<Scene> scene;
    double ms = 0.0;
  };
  Run runs[] = {{"shadows_off", std::nullopt, {}}, {"filter_0", 0u, {}}, {"filter_1", 1u, {}}, {"filter_2", 2u, {}}};
  if (!quor_bench::measure(state, std::span<Run>(runs), [](const Run& run) { return make_scene(run.filter); })) return;
  state.counters["filter_0_per_off"] = runs[1].ms / runs[0].ms;
  state.counters["filter_1_per_off"] = runs[2].ms / runs[0].ms;
  state.counters["filter_2_per_off"] = runs[3].ms / runs[0].ms;
}
BENCHMARK(shadow_layout_ratios)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
