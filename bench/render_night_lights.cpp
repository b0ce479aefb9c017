/*
 * Measures what 100 spot lights add to a frame by building two otherwise equal scenes and dividing
 * their mean frame times. The scene builder starts an offscreen renderer, patches its lighting
 * shader, then spawns a camera, a sun, the spot lights, a plate and a grid of cubes. The shared
 * measuring helper owns the order: it builds both scenes, draws three untimed frames in each, then
 * times one frame of each per iteration, so both means come from the same stretch of time.
 */
#include <cmath>
#include <optional>
#include <string>

#include "render_scene.hpp"
#include "quor_app/graphics/night_lights/night_lights.hpp"
#include "quor_app/graphics/night_lights/night_shader.hpp"
#include "quor_base/result.hpp"
#include "quor_engine/render/lighting/light.hpp"
#include "quor_engine/render/material.hpp"
#include "quor_engine/render/resources/mesh.hpp"
#include "quor_engine/render/view.hpp"
#include "quor_engine/scene/camera.hpp"
#include "quor_engine/scene/transform.hpp"

// The night lights on the device the tests use (lavapipe in CI), as a ratio from one run: a
// frame of 64 cubes on a ground plate through the patched lighting library, with 100 night
// lights (street lights and headlights, shown) against none.
namespace {

using namespace quor_engine;
namespace nl = quor_app::night_lights;

using quor_bench::Scene;

std::expected<Scene, std::string> make_scene(int lights) {
  QUOR_TRY(Scene s, quor_bench::start_renderer());
  App& app = *s.app;
  // The Admission resource has to be in the world before the patch call, because the check below
  // reads the patch's outcome from it. The run without lights is patched too, so the ratio shows
  // the lights and not the shader change. A refused patch ends the scene with an error.
  app.world().insert_resource(nl::Admission{});
  nl::patch_loaded_shader(app.world(), &render::app::render_app(app)->world());
  if (!app.world().resource<nl::Admission>()->patched) return std::unexpected(std::string("the night-light patch was refused"));

  quor_engine::image::Image target;
  target.width = target.height = 128;
  target.render_target = true;
  const auto image = app.world().insert_resource_if_absent<assets::Assets<quor_engine::image::Image>>().add(target);
  const ecs::Entity camera = app.world().spawn_with(camera::Camera{}, render::view::RenderTarget{render::view::ImageTarget{image}});
  app.world().insert(camera, transform::GlobalTransform{
                                 transform::Transform::from_translation({0, 12, 20}).looking_at({0, 0, 0}, {0, 1, 0}).affine()});
  app.world().spawn_with(render::light::DirectionalLight{{1, 1, 1}, 10'000.0f, false},
                         transform::GlobalTransform{transform::Transform{}.looking_at({-1, -2, -1}, {0, 1, 0}).affine()});
  // Even lights are street lights 6 up, aimed straight down; odd ones are headlights 0.7 up, aimed
  // at the ground 6 further along -z. Light 37 is a headlight at x = 7 * 2 - 9 = 5, z = 3 * 2 - 9
  // = -3, aimed at (5, 0, -9).
  for (int i = 0; i < lights; ++i) {
    const bool street = i % 2 == 0;
    render::light::SpotLight spot;
    spot.colour = {5729.578f, 5729.578f, 5729.578f};
    spot.intensity = nl::shown_intensity;
    spot.range = street ? 8.0f : nl::other_range;
    spot.radius = nl::default_facing;
    // This field carries the marker that tells a street light from a headlight, not a depth bias.
    spot.shadow_depth_bias = street ? nl::street_marker : nl::headlight_marker;
    spot.shadow_near_plane = 3.0f;
    spot.outer_angle = nl::outer_cone;
    spot.inner_angle = 0.0f;
    const float x = static_cast<float>(i % 10) * 2.0f - 9.0f;
    const float z = static_cast<float>(i / 10) * 2.0f - 9.0f;
    const math::Vec3 target_point = street ? math::Vec3{x, 0, z} : math::Vec3{x, 0, z - 6};
    // The up vector is -z because a street light looks along -y, where the usual +y up would be
    // parallel to the view and give no orientation.
    app.world().spawn_with(spot, transform::GlobalTransform{transform::Transform::from_translation({x, street ? 6.0f : 0.7f, z})
                                                                .looking_at(target_point, {0, 0, -1})
                                                                .affine()});
  }
  auto& meshes = *app.world().resource_mut<assets::Assets<render::mesh::Mesh>>();
  const auto cube = meshes.add(render::mesh::cube());
  auto& materials = *app.world().resource_mut<assets::Assets<render::material::StandardMaterial>>();
  const auto material = materials.add({});
  app.world().spawn_with(render::mesh::Mesh3d{cube}, render::material::MeshMaterial3d{material},
                         transform::GlobalTransform{transform::Transform{{0, -0.5f, 0}, {}, {24, 1, 24}}.affine()});
  // Eight columns by eight rows, 2 apart and centred on the origin: cube 19 is at x = 3 * 2 - 7 =
  // -1, z = 2 * 2 - 7 = -3.
  for (int i = 0; i < 64; ++i) {
    const float x = static_cast<float>(i % 8) * 2.0f - 7.0f;
    const float z = static_cast<float>(i / 8) * 2.0f - 7.0f;
    app.world().spawn_with(render::mesh::Mesh3d{cube}, render::material::MeshMaterial3d{material},
                           transform::GlobalTransform{transform::Transform{{x, 0.5f, z}}.affine()});
  }
  return s;
}

void night_light_ratio(benchmark::State& state) {
  struct Run {
    const char* name;
    int lights;
    std::optional<Scene> scene;
    double ms = 0.0;
  };
  Run runs[] = {{"none", 0, {}}, {"night_100", 100, {}}};
  if (!quor_bench::measure(state, std::span<Run>(runs), [](const Run& run) { return make_scene(run.lights); })) return;
  // The indices follow the order of the array above, with the unlit run as the divisor; 1.5 would
  // mean that the lights add half a frame.
  state.counters["night_100_per_none"] = runs[1].ms / runs[0].ms;
}
BENCHMARK(night_light_ratio)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
