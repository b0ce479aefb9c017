/*
 * Turns a track's light-shaft materials into blended cards whose dust drifts with time. The path
 * starts in install, which reads the track's object library and lighting, stores one computed
 * Shaft per material name in the Source resource, and registers the shader, the material kind and
 * two update systems. Those systems share Source: attach gives matching parts an extended material
 * and records its handle, and advance_dust writes the clock into the recorded materials. The
 * layout of the three uniform vectors ties the C++ and the shader text together, so a change to
 * one side needs the same change on the other.
 */
#include "quor_app/scene/sky/light_shafts.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>

#include "quor_app/package/read.hpp"
#include "quor_app/scene/object_materials.hpp"
#include "quor_app/scene/track_surface.hpp"
#include "quor_base/file.hpp"
#include "quor_base/text/text.hpp"
#include "quor_base/trace.hpp"
#include "quor_engine/app/time.hpp"
#include "quor_engine/ecs/world.hpp"
#include "quor_engine/render/app.hpp"
#include "quor_engine/render/resources/shader.hpp"
#include "quor_engine/render/lighting/shadow.hpp"
#include "quor_formats/container/pssg.hpp"
#include "quor_formats/render/material.hpp"
#include "quor_formats/track/track_environment.hpp"
#include "quor_tools/lighting/environment.hpp"
#include "quor_tools/race/route.hpp"

namespace quor_app::light_shafts {

namespace {

namespace material = quor_engine::render::material;
using quor_engine::assets::Assets;
using quor_engine::ecs::Entity;

constexpr const char fragment_source[] = R"(#version 450
#include "quor_view.glsl"
#include "quor_pbr.glsl"
#include "quor_lighting.glsl"

layout(location = 0) in vec3 world_position;
layout(location = 1) in vec3 world_normal;
layout(location = 2) in vec2 uv;
layout(location = 3) in vec4 world_tangent;
layout(location = 4) in vec4 vertex_colour;
layout(location = 5) flat in float packed_fade;
#ifdef VERTEX_UVS_B
layout(location = 6) in vec2 uv_b;
#endif

layout(set = 1, binding = 1) uniform sampler material_sampler;
layout(set = 1, binding = 2) uniform texture2D base_colour_texture;
layout(set = 1, binding = 100) uniform Colour { vec4 colour; } shaft_colour;
layout(set = 1, binding = 101) uniform Controls { vec4 controls; } shaft_controls;
layout(set = 1, binding = 102) uniform Motion { vec4 motion; } shaft_motion;

layout(location = 0) out vec4 out_colour;

bool quor_never() { return view.counts.y == 0xffffffffu; }
vec3 quor_all_inputs() {
  vec3 sum = world_tangent.xyz + vec3(packed_fade);
#ifdef VERTEX_UVS_B
  sum += vec3(uv_b, 0.0);
#endif
  return sum;
}

// The card texture is uploaded as sRGB, but its green and blue channels are data: back to the
// stored bytes' values.
float encode(float c) { return c <= 0.0031308 ? 12.92 * c : 1.055 * pow(c, 1.0 / 2.4) - 0.055; }
vec4 raw(vec2 at) {
#ifdef STANDARD_MATERIAL_BASE_COLOR_TEXTURE
  vec4 t = texture(sampler2D(base_colour_texture, material_sampler), at);
#else
  vec4 t = vec4(1.0);
#endif
  vec3 c = clamp(t.rgb, 0.0, 1.0);
  return vec4(encode(c.r), encode(c.g), encode(c.b), t.a);
}

void main() {
  vec4 colour = shaft_colour.colour;
  vec4 controls = shaft_controls.controls;
  vec4 motion = shaft_motion.motion;
#ifdef VERTEX_UVS_B
  vec2 second = uv_b;
#else
  vec2 second = uv;
#endif
  vec2 dust_uv = second + controls.w * motion.xy;
  vec4 dust = raw(dust_uv);
  vec4 shape = raw(uv);
  vec3 rgb = (dust.g * 0.3 + 1.0) * colour.rgb;
  float strength = controls.x;
  float mixed = mix(shape.a, dust.g, strength * shape.a * 0.5);
  vec4 smoke = raw(controls.z * vec2(uv.x, dust_uv.x));
  float body = mix(mixed, smoke.b, strength * mixed);

  vec3 offset = world_position - view.position.xyz;
  float distance = length(offset);
  float span = motion.w - motion.z;
  float s = span > 0.0 ? clamp((distance - motion.z) / span, 0.0, 1.0) : (distance >= motion.w ? 1.0 : 0.0);
  float fade = 1.0 - s * s * (3.0 - 2.0 * s);
  float facing = distance > 0.0 ? abs(dot(normalize(world_normal), offset / distance)) : 0.0;
  float near = distance > 0.0 ? 0.5 * clamp(1.0 - 0.5 / distance, 0.0, 1.0) : 0.0;
  float alpha = clamp(body * controls.y * vertex_colour.a * fade * facing * near, 0.0, 1.0);
  vec3 lit = quor_fog(rgb, world_position, distance > 0.0 ? -offset / distance : vec3(0.0, 0.0, 1.0));
  if (quor_never()) lit += quor_all_inputs();
  out_colour = vec4(lit, alpha);
}
)";

std::string vector_form(const std::array<float, 3>& v) {
  return "[" + quor_base::text::debug(v[0]) + ", " + quor_base::text::debug(v[1]) + ", " + quor_base::text::debug(v[2]) +
         "]";
}

// The fallback covers both a missing constant and one present with no values. Components after the
// first are ignored.
float first_or(const quor_formats::material::ShaderConstants& c, std::string_view name, float fallback) {
  const auto found = c.constants.find(name);
  if (found == c.constants.end() || found->second.empty()) return fallback;
  return found->second[0];
}

}  // namespace

// A key the lighting lacks leaves that field at the default Environment gives it, so a partial
// lighting file still yields a usable result.
Environment environment_of(const quor_formats::track_environment::Lighting& lighting) {
  Environment e;
  if (const auto v = lighting.rgb("lightShaft_colour")) e.colour = *v;
  if (const auto v = lighting.scalar("lightShaft_strength")) e.strength = *v;
  if (const auto v = lighting.scalar("lightShaft_density")) e.density = *v;
  if (const auto v = lighting.rgb("backlight_suncolour")) e.sun = *v;
  return e;
}

// Combines per-material constants with track-wide lighting. Strength and density are products, so
// a zero on either side switches that term off, while a missing material constant counts as 1 and
// passes the track value through.
Shaft shaft_of(const quor_formats::material::ShaderConstants& c, const Environment& e) {
  std::array<float, 3> god{1.0f, 1.0f, 1.0f};
  if (const auto found = c.constants.find("GodColour"); found != c.constants.end()) {
    // A short GodColour fills only the leading channels: a single value 0.5 gives {0.5, 1, 1}.
    // Extra values are dropped.
    for (std::size_t k = 0; k < 3 && k < found->second.size(); ++k) god[k] = found->second[k];
  }
  Shaft s;
  // Nothing is clamped here, so a bright sun can push a channel above 1: 0.5 * 1 * 4 gives 2.
  for (std::size_t k = 0; k < 3; ++k) s.colour[k] = god[k] * e.colour[k] * e.sun[k];
  s.colour[3] = 1.0f;
  // The last slot is elapsed time. It starts at 0 and advance_dust fills it in later.
  s.controls = {first_or(c, "GodStrength", 1.0f) * e.strength, first_or(c, "GodDensity", 1.0f) * e.density,
                first_or(c, "smoke_scale", 1.0f), 0.0f};
  s.motion = {first_or(c, "DustSpeedX", 0.0f), first_or(c, "DustSpeedY", 0.0f),
              first_or(c, "distanceStartFadeOut", default_fade_start), first_or(c, "distanceEndFadeOut", default_fade_end)};
  return s;
}

// The view points at a constant with static storage, so it stays valid for the whole run.
std::string_view fragment_text() noexcept { return fragment_source; }

// Describes the material kind that install registers. Its name must equal the kind that
// shaft_material writes, and its bindings must be the ones filled there and declared in the
// shader's set 1.
material::Extension extension() {
  material::Extension e;
  e.name = std::string(kind_name);
  e.uniform_bindings = {binding::colour, binding::controls, binding::motion};
  e.fragment = fragment_shader;
  return e;
}

void add_shader(quor_engine::render::shader::Shaders& shaders) {
  shaders.insert(fragment_shader,
                 {std::string(shader_label), quor_engine::render::shader::Stage::fragment, std::string(fragment_source)});
}

// Copies the vector's in-memory bytes unchanged; advance_dust reverses this with the same memcpy.
std::vector<std::uint8_t> vec4_bytes(const Vec4& value) {
  std::vector<std::uint8_t> out(sizeof value);
  std::memcpy(out.data(), value.data(), sizeof value);
  return out;
}

