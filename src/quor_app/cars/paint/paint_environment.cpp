/*
 * Draws a reflecting layer over the player's paint by giving car parts layered copies of their
 * materials. Installing registers the shader and its material kind, stores the settings in a
 * Layered resource and adds a system that runs after each update. That system finds the parts not
 * yet marked, makes or reuses the copy for each source material, swaps the part's handle and marks
 * the part. The gain passes from the install call through Layered into each copy's uniform block,
 * where the fragment shader reads it as the first control.
 */
#include "quor_app/cars/paint/paint_environment.hpp"

#include <vector>

#include "quor_app/cars/reflection_radiance.hpp"
#include "quor_app/scene/car_parts.hpp"
#include "quor_base/text/text.hpp"
#include "quor_base/trace.hpp"
#include "quor_engine/ecs/world.hpp"
#include "quor_engine/render/app.hpp"
#include "quor_engine/render/resources/shader.hpp"

namespace quor_app::paint_environment {

namespace material = quor_engine::render::material;
using quor_engine::ecs::Entity;
using quor_engine::ecs::World;
using StandardMaterial = material::StandardMaterial;

namespace {

// The standard lighting, then the environment blended over it: the weight is the gain times the
// response between normal and grazing incidence, gated by the paint's reflectance (reflectance
// holds 0.5 x the square root of the source alpha, so the gate is full from an alpha of 1/4)
// and shaded by the specular occlusion. A blend, not an addition: a dark reflection darkens.
constexpr const char paint_text[] = R"(#version 450
#include "quor_view.glsl"
#include "quor_pbr.glsl"
#include "quor_lighting.glsl"
#include "quor_pbr_fragment.glsl"
#include "quor_reflection_radiance.glsl"

layout(set = 1, binding = 100) uniform EnvironmentLayer {
  vec4 controls;  // x gain, y response at normal incidence, z at grazing incidence, w layer roughness
} layer;

void main() {
#ifdef VISIBILITY_RANGE_DITHER
  if (!quor_dither_keeps(quor_fade())) discard;
#endif
  vec4 base = quor_pbr_base_colour();
  vec3 colour;
#ifdef UNLIT
  colour = base.rgb;
#else
  QuorPbrInput pbr = quor_pbr_input(base);
  colour = quor_pbr_lighting(pbr);
  if (view.environment.z > 0.5) {
    vec3 N = normalize(pbr.N);
    float ndv = clamp(dot(N, pbr.V), 0.0, 1.0);
    vec3 R = reflect(-pbr.V, N);
    vec3 radiance = quor_reflection_radiance(R, world_position, layer.controls.w);
    float gate = clamp(8.0 * pbr.reflectance * pbr.reflectance, 0.0, 1.0);
    float response = layer.controls.x * mix(layer.controls.y, layer.controls.z, 1.0 - ndv) * gate;
    colour = mix(colour, radiance * view.position.w, response * clamp(pbr.occlusion, 0.0, 1.0));
  }
  colour = quor_fog(colour, world_position, normalize(view.position.xyz - world_position));
#endif
  if (quor_never()) colour += quor_all_inputs();
  out_colour = quor_pbr_output(colour, base.a);
}
)";

}  // namespace

// Only the first control is set; the two responses and the roughness keep the defaults of their
// declaration.
EnvironmentLayer EnvironmentLayer::of(float gain) noexcept {
  EnvironmentLayer layer;
  layer.controls[0] = gain;
  return layer;
}

// The block goes under controls_binding, which must stay equal to the binding number written out
// in the shader text and to the one that extension() lists.
material::ExtensionData EnvironmentLayer::data() const {
  material::ExtensionData data;
  data.kind = std::string(kind_name);
  data.uniforms[controls_binding] = material::block_bytes(controls);
  return data;
}

