/*
 * Copies the main world's directional lights, ambient light and camera exposures into the render
 * world. The lights go into one resource that is emptied at the start of each run, so removed
 * lights do not linger. An exposure goes onto the render entity of its active camera.
 */
#include "quor_engine/render/light.hpp"

#include <cmath>

#include "quor_engine/render/app.hpp"
#include "quor_engine/scene/camera.hpp"
#include "quor_engine/scene/transform.hpp"

namespace quor_engine::render::light {

// Each step of ev100 halves the result: 0 gives 1 / 1.2, about 0.833, and 1 gives about 0.417.
float exposure(float ev100) noexcept { return 1.0f / (1.2f * std::exp2(ev100)); }

namespace {

SystemResult extract_lights(ecs::World& world) {
  const auto* main = world.resource<app::MainWorld>();
  auto* lights = world.resource_mut<ExtractedLights>();
  auto* entities = world.resource_mut<app::RenderEntities>();
  if (main == nullptr || lights == nullptr || entities == nullptr) return resource_missing();
  *lights = ExtractedLights{};
  main->query<const DirectionalLight, const transform::GlobalTransform>().for_each(
      [&](ecs::Entity, const DirectionalLight& l, const transform::GlobalTransform& g) {
        // Lights beyond the limit are dropped in query order, which also bounds the index used for
        // the writes below.
        if (lights->count >= max_directional_lights) return;
        // The light shines along its forward axis; the shader wants the way towards it.
        lights->directions[lights->count] = math::normalize(g.affine.transform_vector(math::Vec3{0, 0, 1}));
        lights->colours[lights->count] = l.colour * l.illuminance;
        ++lights->count;
      });
  const auto* ambient = main->get().resource<camera::AmbientLight>();
  const camera::AmbientLight a = ambient != nullptr ? *ambient : camera::AmbientLight{};
  lights->ambient = a.colour * a.brightness;
  main->query<const camera::Camera, ecs::Opt<const camera::Exposure>>().for_each(
      [&](ecs::Entity e, const camera::Camera& c, const camera::Exposure* ev) {
        if (!c.active) return;
        // A camera without a render entity is passed over; one without an Exposure component gets
        // that type's default ev100.
        if (auto render = entities->find(e)) {
          world.insert(*render, ViewExposure{exposure(ev != nullptr ? ev->ev100 : camera::Exposure{}.ev100)});
        }
      });
  return {};
}

}  // namespace

void install(App&, app::RenderApp& render) {
  render.world().insert_resource(ExtractedLights{});
  render.add_system(app::Stage::extract, "extract_lights", extract_lights).after("extract_views");
}

}  // namespace quor_engine::render::light
