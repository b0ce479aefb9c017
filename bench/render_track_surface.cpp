/*
 * Compares the frame cost of two materials on the same geometry. Each scene gets the same grid,
 * camera, sun and 64x64 target, and the material kind and shader are registered in both, so the
 * material on the grid is the one thing that differs. The shared measuring helper builds and warms
 * both scenes, then times them in turn, and the ratio is taken from the two means.
 */
#include <optional>
#include <string>

#include "render_scene.hpp"
#include "quor_app/scene/track_surface.hpp"
#include "quor_base/result.hpp"
#include "quor_engine/render/lighting/light.hpp"
#include "quor_engine/render/material.hpp"
#include "quor_engine/render/resources/mesh.hpp"
#include "quor_engine/render/resources/shader.hpp"
#include "quor_engine/render/view.hpp"
#include "quor_engine/scene/camera.hpp"
#include "quor_engine/scene/transform.hpp"

// The track surface material against the standard one on the device the tests use (lavapipe in
// CI), as a ratio from one run: one grid of 32x32 quads covering a 64x64 view under a sun, drawn
// with each material.
namespace {

using namespace quor_engine;
namespace track_surface = quor_app::track_surface;

using quor_bench::Scene;

// Builds a square from -1 to 1 in the z = 0 plane, facing +z, with n quads a side; n must be above
// 0, as it is a divisor. Vertices are shared between quads, so there are (n + 1) * (n + 1) of
// them: 1089 for n = 32, with 32 * 32 * 6 = 6144 indices.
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
      // The first set advances by 1 every four quads, reaching 8 at n = 32, while the second runs
      // from 0 to 1 once over the whole grid.
      uv.push_back({fx * 0.25f, fy * 0.25f});
      uv1.push_back({fx / static_cast<float>(n), fy / static_cast<float>(n)});
      colours.push_back({fx / static_cast<float>(n), 0.3f, 0.0f, fy / static_cast<float>(n)});
    }
  }
  // Vertices are stored row by row, n + 1 to a row. For n = 32 the first quad gives 0, 1, 34 and
  // 0, 34, 33, both counter-clockwise seen from +z, where the camera is.
  const auto at = [n](int x, int y) { return static_cast<std::uint32_t>(y * (n + 1) + x); };
  for (int y = 0; y < n; ++y) {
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

// Makes a 16x16 image whose content depends on the seed alone, so runs are repeatable. As 37 is
// odd, the 256 texels take each red value once; for seed 1, texel 10 gives (370 + 71) % 256 = 185
// in red and 70 in green.
quor_engine::image::Image layer(std::uint8_t seed) {
  quor_engine::image::Image image;
  image.width = image.height = 16;
  image.format = quor_engine::image::TextureFormat::Rgba8UnormSrgb;
  image.sampler = track_surface::sampler(true);
  for (int i = 0; i < 16 * 16; ++i) {
    const auto v = static_cast<std::uint8_t>((i * 37 + seed * 71) % 256);
    image.data.insert(image.data.end(), {v, static_cast<std::uint8_t>(255 - v), seed, 200});
  }
  return image;
}

std::expected<Scene, std::string> make_scene(bool surface) {
  QUOR_TRY(Scene s, quor_bench::start_renderer([](App& app) {
    // The kind is registered in the set-up callback because that runs before the renderer's first
    // update.
    quor_base::must(track_surface::register_kind(app.world().insert_resource_if_absent<render::material::Kinds>()));
  }));
  App& app = *s.app;
  // Shaders live in the render app's own world, not the main one, and that world is reached here
  // once the renderer has started.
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
  render::material::StandardMaterial standard;
  if (surface) {
    // Four different seeds give four images with different content. The uniforms are filled
    // through a reference into the definition, so they must be complete before surface_material
    // takes it below.
    track_surface::Surface definition{images.add(layer(1)), images.add(layer(2)), images.add(layer(3)), images.add(layer(4)), {}};
    auto& u = definition.uniforms;
    u.scales = {1.0f, 1.0f, 1.0f, 0.0f};
    u.controls = {0.0f, 1.0f, 0.8f, 0.0f};
    u.skid_colour = {0.2f, 0.2f, 0.2f, 1.0f};
    u.skid_colour2 = {0.1f, 0.1f, 0.1f, 1.0f};
    u.dry_ground = {2.0f, 0.0f, 1.0f, 0.25f};
    u.sampling = {0.0f, 1.0f, 0.5f, 3.0f};
    u.rgb_filter = {1.0f, 2.0f, 0.0f, 0.0f};
    u.phong = {16.0f, 0.1f, 1.0f, 2.0f};
    track_surface::set_highlight(u, {true, {1.0f, 0.95f, 0.9f}, {1.0f, 1.0f, 1.0f}});
    standard = track_surface::surface_material(standard, definition);
  }
  const auto material = app.world().resource_mut<assets::Assets<render::material::StandardMaterial>>()->add(standard);
  app.world().spawn_with(render::mesh::Mesh3d{grid}, render::material::MeshMaterial3d{material},
                         transform::GlobalTransform{transform::Transform{}.affine()});
  return s;
}

void track_surface_ratio(benchmark::State& state) {
  struct Run {
    const char* name;
    bool surface;
    std::optional<Scene> scene;
    double ms = 0.0;
  };
  Run runs[] = {{"standard", false, {}}, {"surface", true, {}}};
  if (!quor_bench::measure(state, std::span<Run>(runs), [](const Run& run) { return make_scene(run.surface); })) return;
  // The standard material is the divisor, so 2 would mean that the surface frame takes twice as
  // long.
  state.counters["surface_per_standard"] = runs[1].ms / runs[0].ms;
}
BENCHMARK(track_surface_ratio)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace
