/*
 * Times one fixed arrangement of cubes under five lighting set-ups and divides each time by that
 * of the plainest. make_scene takes the number of shadow cascades and of spot lights, and
 * everything else it builds is the same for every run. light_ratios lists the combinations, lets
 * quor_bench::measure build and time them, and picks the results out by position in the array.
 */
#include <optional>
#include <string>

#include "render_scene.hpp"
#include "quor_base/result.hpp"
#include "quor_engine/render/lighting/light.hpp"
#include "quor_engine/render/material.hpp"
#include "quor_engine/render/resources/mesh.hpp"
#include "quor_engine/render/lighting/shadow.hpp"
#include "quor_engine/render/view.hpp"
#include "quor_engine/scene/camera.hpp"
#include "quor_engine/scene/transform.hpp"

// Lights on the device the tests use (lavapipe in CI), as ratios from one run: a frame of 64
// lit cubes on a ground plate with the sun's shadows off against 1, 2 and 3 cascades (a 1024
// map), and with no spot lights against 300 of them, clustered.
namespace {

using namespace quor_engine;

using quor_bench::Scene;

// Zero cascades means a sun that casts no shadows, and zero spots adds no spot lights, so
// make_scene(0, 0) is the baseline.
std::expected<Scene, std::string> make_scene(std::uint32_t cascades, int spots) {
  QUOR_TRY(Scene s, quor_bench::start_renderer());
  App& app = *s.app;
  // Set in every run, including those without shadows, so the map size is not a difference between
  // them.
  app.world().insert_resource(camera::DirectionalLightShadowMapSize{1024});

  quor_engine::image::Image target;
  target.width = target.height = 128;
  target.render_target = true;
  const auto image = app.world().insert_resource_if_absent<assets::Assets<quor_engine::image::Image>>().add(target);
  const ecs::Entity camera = app.world().spawn_with(camera::Camera{}, render::view::RenderTarget{render::view::ImageTarget{image}});
  app.world().insert(camera, transform::GlobalTransform{
                                 transform::Transform::from_translation({0, 12, 20}).looking_at({0, 0, 0}, {0, 1, 0}).affine()});
  const ecs::Entity sun = app.world().spawn_with(
      render::light::DirectionalLight{{1, 1, 1}, 10'000.0f, cascades > 0},
      transform::GlobalTransform{transform::Transform{}.looking_at({-1, -2, -1}, {0, 1, 0}).affine()});
  // The cascade configuration is a component on the sun's own entity, which is why the entity is
  // kept from the spawn above.
  if (cascades > 0) app.world().insert(sun, render::shadow::cascade_config(cascades, 0.1f, 60.0f, 8.0f, 0.2f));
  for (int i = 0; i < spots; ++i) {
    render::light::SpotLight spot;
    spot.range = 4.0f;
    spot.intensity = 50'000.0f;
    // Twenty lights to a row: 300 of them fill 15 rows, with x from -9.5 to 9.5 and z from -7.5 to
    // 6.5.
    const float x = static_cast<float>(i % 20) - 9.5f;
    const float z = static_cast<float>(i / 20) - 7.5f;
    // Each light hangs at height 2 and points straight down, within its range of 4 from the
    // ground. The up vector is -z because +y would be parallel to the view direction and leave the
    // rotation undefined.
    app.world().spawn_with(spot, transform::GlobalTransform{
                                     transform::Transform::from_translation({x, 2, z}).looking_at({x, 0, z}, {0, 0, -1}).affine()});
  }
  auto& meshes = *app.world().resource_mut<assets::Assets<render::mesh::Mesh>>();
  const auto cube = meshes.add(render::mesh::cube());
  auto& materials = *app.world().resource_mut<assets::Assets<render::material::StandardMaterial>>();
  const auto material = materials.add({});
  // Scaled to 24 x 1 x 24 and centred half a unit down, the plate has its top at y = 0, where the
  // cubes stand.
  app.world().spawn_with(render::mesh::Mesh3d{cube}, render::material::MeshMaterial3d{material},
                         transform::GlobalTransform{transform::Transform{{0, -0.5f, 0}, {}, {24, 1, 24}}.affine()});
  for (int i = 0; i < 64; ++i) {
    // Eight by eight cubes, two units apart and centred on the origin: cube 0 is at (-7, -7) in x
    // and z, cube 63 at (7, 7).
    const float x = static_cast<float>(i % 8) * 2.0f - 7.0f;
    const float z = static_cast<float>(i / 8) * 2.0f - 7.0f;
    app.world().spawn_with(render::mesh::Mesh3d{cube}, render::material::MeshMaterial3d{material},
                           transform::GlobalTransform{transform::Transform{{x, 0.5f, z}}.affine()});
  }
  return s;
}

void light_ratios(benchmark::State& state) {
  struct Run {
    const char* name;
    std::uint32_t cascades;
    int spots;
    std::optional<Scene> scene;
    double ms = 0.0;
  };
  // The counters below use fixed indices, so a new run belongs at the end. The spot run keeps
  // shadows off and so differs from runs[0] in the spots alone.
  Run runs[] = {{"shadows_off", 0, 0, {}}, {"cascades_1", 1, 0, {}}, {"cascades_2", 2, 0, {}},
                {"cascades_3", 3, 0, {}},  {"spots_300", 0, 300, {}}};
  if (!quor_bench::measure(state, std::span<Run>(runs), [](const Run& run) { return make_scene(run.cascades, run.spots); })) return;
  // A ratio of 1.5, say from 15 ms against 10 ms, means one cascade adds half the baseline's frame
  // time.
  state.counters["cascades_1_per_off"] = runs[1].ms / runs[0].ms;
  state.counters["cascades_2_per_off"] = runs[2].ms / runs[0].ms;
  state.counters["cascades_3_per_off"] = runs[3].ms / runs[0].ms;
  state.counters["spots_300_per_0"] = runs[4].ms / runs[0].ms;
}
BENCHMARK(light_ratios)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
