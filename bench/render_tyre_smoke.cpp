/*
 * Measures smoke sprites made by one deterministic generator, first sorted on the CPU and then
 * drawn in whole frames. For the frames, make_scene puts the material kind, shader, texture
 * library, depth image and pending texture in place before smoke::setup runs, then adds a system
 * that hands the stored list to smoke::show on each update. The run with no sprites has the same
 * system and resources, so the ratio of the two frame times reflects the sprites.
 */
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "render_scene.hpp"
#include "quor_app/camera/orbit.hpp"
#include "quor_app/effects/smoke_light.hpp"
#include "quor_app/effects/tyre_smoke.hpp"
#include "quor_app/graphics/mesh_stream.hpp"
#include "quor_base/result.hpp"
#include "quor_engine/render/material.hpp"
#include "quor_engine/render/resources/shader.hpp"
#include "quor_engine/render/view.hpp"
#include "quor_engine/scene/camera.hpp"
#include "quor_engine/scene/transform.hpp"
#include "quor_fixtures/render/dds_writer.hpp"

// Tyre smoke: the far-to-near sort of 10,000 sprites on the CPU, and on the device the tests use
// (lavapipe in CI) a frame drawing 1,000 lit smoke sprites against a frame without any, as a
// ratio from one run.
namespace {

using namespace quor_engine;
namespace ts = quor_tools::tyre_smoke;
namespace smoke = quor_app::tyre_smoke;

// `count` sprites spread over a 40 x 25 grid, a little apart in height, as the smoke's list is.
std::vector<ts::Sprite> sprites(int count) {
  std::vector<ts::Sprite> out;
  for (int i = 0; i < count; ++i) {
    ts::Sprite s;
    // Sprite 83 is column 3 of row 2, so it sits at x = -8.5, height 1.1 and z = -1. The row count
    // follows `count`: 1,000 sprites make 25 rows and 10,000 make 250.
    s.position = {static_cast<float>(i % 40) * 0.5f - 10.0f, 0.5f + static_cast<float>(i % 7) * 0.1f,
                  -static_cast<float>(i / 40) * 0.5f};
    // At 1.2 across and 0.5 apart, neighbouring sprites overlap, so the same pixels are covered
    // several times.
    s.half_width = s.half_height = 0.6f;
    s.rotation = static_cast<float>(i) * 0.1f;
    s.colour = {0.8f, 0.8f, 0.8f, 0.5f};
    out.push_back(s);
  }
  return out;
}

void sort_far_to_near(benchmark::State& state) {
  // The loop leaves this list unchanged, so each iteration starts from the same order; its rows
  // run from near to far, the reverse of what is asked for.
  const auto list = sprites(10'000);
  for (auto _ : state) {
    auto order = smoke::far_to_near(list, {0.0f, 2.0f, 10.0f});
    benchmark::DoNotOptimize(order.data());
    benchmark::ClobberMemory();
  }
  state.counters["ns_per_sprite"] = benchmark::Counter(static_cast<double>(state.iterations()) * 10'000.0,
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(sort_far_to_near)->Unit(benchmark::kMicrosecond);

struct Shown {
  std::vector<ts::Sprite> sprites;
};

std::expected<quor_bench::Scene, std::string> make_scene(int count) {
  QUOR_TRY(quor_bench::Scene s, quor_bench::start_renderer([](App& app) {
    auto& kinds = app.world().insert_resource_if_absent<render::material::Kinds>();
    quor_base::must(kinds.add(smoke::smoke_light::extension()));
  }));
  App& app = *s.app;
  // The shader goes into the render app's own world, not the main one that holds the resources
  // below.
  render::app::render_app(app)->world().resource_mut<render::shader::Shaders>()->insert(
      smoke::smoke_light::fragment_shader,
      {std::string(smoke::smoke_light::shader_label), render::shader::Stage::fragment, smoke::smoke_light::fragment_text()});
  quor_app::mesh_stream::install(app);
  auto library = std::make_shared<ts::Library>();
  // The pending file below carries this same name; rename them together.
  library->textures = {"SM33.tga"};
  library->atlas_layouts = {{1, 1}};
  app.world().insert_resource(smoke::TyreSmoke(library));
  auto& images = app.world().insert_resource_if_absent<assets::Assets<image::Image>>();
  image::Image placeholder;
  placeholder.format = image::TextureFormat::Rgba8Unorm;
  placeholder.data.assign(4, 0);
  app.world().insert_resource(smoke::SmokeDepth{images.add(std::move(placeholder))});
  std::vector<std::uint8_t> texels;
  // Sixteen texels of four bytes, 64 in all, to match the 4 x 4 size given with the file.
  for (int i = 0; i < 16; ++i) texels.insert(texels.end(), {200, 200, 200, 160});
  app.world().insert_resource(smoke::Pending{{{"SM33.tga", quor_fixtures::dds::file({.four_cc = std::nullopt}, texels), 4, 4}}});
  smoke::setup(app.world());
  app.world().insert_resource(Shown{sprites(count)});
  // The list is submitted again on each update, once transforms have been propagated, and an empty
  // list takes the same path.
  app.add_system(Stage::post_update, "bench::show_smoke", [](ecs::World& w) -> SystemResult {
    smoke::show(w, w.resource<Shown>()->sprites);
    return {};
  }).after(labels::transform_propagation);

  image::Image target;
  target.width = target.height = 128;
  target.render_target = true;
  const auto image = images.add(target);
  const auto camera = app.world().spawn_with(camera::Camera{}, render::view::RenderTarget{render::view::ImageTarget{image}},
                                             quor_app::ViewerCamera{});
  const auto eye = transform::Transform::from_translation({0, 4, 12}).looking_at({0, 0.5f, -5}, {0, 1, 0});
  app.world().insert(camera, eye);
  app.world().insert(camera, transform::GlobalTransform{eye.affine()});
  return s;
}

void tyre_smoke_frames(benchmark::State& state) {
  struct Run {
    const char* name;
    int count;
    std::optional<quor_bench::Scene> scene;
    double ms = 0.0;
  };
  Run runs[] = {{"none", 0, {}}, {"sprites_1000", 1'000, {}}};
  if (!quor_bench::measure(state, std::span<Run>(runs), [](const Run& run) { return make_scene(run.count); })) return;
  state.counters["sprites_1000_per_none"] = runs[1].ms / runs[0].ms;
}
BENCHMARK(tyre_smoke_frames)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