material::Extension extension() {
  material::Extension e;
  e.name = std::string(kind_name);
  e.uniform_bindings = {controls_binding};
  // The same id under which install inserts the fragment source; the kind finds its shader through
  // it.
  e.fragment = fragment_shader;
  return e;
}

// The view refers to a constant with static lifetime, so it stays valid for the whole run.
std::string_view fragment_text() noexcept { return paint_text; }

void attach(World& world) {
  auto* layered = world.resource_mut<Layered>();
  auto* store = world.resource_mut<quor_engine::assets::Assets<StandardMaterial>>();
  if (layered == nullptr || store == nullptr) return;
  // Parts are gathered first and changed afterwards, so no component is inserted while the query
  // is still walking the entities.
  std::vector<Entity> parts;
  world.query<const MovingPart, const material::MeshMaterial3d>()
      .without<Attached>()
      .without<OpponentPart>()
      .for_each([&](Entity e, const MovingPart&, const material::MeshMaterial3d& m) {
        // A part whose material is not in the store yet is left unmarked, so a later run tries it
        // again. The check also makes the dereference of store->get below valid.
        if (store->contains(m.material)) parts.push_back(e);
      });
  // Returning here keeps the one report for the first run that has parts to attach.
  if (parts.empty()) return;
  for (const Entity part : parts) {
    const MaterialHandle source = world.get<material::MeshMaterial3d>(part)->material;
    MaterialHandle copy;
    bool found = false;
    // Two parts with the same source meet here: the first adds a pair to the list, and the second
    // finds it and takes the same copy.
    for (const auto& [from, to] : layered->copies) {
      if (from == source) {
        copy = to;
        found = true;
      }
    }
    if (!found) {
      // The layer goes on a copy because opponents' parts may use the same source. An extension
      // that the source already carries is replaced in the copy.
      StandardMaterial value = *store->get(source);
      value.extension = EnvironmentLayer::of(layered->gain).data();
      copy = store->add(std::move(value));
      layered->copies.emplace_back(source, copy);
    }
    world.insert(part, material::MeshMaterial3d{copy});
    // Without this mark the next run would take the layered copy for a new source, find no pair
    // for it and copy it again, every frame.
    world.insert(part, Attached{});
  }
  // Parts that turn up later are still layered, but the line gives only the count of the first run
  // that attached something.
  if (layered->reported) return;
  layered->reported = true;
  quor_base::trace::line("paint_environment attached_parts=" + std::to_string(parts.size()) +
                         " gain=" + quor_base::text::plain(layered->gain) +
                         " scope=player-paint-environment-only source_parity=false stock_brdf=retained "
                         "top_layer=blend depth_motion=stock textures=shared");
}

Result<> install(quor_engine::App& app, float gain) {
  World& world = app.world();
  // Without a render app the registration is skipped, yet the materials are still layered. A
  // missing registry or a refused kind returns an error before the system is added.
  if (auto* render = quor_engine::render::app::render_app(app)) {
    auto* shaders = render->world().resource_mut<quor_engine::render::shader::Shaders>();
    auto* kinds = world.resource_mut<material::Kinds>();
    if (shaders == nullptr || kinds == nullptr) return fail("the renderer has no shader or material kind registry");
    // The fragment text includes this library by name, so it has to be in the registry when the
    // shader is compiled.
    shaders->add_library(std::string(reflection_radiance::library_name), std::string(reflection_radiance::library_text));
    shaders->insert(fragment_shader,
                    {std::string(shader_label), quor_engine::render::shader::Stage::fragment, std::string(fragment_text())});
    if (auto added = kinds->add(extension()); !added) return fail(added.error());
  }
  world.insert_resource(Layered{gain, {}, false});
  // A material store that already exists is kept with its contents; an empty one is made only when
  // there is none.
  world.insert_resource_if_absent<quor_engine::assets::Assets<StandardMaterial>>();
  app.add_system(quor_engine::Stage::post_update, "quor_app::paint_environment::attach", attach);
  return {};
}

}  // namespace quor_app::paint_environment
