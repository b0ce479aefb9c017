/*
 * Times the turning of sheets twice, on the CPU alone and within whole rendered frames. The CPU
 * half places a mesh once, then rewrites it repeatedly for a fixed eye, with no renderer. The
 * frame half passes make_scene to quor_bench::measure and then divides the ms of its two runs.
 * Both scenes install the same systems, camera and target, which leaves the sheets as the
 * difference.
 */
#include <cmath>
#include <string>
#include <vector>

#include "render_scene.hpp"
#include "quor_app/camera/orbit.hpp"
#include "quor_app/graphics/mesh_stream.hpp"
#include "quor_app/scene/trees/source_trees.hpp"
#include "quor_base/result.hpp"
#include "quor_engine/render/material.hpp"
#include "quor_engine/render/resources/mesh.hpp"
#include "quor_engine/render/view.hpp"
#include "quor_engine/scene/camera.hpp"
#include "quor_engine/scene/transform.hpp"

// The tree sheets turned towards the camera every frame: the CPU rewrite in ns per sheet vertex
// over 10,000 vertices, and on the device the tests use (lavapipe in CI) a frame of 1,000 turning
// sheets against a frame without any, as a ratio from one run.
namespace {

using namespace quor_engine;
namespace mesh = render::mesh;
namespace trees = quor_app::source_trees;
using math::Vec3;

// `quads` upright sheets about (0, 7, 0), each four corners sharing the centre.
mesh::Mesh sheets(int quads) {
  std::vector<Vec3> positions, normals;
  std::vector<std::array<float, 2>> uv0, uv1;
  std::vector<std::uint32_t> indices;
  for (int q = 0; q < quads; ++q) {
    // Taken before this quad's corners are pushed, so it is the index of its first vertex: quad 2
    // starts at 8 and gets 8, 9, 10, 8, 10, 11.
    const auto base = static_cast<std::uint32_t>(positions.size());
    const std::array<std::array<float, 2>, 4> corners{{{-3, -7}, {3, -7}, {3, 7}, {-3, 7}}};
    for (const auto& c : corners) {
      // The four positions coincide, so the quad has no area as stored and its shape lives in uv1.
      // With the centre at 7 and offsets of 7, the lower edge stands at height 0.
      positions.push_back({0, 7, 0});
      normals.push_back({0, 0, 1});
      uv0.push_back({c[0] > 0 ? 1.0f : 0.0f, c[1] > 0 ? 0.0f : 1.0f});
      uv1.push_back(c);
    }
    for (const std::uint32_t i : {0u, 1u, 2u, 0u, 2u, 3u}) indices.push_back(base + i);
  }
  mesh::Mesh m;
  m.set_f32x3(mesh::attribute::position, positions);
  m.set_f32x3(mesh::attribute::normal, normals);
  m.set_f32x2(mesh::attribute::uv0, uv0);
  m.set_f32x2(mesh::attribute::uv1, uv1);
  m.indices = std::move(indices);
  return m;
}

constexpr quor_app::Matrix4 upright{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

void present_per_vertex(benchmark::State& state) {
  // 2,500 quads of four corners make the 10,000 vertices that the counter below divides by; change
  // both together.
  const auto source = *trees::FacingSource::from_mesh("trees/sheet/bench", sheets(2'500));
  const trees::Facing facing = trees::FacingSource::placed(source, upright);
  std::vector<std::uint8_t> out;
  out.reserve(facing.bytes.size());
  const trees::Eye eye{{10, 4, 20}};
  for (auto _ : state) {
    // Clearing keeps the capacity reserved above, so an output of up to that size is written
    // without growing the vector.
    out.clear();
    trees::turned(facing, eye, true, out);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  // The rate is vertices per second and the inversion makes it seconds per vertex: 1,000
  // iterations in 0.05 s are 200 million a second, or 5e-9, which is 5 ns.
  state.counters["ns_per_vertex"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * 10'000.0, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(present_per_vertex)->Unit(benchmark::kMicrosecond);

std::expected<quor_bench::Scene, std::string> make_scene(int count) {
  QUOR_TRY(quor_bench::Scene s, quor_bench::start_renderer());
  App& app = *s.app;
  quor_app::mesh_stream::install(app);
  trees::install(app);
  image::Image target;
  target.width = target.height = 128;
  target.render_target = true;
  const auto image = app.world().insert_resource_if_absent<assets::Assets<image::Image>>().add(target);
  const auto camera = app.world().spawn_with(camera::Camera{}, render::view::RenderTarget{render::view::ImageTarget{image}},
                                             quor_app::ViewerCamera{});
  const auto eye = transform::Transform::from_translation({0, 10, 60}).looking_at({0, 7, 0}, {0, 1, 0});
  app.world().insert(camera, eye);
  app.world().insert(camera, transform::GlobalTransform{eye.affine()});
  const auto source = *trees::FacingSource::from_mesh("trees/sheet/bench", sheets(1));
  auto& materials = *app.world().resource_mut<assets::Assets<render::material::StandardMaterial>>();
  render::material::StandardMaterial leaves;
  leaves.unlit = true;
  leaves.base_colour = {0.2f, 0.8f, 0.2f, 1};
  const auto material = materials.add(std::move(leaves));
  for (int i = 0; i < count; ++i) {
    // Forty columns 2 apart, with rows going away from the camera: sheet 83 is column 3 of row 2,
    // at x = -34 and z = -4.
    const float x = static_cast<float>(i % 40) * 2.0f - 40.0f;
    const float z = -static_cast<float>(i / 40) * 2.0f;
    // This matrix, given to the facing source, and the transform below hold the same place; move
    // them together.
    quor_app::Matrix4 at = upright;
    at[12] = x;
    at[14] = z;
    const auto handle = app.world().resource_mut<assets::Assets<mesh::Mesh>>()->add(sheets(1));
    const auto placed = transform::Transform::from_translation({x, 0, z});
    app.world().spawn_with(mesh::Mesh3d{handle}, render::material::MeshMaterial3d{material}, placed,
                           transform::GlobalTransform{placed.affine()}, trees::FacingSource::placed(source, at));
  }
  return s;
}

void tree_sheet_frames(benchmark::State& state) {
  struct Run {
    const char* name;
    int count;
    std::optional<quor_bench::Scene> scene;
    double ms = 0.0;
  };
  Run runs[] = {{"none", 0, {}}, {"sheets_1000", 1'000, {}}};
  if (!quor_bench::measure(state, std::span<Run>(runs), [](const Run& run) { return make_scene(run.count); })) return;
  state.counters["sheets_1000_per_none"] = runs[1].ms / runs[0].ms;
}
BENCHMARK(tree_sheet_frames)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