// Takes the base by value, so the material passed in stays as it was, and settings not overwritten
// here, such as its texture, carry over to the shaft.
material::StandardMaterial shaft_material(material::StandardMaterial base, const Shaft& shaft) {
  base.alpha_mode = material::AlphaMode::blend;
  base.cull = std::nullopt;  // the facing term takes either side
  base.unlit = true;
  material::ExtensionData data;
  data.kind = std::string(kind_name);
  data.uniforms[binding::colour] = vec4_bytes(shaft.colour);
  data.uniforms[binding::controls] = vec4_bytes(shaft.controls);
  data.uniforms[binding::motion] = vec4_bytes(shaft.motion);
  base.extension = std::move(data);
  return base;
}

// Computes on the CPU the same opacity as the shader's main, with body already mixed by the
// caller. For body, density, vertex alpha and facing all 1, a fade from 10 to 20 and a distance of
// 15, fade is 0.5 and near about 0.483, giving about 0.242. Keep both versions in step when
// changing either.
float alpha(const Shaft& shaft, float body, const Fragment& f) {
  const std::array<float, 3> offset{f.position[0] - f.eye[0], f.position[1] - f.eye[1], f.position[2] - f.eye[2]};
  const float distance = std::sqrt(offset[0] * offset[0] + offset[1] * offset[1] + offset[2] * offset[2]);
  // The negated test also catches a NaN distance, and it guards the divisions by distance below.
  if (!(distance > 0.0f)) return 0.0f;
  const float start = shaft.motion[2];
  const float end = shaft.motion[3];
  const float span = end - start;
  // When end does not lie beyond start there is no range to divide by, so the fade becomes a hard
  // step at end.
  const float s = span > 0.0f ? std::clamp((distance - start) / span, 0.0f, 1.0f) : (distance >= end ? 1.0f : 0.0f);
  const float fade = 1.0f - s * s * (3.0f - 2.0f * s);
  // The normal need not be unit length, as it is divided out here. A zero normal gives facing 0
  // and so a fully transparent result.
  const float length = std::sqrt(f.normal[0] * f.normal[0] + f.normal[1] * f.normal[1] + f.normal[2] * f.normal[2]);
  const float facing = length > 0.0f ? std::fabs((f.normal[0] * offset[0] + f.normal[1] * offset[1] + f.normal[2] * offset[2]) /
                                                 (length * distance))
                                     : 0.0f;
  // Hides cards close to the eye: 0 up to distance 0.5, 0.25 at distance 1, approaching 0.5 far
  // away. Opacity is therefore halved even at long range before the other factors apply.
  const float near = 0.5f * std::clamp(1.0f - 0.5f / distance, 0.0f, 1.0f);
  return std::clamp(body * shaft.controls[1] * f.vertex_alpha * fade * facing * near, 0.0f, 1.0f);
}

std::string prepared_line(std::size_t materials, const Environment& e) {
  return "light_shafts prepared materials=" + std::to_string(materials) + " lightShaft_colour=" + vector_form(e.colour) +
         " strength=" + quor_base::text::plain(e.strength) + " density=" + quor_base::text::plain(e.density) +
         " sun=" + vector_form(e.sun);
}

// Returns success without adding anything when the library file is absent or names no shaft
// materials. Read and parse failures are returned with the file name or passed on from the failing
// call.
Result<> install(quor_engine::App& app, const std::filesystem::path& game_root, const quor_tools::route::Route& route) {
  const std::string file = route.track_file("objects.pssg");
  // Only a track without an object library goes without shafts silently; a library that cannot
  // be read is an error like any other package's.
  if (quor_base::file::absent(game_root / file)) return {};
  QUOR_TRY(const std::vector<std::uint8_t> bytes, read(game_root / file));
  const auto tree = quor_formats::pssg::read_tree(bytes);
  if (!tree) return fail(file + ": " + tree.error().text());
  QUOR_TRY(const auto names, object_materials::light_shaft_materials(*tree));
  if (names.empty()) return {};
  const auto constants = quor_formats::material::read_constants(*tree);
  if (!constants) return fail(file + ": " + constants.error().text());

  QUOR_TRY(const auto route_environment, quor_tools::environment::Environment::for_route(game_root, route));
  const Environment environment = environment_of(route_environment.lighting);
  Source source;
  for (const auto& c : *constants) {
    // The "objects/" prefix makes the key comparable with the names from light_shaft_materials and
    // with SourcePart::name in attach. If an id occurs twice, the later entry wins.
    const std::string name = "objects/" + std::string(c.id);
    if (!names.contains(name)) continue;
    source.materials.insert_or_assign(name, std::pair{shaft_of(c, environment), c.group == "god_rays.fx"});
  }
  // Must come before the next statement, which moves source away and with it the count.
  quor_base::trace::line(prepared_line(source.materials.size(), environment));
  app.world().insert_resource(std::move(source));

  auto* render = quor_engine::render::app::render_app(app);
  // Without a render app this still succeeds: Source is in the world, but no shader, kind or
  // system is registered.
  if (render == nullptr) return {};
  // Shaders live in the render app's world, material kinds in the main one, hence the two lookups.
  auto* shaders = render->world().resource_mut<quor_engine::render::shader::Shaders>();
  auto* kinds = app.world().resource_mut<material::Kinds>();
  if (shaders == nullptr || kinds == nullptr) return fail("the renderer has no shader or material kind registry");
  add_shader(*shaders);
  QUOR_TRY(kinds->add(extension()));
  app.add_system(quor_engine::Stage::update, std::string(attach_label), attach);
  // Running after attach lets a material created in this update receive the current time in the
  // same update.
  app.add_system(quor_engine::Stage::update, std::string(dust_label), advance_dust).after(attach_label);
  return {};
}

// Replaces the material on each matching part with its own shaft copy, so three parts sharing one
// base end up with three materials. A swapped part still matches the query on a later run; the
// extension set by shaft_material is what keeps it from being swapped again.
quor_engine::SystemResult attach(quor_engine::ecs::World& world) {
  auto* source = world.resource_mut<Source>();
  auto* materials = world.resource_mut<Assets<material::StandardMaterial>>();
  if (source == nullptr || materials == nullptr) return std::unexpected(std::string("Resource does not exist"));
  struct Swap {
    Entity entity;
    std::string name;
    quor_engine::assets::Handle<material::StandardMaterial> material;
  };
  // Matches are collected first because the inserts below change components on the very entities
  // the query walks.
  std::vector<Swap> swaps;
  world.query<const track_surface::SourcePart, const material::MeshMaterial3d>().for_each(
      [&](Entity e, const track_surface::SourcePart& part, const material::MeshMaterial3d& m) {
        if (source->materials.contains(part.name)) swaps.push_back({e, part.name, m.material});
      });
  std::size_t draws = 0;
  std::set<std::string> used;
  for (const Swap& swap : swaps) {
    const material::StandardMaterial* base = materials->get(swap.material);
    if (base == nullptr) {
      // A part whose base material is gone keeps drawing as it does; the others still attach.
      if (source->skipped.insert(swap.name).second) {
        quor_base::trace::error_line("light_shafts skipped " + swap.name +
                                     ": no entry found for key light-shaft base material");
      }
      continue;
    }
    if (base->extension) continue;  // attached already, or another module's material
    // The find cannot miss: only names contained in source->materials were queued, and that map is
    // not changed in between. The base is copied before add runs and not read afterwards.
    const auto made = materials->add(shaft_material(*base, source->materials.find(swap.name)->second.first));
    world.insert(swap.entity, material::MeshMaterial3d{made});
    source->attached.push_back(made);
    world.insert(swap.entity, quor_engine::render::shadow::NotShadowCaster{});
    ++draws;
    used.insert(swap.name);
  }
  if (draws > 0) {
    quor_base::trace::line("light_shafts attached draws=" + std::to_string(draws) +
                           " materials=" + std::to_string(used.size()));
  }
  return {};
}

// Writes absolute elapsed time instead of adding a step, so skipped updates cause no drift. The
// shader multiplies it by the dust speed: 0.1 after 30 seconds shifts the lookup by 3.
quor_engine::SystemResult advance_dust(quor_engine::ecs::World& world) {
  const auto* source = world.resource<Source>();
  const auto* time = world.resource<quor_engine::time::Time>();
  if (source == nullptr || time == nullptr) return std::unexpected(std::string("Resource does not exist"));
  if (source->attached.empty()) return {};
  auto* materials = world.resource_mut<Assets<material::StandardMaterial>>();
  if (materials == nullptr) return std::unexpected(std::string("Resource does not exist"));
  const auto now = static_cast<float>(time->elapsed_secs_f64());
  for (const auto& handle : source->attached) {
    const auto* current = materials->get(handle);
    if (current == nullptr || !current->extension) continue;
    const auto found = current->extension->uniforms.find(binding::controls);
    // The size check keeps the memcpy below within the stored bytes.
    if (found == current->extension->uniforms.end() || found->second.size() != sizeof(Vec4)) continue;
    Vec4 controls{};
    std::memcpy(controls.data(), found->second.data(), sizeof controls);
    // If the clock has not moved, the material is left alone and get_mut is not called.
    if (controls[3] == now) continue;
    controls[3] = now;
    materials->get_mut(handle)->extension->uniforms[binding::controls] = vec4_bytes(controls);
  }
  return {};
}

}  // namespace quor_app::light_shafts
