/*
 * Times two scenes that differ only in whether a system rewrites the asphalt material every frame,
 * and reports the ratio of their times. make_scene starts the renderer, registers the material
 * kind and shader, then adds camera, light, grid and a Surface made of four generated layers.
 * Handles tie these steps together, so images, mesh and material go into their Assets before
 * anything that refers to them. asphalt_softening_ratio passes make_scene to quor_bench::measure
 * as a callback and reads the times back from its Run entries.
 */
#include <optional>
#include <string>

#include "render_scene.hpp"
#include "quor_app/scene/track_surface.hpp"
#include "quor_app/scene/track_surface/attach.hpp"
#include "quor_base/result.hpp"
#include "quor_engine/render/lighting/light.hpp"
#include "quor_engine/render/material.hpp"
#include "quor_engine/render/resources/mesh.hpp"
#include "quor_engine/render/resources/shader.hpp"
#include "quor_engine/render/view.hpp"
#include "quor_engine/scene/camera.hpp"
#include "quor_engine/scene/transform.hpp"

// The asphalt softening's cost on the device the tests use (lavapipe in CI), as a ratio from one
// run: a 64x64 view filled by one grid of asphalt drawn with the track surface material, once
// with softening off and once with the bias set every frame from a player whose speed sweeps
// 10 to 29 m/s (the material changes each frame, and its layers are sampled again).
namespace {

using namespace quor_engine;
namespace track_surface = quor_app::track_surface;

using quor_bench::Scene;

// Makes a flat square from -1 to 1 in x and y, facing +z, with (n + 1) x (n + 1) vertices because
// neighbouring cells share corners. For n = 32 that is 1,089 vertices, 0.0625 apart, and 2,048
// triangles. n must be at least 1, since the step, uv1 and the colours divide by it.
render::mesh::Mesh quad_grid(int n) {
  std::vector<math::Vec3> positions, normals;
  std::vector<std::array<float, 2>> uv, uv1;
  std::vector<std::array<float, 4>> colours;
  std::vector<std::uint32_t> indices;
  const float step = 2.0f / static_cast<float>(n);
  for (int y = 0; y <= n; ++y) {
    for (int x = 0; x <= n; ++x) {
      const float fx = static_cast<float>(x), fy = static_cast<float>(y);
      positions.push_back({-1.0f + step * fx, -1.0f + step * fy, 0.0f});
      normals.push_back({0.0f, 0.0f, 1.0f});
      // uv0 grows by a quarter per cell and so runs past 1 (0 to 8 at n = 32), while uv1 spans 0
      // to 1 once over the whole grid whatever n is.
      uv.push_back({fx * 0.25f, fy * 0.25f});
      uv1.push_back({fx / static_cast<float>(n), fy / static_cast<float>(n)});
      colours.push_back({fx / static_cast<float>(n), 0.3f, 0.0f, fy / static_cast<float>(n)});
    }
  }
  // Follows the order of the loops above, y outside and x inside: with n = 32, at(0, 1) is 33, the
  // first vertex of the second row. A change to that order has to be made here too.
  const auto at = [n](int x, int y) { return static_cast<std::uint32_t>(y * (n + 1) + x); };
  for (int y = 0; y < n; ++y) {
    // Both triangles wind counter-clockwise seen from +z, which agrees with the normals.
    for (int x = 0; x < n; ++x) indices.insert(indices.end(), {at(x, y), at(x + 1, y), at(x + 1, y + 1), at(x, y), at(x + 1, y + 1), at(x, y + 1)});
  }
  render::mesh::Mesh m;
  m.set_f32x3(render::mesh::attribute::position, positions);
  m.set_f32x3(render::mesh::attribute::normal, normals);
  m.set_f32x2(render::mesh::attribute::uv0, uv);
  m.set_f32x2(render::mesh::attribute::uv1, uv1);
  m.set_f32x4(render::mesh::attribute::colour, colours);
  m.indices = std::move(indices);
  return m;
}

// A 64x64 layer with its mip chain, so that a biased sample reads coarser levels.
quor_engine::image::Image layer(std::uint8_t seed) {
  quor_engine::image::Image image;
  image.width = image.height = 64;
  // Halving 64 down to 1 takes seven levels, so this count, the loop bound and the starting size
  // go together. The levels lie back to back in data, largest first: 5,461 texels, or 21,844
  // bytes.
  image.mip_levels = 7;
  image.format = quor_engine::image::TextureFormat::Rgba8UnormSrgb;
  image.sampler = track_surface::sampler(true);
  for (std::uint32_t level = 0, size = 64; level < 7; ++level, size /= 2) {
    for (std::uint32_t i = 0; i < size * size; ++i) {
      // Seed and level shift the pattern, so layers and mip levels differ: for seed 1, the first
      // texel's v is 71 at level 0 and 84 at level 1.
      const auto v = static_cast<std::uint8_t>((i * 37 + seed * 71 + level * 13) % 256);
      image.data.insert(image.data.end(), {v, static_cast<std::uint8_t>(255 - v), seed, 200});
    }
  }
  return image;
}

std::expected<Scene, std::string> make_scene(bool softening) {
  QUOR_TRY(Scene s, quor_bench::start_renderer([](App& app) {
    quor_base::must(track_surface::register_kind(app.world().insert_resource_if_absent<render::material::Kinds>()));
  }));
  App& app = *s.app;
  // Shaders is a resource of the render app's world, not the main one, so this step needs the
  // renderer already started.
  track_surface::add_shader(*render::app::render_app(app)->world().resource_mut<render::shader::Shaders>());
  quor_engine::image::Image target;
  target.width = target.height = 64;
  target.render_target = true;
  auto& images = app.world().insert_resource_if_absent<assets::Assets<quor_engine::image::Image>>();
  const auto image = images.add(target);
  const ecs::Entity camera = app.world().spawn_with(camera::Camera{}, render::view::RenderTarget{render::view::ImageTarget{image}});
  app.world().insert(camera, transform::GlobalTransform{transform::Transform::from_translation({0, 0, 2.5f}).affine()});
  app.world().spawn_with(render::light::DirectionalLight{},
                         transform::GlobalTransform{transform::Transform{}.looking_at({-1, -1, -1}, {0, 1, 0}).affine()});
  const auto grid = app.world().resource_mut<assets::Assets<render::mesh::Mesh>>()->add(quad_grid(32));
  track_surface::Surface asphalt{images.add(layer(1)), images.add(layer(2)), images.add(layer(3)), images.add(layer(4)), {}};
  auto& u = asphalt.uniforms;
  u.scales = {1.0f, 1.0f, 1.0f, 0.0f};
  u.controls = {0.0f, 1.0f, 0.8f, 0.0f};
  u.skid_colour = {0.2f, 0.2f, 0.2f, 1.0f};
  u.skid_colour2 = {0.1f, 0.1f, 0.1f, 1.0f};
  u.dry_ground = {0.0f, 0.0f, 1.0f, 0.25f};
  u.sampling = {0.0f, 1.0f, 0.0f, 3.0f};  // both layers asphalt
  u.rgb_filter = {1.0f, 0.0f, 0.0f, 0.0f};
  auto& materials = *app.world().resource_mut<assets::Assets<render::material::StandardMaterial>>();
  const auto material = materials.add(track_surface::surface_material({}, asphalt));
  app.world().spawn_with(render::mesh::Mesh3d{grid}, render::material::MeshMaterial3d{material},
                         transform::GlobalTransform{transform::Transform{}.affine()});
  // The scene with softening off gets neither the resource nor the system, so its material stays
  // as it was added.
  if (softening) {
    app.world().insert_resource(track_surface::Attached{{material}});
    app.add_system(Stage::update, "bench_softening", [frame = 0](ecs::World& world) mutable {
      // The counter lives in the lambda and survives between frames: frame 0 gives 10, frame 19
      // gives 29 and frame 20 gives 10 again, so no two successive frames pass the same speed.
      const float speed = 10.0f + static_cast<float>(frame++ % 20);
      track_surface::apply_softening(*world.resource_mut<assets::Assets<render::material::StandardMaterial>>(),
                                     *world.resource<track_surface::Attached>(), track_surface::softening(4.0f, speed));
    });
  }
  return s;
}

void asphalt_softening_ratio(benchmark::State& state) {
  struct Run {
    const char* name;
    bool softening;
    std::optional<Scene> scene;
    double ms = 0.0;
  };
  Run runs[] = {{"off", false, {}}, {"on", true, {}}};
  // Leaving here when measure reports failure keeps the ratio from being formed from times still
  // at 0.0.
  if (!quor_bench::measure(state, std::span<Run>(runs), [](const Run& run) { return make_scene(run.softening); })) return;
  state.counters["on_per_off"] = runs[1].ms / runs[0].ms;
}
BENCHMARK(asphalt_softening_ratio)->Unit(benchmark::kMillisecond)->Iterations(40);

}  // namespace
