/*
 * Times static batching in three ways over the same field of 10,000 draws. Two benchmarks work on
 * a bare world with just the mesh and material stores and need no device: one times the merge, the
 * other times repeated refreshes and fails if they touch a mesh. The third renders the field with
 * and without batching through the shared measuring helper and reports the ratio. Wherever a merge
 * runs, the world's commands are applied straight after it, before a refresh or a frame.
 */
#include <chrono>
#include <string>
#include <vector>

#include "render_scene.hpp"
#include "quor_app/scene/static_batch/static_batch.hpp"
#include "quor_app/scene/track_surface.hpp"
#include "quor_base/result.hpp"
#include "quor_engine/ecs/name.hpp"
#include "quor_engine/ecs/world.hpp"
#include "quor_engine/render/lighting/light.hpp"
#include "quor_engine/render/material.hpp"
#include "quor_engine/render/resources/mesh.hpp"
#include "quor_engine/render/view.hpp"
#include "quor_engine/scene/camera.hpp"
#include "quor_engine/scene/transform.hpp"

// Static batching of a track's draws: the merge of 10,000 draws in ms, a refresh of their
// batches while no prop changes (and that it writes no mesh), and on the device the tests use
// (lavapipe in CI) a frame of the 10,000 draws batched against the same frame unbatched, as a
// ratio from one run.
namespace {

using namespace quor_engine;
namespace mesh = render::mesh;
namespace material = render::material;
namespace static_batch = quor_app::static_batch;

constexpr int draws = 10'000;

// 10,000 cubes 2 m apart in a 100 x 100 field, one in a hundred the intact copy of a prop, in
// four materials.
void spawn_field(ecs::World& world) {
  // Both stores must already be resources of the world, since they are dereferenced unchecked; the
  // bare worlds below insert them first.
  auto& meshes = *world.resource_mut<assets::Assets<mesh::Mesh>>();
  auto& materials = *world.resource_mut<assets::Assets<material::StandardMaterial>>();
  std::vector<assets::Handle<material::StandardMaterial>> kinds;
  for (int k = 0; k < 4; ++k) {
    material::StandardMaterial m;
    m.base_colour = {0.2f + 0.2f * static_cast<float>(k), 0.5f, 0.3f, 1.0f};
    kinds.push_back(materials.add(m));
  }
  const auto cube = meshes.add(mesh::cube());
  // Draw i sits at column i % 100 and row i / 100. Draw 150 is at x = -100 + 2 * 50 = 0, z = -100
  // + 2 * 1 = -98, and is a prop, as 150 % 100 is 50. The 100 props thus form one line along x =
  // 0, and they share material 2, because 50 plus a multiple of 100 leaves 2 when divided by 4.
  for (int i = 0; i < draws; ++i) {
    const auto t = transform::Transform::from_translation(
        {-100.0f + 2.0f * static_cast<float>(i % 100), 0.5f, -100.0f + 2.0f * static_cast<float>(i / 100)});
    const std::string name = i % 100 == 50 ? "dynamic/intact/" + std::to_string(i) + "/cube/body" : "draw";
    world.spawn_with(ecs::Name{name}, mesh::Mesh3d{cube}, material::MeshMaterial3d{kinds[static_cast<std::size_t>(i % 4)]}, t,
                     render::view::Visibility::inherited, quor_app::track_surface::SourcePart{"objects/cube"});
  }
}

void merge_10000(benchmark::State& state) {
  double ms = 0.0;
  for (auto _ : state) {
    state.PauseTiming();
    // Each iteration needs a fresh world because a merge changes the one it is given. Building it
    // is kept out of the benchmark's time.
    ecs::World world;
    world.insert_resource(assets::Assets<mesh::Mesh>{});
    world.insert_resource(assets::Assets<material::StandardMaterial>{});
    spawn_field(world);
    state.ResumeTiming();
    // A second clock covers just the merge and its commands. The world is destroyed at the end of
    // the loop body, with the benchmark's own timer running, so that teardown counts there but not
    // in merge_ms.
    const auto start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(static_batch::merge(world, static_batch::Kind::standard));
    world.apply_commands();
    ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  }
  state.counters["merge_ms"] = ms / static_cast<double>(state.iterations());
}
BENCHMARK(merge_10000)->Unit(benchmark::kMillisecond)->Iterations(3);

void idle_refresh(benchmark::State& state) {
  ecs::World world;
  world.insert_resource(assets::Assets<mesh::Mesh>{});
  world.insert_resource(assets::Assets<material::StandardMaterial>{});
  spawn_field(world);
  (void)static_batch::merge(world, static_batch::Kind::standard);
  world.apply_commands();
  // One refresh runs before the loop and the mesh events so far are then taken out, so that the
  // meshes added by the set-up and whatever the first refresh writes are not counted against the
  // idle ones.
  bool warned = false;
  (void)static_batch::refresh(world, warned);
  (void)world.resource_mut<assets::Assets<mesh::Mesh>>()->take_events();
  for (auto _ : state) benchmark::DoNotOptimize(static_batch::refresh(world, warned));
  // An idle refresh rewrites no index list: the mesh store has no event.
  const auto events = world.resource_mut<assets::Assets<mesh::Mesh>>()->take_events();
  // The count covers all iterations together, so a single write in any of them fails the
  // benchmark.
  state.counters["mesh_writes"] = static_cast<double>(events.size());
  if (!events.empty()) state.SkipWithError("an idle refresh wrote a mesh");
}
BENCHMARK(idle_refresh)->Unit(benchmark::kMicrosecond);

std::expected<quor_bench::Scene, std::string> make_scene(bool batched) {
  QUOR_TRY(quor_bench::Scene s, quor_bench::start_renderer());
  App& app = *s.app;
  image::Image target;
  target.width = target.height = 256;
  target.render_target = true;
  const auto image = app.world().insert_resource_if_absent<assets::Assets<image::Image>>().add(target);
  const auto camera = app.world().spawn_with(camera::Camera{}, render::view::RenderTarget{render::view::ImageTarget{image}});
  const auto eye = transform::Transform::from_translation({0, 80, 120}).looking_at({0, 0, 0}, {0, 1, 0});
  app.world().insert(camera, eye);
  app.world().spawn_with(render::light::DirectionalLight{},
                         transform::Transform{}.looking_at({-0.4f, -1.0f, -0.3f}, {0, 1, 0}));
  spawn_field(app.world());
  // The batched frame pays for its upkeep as well: the refresh runs in every frame, ahead of
  // visibility propagation, so that propagation sees what the refresh changed. The flag lives in
  // the lambda and so keeps its value from frame to frame.
  if (batched) {
    (void)static_batch::merge(app.world(), static_batch::Kind::standard);
    app.world().apply_commands();
    app.add_system(Stage::post_update, std::string(static_batch::refresh_label),
                   [warned = false](ecs::World& w) mutable { return static_batch::refresh(w, warned); })
        .before(render::view::labels::visibility_propagate);
  }
  return s;
}

void static_batch_frames(benchmark::State& state) {
  struct Run {
    const char* name;
    bool batched;
    std::optional<quor_bench::Scene> scene;
    double ms = 0.0;
  };
  Run runs[] = {{"unbatched", false, {}}, {"batched", true, {}}};
  if (!quor_bench::measure(state, std::span<Run>(runs), [](const Run& run) { return make_scene(run.batched); })) return;
  // A value below 1 means that the batched frame, refresh included, is the cheaper one.
  state.counters["batched_per_unbatched"] = runs[1].ms / runs[0].ms;
}
BENCHMARK(static_batch_frames)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
