#include <optional>
#include <string>

#include "render_scene.hpp"
#include "quor_app/camera/orbit.hpp"
#include "quor_app/graphics/render_scale.hpp"
#include "quor_base/result.hpp"
#include "quor_engine/platform/window.hpp"
#include "quor_engine/render/lighting/light.hpp"
#include "quor_engine/render/material.hpp"
#include "quor_engine/render/resources/mesh.hpp"
#include "quor_engine/render/view.hpp"
#include "quor_engine/scene/camera.hpp"
#include "quor_engine/scene/transform.hpp"
#include "quor_engine/ui/plugin.hpp"
#include "quor_engine/ui/render/render.hpp"

// The render scale on the device the tests use, as a ratio from one run: a 640x480 screen of lit
// cubes drawn at its 480 rows, against the same drawn at 240 rows into a 320x240 image that the
// display camera stretches over the screen with the UI. The controller's step down assumes that
// a frame's cost follows its pixel count; this says how far that holds on a software device.
namespace {

using namespace quor_engine;

using quor_bench::Scene;

std::expected<Scene, std::string> make_scene(std::uint32_t rows) {
  QUOR_TRY(Scene s, quor_bench::start_renderer([](App& app) {
    app.add_plugin(ui::plugin());
    app.add_plugin(ui::render::plugin());
  }));
  App& app = *s.app;
  ecs::World& world = app.world();

  // The screen: an image in place of the window, which the render scale sizes itself by.
  window::Window screen_window;
  screen_window.settings.width = 640;
  screen_window.settings.height = 480;
  world.spawn_with(screen_window, window::PrimaryWindow{});
  image::Image screen;
  screen.width = 640;
  screen.height = 480;
  screen.render_target = true;
  const auto screen_image = world.insert_resource_if_absent<assets::Assets<image::Image>>().add(screen);

  const ecs::Entity camera = world.spawn_with(camera::Camera{}, quor_app::ViewerCamera{});
  world.insert(camera, transform::GlobalTransform{transform::Transform::from_translation({0, 0, 30}).affine()});
  world.spawn_with(render::light::DirectionalLight{},
                   transform::GlobalTransform{transform::Transform{}.looking_at({-1, -1, -1}, {0, 1, 0}).affine()});
  const auto cube = world.resource_mut<assets::Assets<render::mesh::Mesh>>()->add(render::mesh::cube());
  const auto material = world.resource_mut<assets::Assets<render::material::StandardMaterial>>()->add({});
  // Overlapping cubes over the whole view, so that the cost is in the pixels.
  for (int i = 0; i < 400; ++i) {
    const float x = static_cast<float>(i % 20) - 9.5f;
    const float y = static_cast<float>(i / 20) - 9.5f;
    world.spawn_with(render::mesh::Mesh3d{cube}, render::material::MeshMaterial3d{material},
                     transform::GlobalTransform{transform::Transform{{x * 1.2f, y * 0.9f, 0}, {}, {1.4f, 1.4f, 1.4f}}.affine()});
  }

  quor_app::render_scale::RenderScale scale;
  scale.height = quor_app::render_scale::RenderHeight{quor_app::render_scale::RenderHeight::Kind::lines, rows};
  world.insert_resource(std::move(scale));
  quor_app::render_scale::apply(world);
  const auto& applied = *world.resource<quor_app::render_scale::RenderScale>();
  // What the window would show goes to the screen image: the display camera's when upscaled, the
  // viewer's own when native.
  const ecs::Entity shown = applied.display_camera.value_or(camera);
  world.insert(shown, render::view::RenderTarget{render::view::ImageTarget{screen_image}});
  return s;
}

void render_scale_ratio(benchmark::State& state) {
  struct Run {
    const char* name;
    std::uint32_t rows;
    std::optional<Scene> scene;
    double ms = 0.0;
  };
  Run runs[] = {{"480_rows", 480, {}}, {"240_rows", 240, {}}};
  if (!quor_bench::measure(state, std::span<Run>(runs), [](const Run& run) { return make_scene(run.rows); })) return;
  state.counters["240_per_480"] = runs[1].ms / runs[0].ms;
}
BENCHMARK(render_scale_ratio)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace
