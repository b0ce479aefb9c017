/*
 * Builds one scene twice, without and with wheel hulls, and reports the ratio of their frame
 * times. make_scene registers the hull material kind in the start callback and the shader in the
 * render app, then sets up an offscreen target, a camera, a backdrop and the requested number of
 * hulls. wheel_hull_frames divides the two times once quor_bench::measure has reported success; a
 * failure leaves the counter unset.
 */
#include <string>

#include "render_scene.hpp"
#include "quor_app/graphics/wheel_exposure.hpp"
#include "quor_base/result.hpp"
#include "quor_engine/render/material.hpp"
#include "quor_engine/render/resources/mesh.hpp"
#include "quor_engine/render/resources/shader.hpp"
#include "quor_engine/render/view.hpp"
#include "quor_engine/scene/camera.hpp"
#include "quor_engine/scene/transform.hpp"

// The wheel blur on the device the tests use (lavapipe in CI): a frame with four blur hulls,
// each sweeping a full turn over a lit backdrop, against the same frame without them, as a
// ratio from one run.
namespace {

using namespace quor_engine;
namespace mesh = render::mesh;
namespace material = render::material;
namespace we = quor_app::wheel_exposure;

std::expected<quor_bench::Scene, std::string> make_scene(int hulls) {
  QUOR_TRY(quor_bench::Scene s, quor_bench::start_renderer([](App& app) {
    quor_base::must(app.world().insert_resource_if_absent<material::Kinds>().add(we::extension()));
  }));
  App& app = *s.app;
  render::app::render_app(app)->world().resource_mut<render::shader::Shaders>()->insert(
      we::fragment_shader, {std::string(we::shader_label), render::shader::Stage::fragment, we::fragment_text()});
  image::Image target;
  target.width = 640;
  target.height = 360;
  target.render_target = true;
  const auto image = app.world().insert_resource_if_absent<assets::Assets<image::Image>>().add(target);
  // The mask shows layers 0 and 1. The hulls are spawned on we::hull_layer alone, so that layer's
  // bit has to be in this mask for the camera to see them.
  const auto camera = app.world().spawn_with(camera::Camera{}, render::view::RenderTarget{render::view::ImageTarget{image}},
                                             render::view::RenderLayers{0b11});
  const auto eye = transform::Transform::from_translation({0, 0, 4}).looking_at({0, 0, 0}, {0, 1, 0});
  app.world().insert(camera, eye);
  app.world().insert(camera, transform::GlobalTransform{eye.affine()});

  auto& materials = *app.world().resource_mut<assets::Assets<material::StandardMaterial>>();
  auto& meshes = *app.world().resource_mut<assets::Assets<mesh::Mesh>>();
  material::StandardMaterial backdrop;
  backdrop.base_colour = {0.6f, 0.3f, 0.2f, 1};
  // One unit behind the origin, 5 from the camera, while the hulls at z = 0.5 are 3.5 away in
  // depth and so stand in front.
  const auto plate = transform::Transform::from_translation({0, 0, -1});
  app.world().spawn_with(mesh::Mesh3d{meshes.add(mesh::quad(6, 4))}, material::MeshMaterial3d{materials.add(backdrop)}, plate,
                         transform::GlobalTransform{plate.affine()});
  for (int i = 0; i < hulls; ++i) {
    // Four wheels side on, as a car passing across the view shows them.
    math::Affine at;
    // Local y points along +z towards the camera's side and local z points down. The third column
    // is the cross product of the first two, which keeps this a rotation that a quaternion can
    // express.
    at.columns = {math::Vec3{1, 0, 0}, math::Vec3{0, 0, 1}, math::Vec3{0, -1, 0}};
    // Hull 0 lands at (-0.8, -0.6) and hull 3 at (0.8, 0.6), a 2 x 2 block about the view's
    // centre.
    at.translation = {static_cast<float>(i % 2) * 1.6f - 0.8f, static_cast<float>(i / 2) * 1.2f - 0.6f, 0.5f};
    auto hull = we::hull_material(math::Mat4::from_affine(at));
    hull.extension->uniforms[we::binding::controls] = we::controls_bytes({false, 6.2831855f});
    transform::Transform placed;
    placed.translation = at.translation;
    // Built from the same columns as the GlobalTransform below, so that both describe one pose.
    placed.rotation = math::Quat::from_basis(at.columns[0], at.columns[1], at.columns[2]);
    app.world().spawn_with(mesh::Mesh3d{meshes.add(we::cylinder(0.32f, 0.11f))}, material::MeshMaterial3d{materials.add(hull)},
                           placed, transform::GlobalTransform{at}, render::view::RenderLayers{1u << we::hull_layer});
  }
  return s;
}

void wheel_hull_frames(benchmark::State& state) {
  struct Run {
    const char* name;
    int hulls;
    std::optional<quor_bench::Scene> scene;
    double ms = 0.0;
  };
  Run runs[] = {{"none", 0, {}}, {"hulls_4", 4, {}}};
  if (!quor_bench::measure(state, std::span<Run>(runs), [](const Run& run) { return make_scene(run.hulls); })) return;
  state.counters["hulls_4_per_none"] = runs[1].ms / runs[0].ms;
}
BENCHMARK(wheel_hull_frames)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
