/*
 * Compares frames of two scenes with equal numbers of props, one cycling through five material
 * families and one using a single family. make_scene converts the engine's cube into an osd mesh
 * record, derives a mesh and a material per family from it, and places the props in a grid that
 * refers to those shared assets. fe3d_props has quor_bench::measure build and time both scenes,
 * then reports the time ratio and each render app's pipeline total.
 */
#include <string>
#include <vector>

#include "render_scene.hpp"
#include "quor_app/osd/front_end_art/fe3d.hpp"
#include "quor_app/osd/front_end_art/lights.hpp"
#include "quor_base/result.hpp"
#include "quor_engine/ecs/world.hpp"
#include "quor_engine/render/material.hpp"
#include "quor_engine/render/resources/mesh.hpp"
#include "quor_engine/render/resources/pipeline.hpp"
#include "quor_engine/render/view.hpp"
#include "quor_engine/scene/camera.hpp"
#include "quor_engine/scene/transform.hpp"

// Front-end props on the device the tests use (lavapipe in CI): a frame of 500 small boxes of
// the five material families mixed against 500 of one family, as a ratio from one run. The
// family is a value of the material's block, so both draw under one pipeline.
namespace {

using namespace quor_engine;
namespace fe3d = quor_app::fe3d;
namespace mesh = render::mesh;

// Divides evenly by both 5 and 25, which gives 100 props to each family in the mixed scene and 20
// full rows in the grid.
constexpr int props = 500;

// Writes one four-byte texel per layer and leaves width and height at the Image defaults. Six
// layers are taken to mean a cube map, giving 24 bytes of data.
image::Image flat(image::TextureFormat format, std::uint32_t layers) {
  image::Image out;
  out.format = format;
  out.layers = layers;
  if (layers == 6) out.dimension = image::Dimension::cube;
  for (std::uint32_t i = 0; i < layers; ++i) out.data.insert(out.data.end(), {180, 150, 120, 200});
  return out;
}

std::expected<quor_bench::Scene, std::string> make_scene(bool mixed) {
  QUOR_TRY(quor_bench::Scene s, quor_bench::start_renderer([](App& app) { quor_base::must(fe3d::plugin(app)); }));
  App& app = *s.app;
  auto& images = app.world().insert_resource_if_absent<assets::Assets<image::Image>>();
  image::Image target;
  target.width = target.height = 256;
  target.render_target = true;
  const auto image = images.add(target);
  // The third image alone is Rgba8Unorm, so its bytes are read without sRGB decoding: 180 reads as
  // about 0.71 there and as about 0.46 in the others.
  const fe3d::Images bound{images.add(flat(image::TextureFormat::Rgba8UnormSrgb, 6)),
                           images.add(flat(image::TextureFormat::Rgba8UnormSrgb, 1)),
                           images.add(flat(image::TextureFormat::Rgba8Unorm, 1)),
                           images.add(flat(image::TextureFormat::Rgba8UnormSrgb, 1))};
  const auto camera = app.world().spawn_with(camera::Camera{}, render::view::RenderTarget{render::view::ImageTarget{image}});
  app.world().insert(camera, transform::Transform::from_translation({0, 0, 30}).looking_at({0, 0, 0}, {0, 1, 0}));

  quor_formats::osd::MeshLists lists;
  const mesh::Mesh cube = mesh::cube();
  for (const auto& p : cube.positions()) lists.positions.push_back({p.x, p.y, p.z});
  // Normals and uvs are sized from the positions, so all three lists stay parallel; the same
  // normal and uv serve every vertex.
  lists.normals.assign(lists.positions.size(), {0, 0, 1});
  lists.uvs.assign(lists.positions.size(), {0, 0});
  // std::get throws unless the cube holds its indices as 16-bit values, the width the record's
  // list is filled with here.
  lists.indices = std::get<std::vector<std::uint16_t>>(cube.indices);
  const quor_formats::osd::Mesh record = quor_formats::osd::Mesh::copy_of(lists);
  const quor_formats::osd::Bounds box{-0.5f, -0.5f, -0.5f, 0.5f, 0.5f, 0.5f};

  auto& meshes = *app.world().resource_mut<assets::Assets<mesh::Mesh>>();
  auto& materials = *app.world().resource_mut<assets::Assets<render::material::StandardMaterial>>();
  fe3d::Lights lights;
  lights.ambient = {60, 60, 60};
  const fe3d::Constants k = lights.constants(std::nullopt, 0.0f);
  std::vector<assets::Handle<mesh::Mesh>> shapes;
  std::vector<assets::Handle<render::material::StandardMaterial>> kinds;
  // Both scenes create all five meshes and materials, so they differ in what the props refer to
  // and not in what is loaded. The two vectors grow together, which lets one family number index
  // both.
  for (std::uint32_t family = 0; family < 5; ++family) {
    shapes.push_back(meshes.add(fe3d::mesh(record, box, family)));
    fe3d::Values v;
    v.a[1] = static_cast<float>(family);
    kinds.push_back(materials.add(fe3d::material(v, k, bound)));
  }
  for (int i = 0; i < props; ++i) {
    // In the mixed scene neighbours differ in family: prop 7 takes family 2 and prop 8 family 3.
    // The other scene uses family 1 throughout.
    const std::size_t family = mixed ? static_cast<std::size_t>(i % 5) : 1;
    // Columns run from x = -12 to 12 and rows from y = -10 to 9, one unit apart; prop 499 lands at
    // (12, 9).
    const auto t = transform::Transform::from_translation(
        {-12.0f + static_cast<float>(i % 25), -10.0f + static_cast<float>(i / 25), 0.0f});
    app.world().spawn_with(mesh::Mesh3d{shapes[family]}, render::material::MeshMaterial3d{kinds[family]}, t,
                           render::view::Visibility::inherited);
  }
  return s;
}

void fe3d_props(benchmark::State& state) {
  struct Run {
    const char* name;
    bool mixed;
    std::optional<quor_bench::Scene> scene;
    double ms = 0.0;
  };
  Run runs[] = {{"one_family", false, {}}, {"mixed_families", true, {}}};
  if (!quor_bench::measure(state, std::span<Run>(runs), [](const Run& run) { return make_scene(run.mixed); })) return;
  state.counters["mixed_per_one"] = runs[1].ms / runs[0].ms;
  // The scenes are still held by their runs after measuring, so each cache can be read here.
  // Matching totals bear out that mixing families adds no pipelines; a missing cache counts as 0.
  for (const Run& run : runs) {
    const auto* cache = render::app::render_app(*run.scene->app)->world().resource<render::pipeline::Cache>();
    state.counters[std::string("pipelines_") + run.name] = cache != nullptr ? static_cast<double>(cache->total()) : 0.0;
  }
}
BENCHMARK(fe3d_props)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
