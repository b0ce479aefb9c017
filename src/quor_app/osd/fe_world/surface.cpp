/*
 * Builds the surface material, describes its pipeline to the engine and holds its shader, together
 * with a processor-side copy of the fragment arithmetic. That copy, cube_direction followed by a
 * cube lookup and then shade, must follow the shader step by step, so a change to one belongs in
 * the other too. The binding numbers and the order of the parameter rows are likewise repeated in
 * the shader text and have to agree with it.
 */
#include "quor_app/osd/fe_world/surface.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include <fmt/format.h>

#include "quor_app/osd/front_end_art/material_kind.hpp"
#include "quor_engine/render/resources/mesh.hpp"
#include "quor_engine/render/resources/shader.hpp"

namespace quor_app::fe_world {

namespace engine_material = quor_engine::render::material;
namespace mesh_ids = quor_engine::render::mesh::attribute;

namespace {

constexpr std::string_view plugin_name = "quor_app::fe_world::Surface";

// "quor_fe_world.wgsl": both stages of the surface material.
constexpr const char shader_source[] = R"(#version 450
#include "quor_view.glsl"

#ifdef FE_WORLD_VERTEX

layout(location = 0) in vec3 position;
layout(location = 1) in vec3 normal;
layout(location = 2) in vec2 uv;

layout(location = 0) out vec3 out_world;
layout(location = 1) out vec3 out_normal;
layout(location = 2) out vec2 out_uv;

void main() {
  mat4 model = instances[gl_InstanceIndex].world_from_local;
  vec4 world = model * vec4(position, 1.0);
  out_world = world.xyz;
  out_normal = mat3(model) * normal;
  out_uv = uv;
  gl_Position = view.clip_from_world * world;
}

#else

layout(location = 0) in vec3 world;
layout(location = 1) in vec3 normal;
layout(location = 2) in vec2 uv;

layout(set = 1, binding = 100) uniform texture2D diffuse_map;
layout(set = 1, binding = 101) uniform sampler diffuse_sampler;
layout(set = 1, binding = 102) uniform textureCube reflection_map;
layout(set = 1, binding = 103) uniform sampler reflection_sampler;
layout(set = 1, binding = 104) uniform Surface {
  vec4 min_gamma;  // r_min, r_gamma
  vec4 max_scale;  // r_max, r_scale
  vec4 factor;
  vec4 fresnel;    // FresnelMin, FresnelMax, FresnelPower
} s;

layout(location = 0) out vec4 out_colour;

// The sRGB transfer, from stored values to linear light.
vec3 decode(vec3 x) {
  x = max(x, vec3(0.0));
  return mix(x / 12.92, pow((x + 0.055) / 1.055, vec3(2.4)), greaterThan(x, vec3(0.04045)));
}

void main() {
  vec3 v = normalize(view.position.xyz - world);
  vec3 n = normalize(normal);
  float nv = dot(v, n);
  float fresnel = clamp(pow(max(1.0 - nv, 0.0), s.fresnel.z), 0.0, 1.0);
  vec3 r = n * (-2.0 * nv) + v;
  vec3 inv = 1.0 / (s.max_scale.xyz - s.min_gamma.xyz);
  vec3 ray = normalize(-r * inv);
  vec3 d = 2.0 * ray + vec3(equal(ray, vec3(0.0))) * 0.00001;
  // Where the reflected ray leaves the reflection box, seen from the box's centre.
  vec3 q0 = clamp((world - s.min_gamma.xyz) * inv, 0.0, 1.0);
  vec3 leave = (clamp(q0 + d, 0.0, 1.0) - q0) / d;
  vec3 q = d * min(leave.x, min(leave.y, leave.z)) + q0;
  vec3 dir = (q * 2.0 - 1.0) * vec3(-1.0, 1.0, -1.0);
  // Both images are read as stored; the engine's cubes face the other way along z.
  vec3 cube = texture(samplerCube(reflection_map, reflection_sampler), vec3(dir.x, dir.y, -dir.z)).rgb;
  vec4 texel = texture(sampler2D(diffuse_map, diffuse_sampler), uv);
  vec3 refl = pow(max(cube, vec3(0.000001)), vec3(s.min_gamma.w)) * s.max_scale.w *
              clamp(mix(s.fresnel.x, s.fresnel.y, fresnel), 0.0, 1.0) * texel.a;
  vec3 rgb = clamp(texel.rgb * s.factor.rgb + refl, 0.0, 1.0);
  out_colour = vec4(decode(rgb), clamp(s.factor.a, 0.0, 1.0));
}

#endif
)";

using V3 = std::array<float, 3>;

V3 sub(V3 a, V3 b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
float dot(V3 a, V3 b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
// Needs a vector of non-zero length, since it divides by that length.
V3 normalized(V3 a) {
  const float l = std::sqrt(dot(a, a));
  return {a[0] / l, a[1] / l, a[2] / l};
}

}  // namespace

// A plain memory copy works because the four rows of four floats have the same 64-byte layout as
// the four vec4 of the uniform block; a new member must keep to whole rows.
std::vector<std::uint8_t> bytes(const SurfaceParams& params) {
  std::vector<std::uint8_t> out(sizeof(SurfaceParams));
  std::memcpy(out.data(), &params, sizeof(SurfaceParams));
  return out;
}

engine_material::StandardMaterial surface(const SurfaceParams& params, const ImageHandle& diffuse,
                                          const ImageHandle& reflection) {
  engine_material::StandardMaterial m;
  // The shader does its own shading, and surfaces show from both sides; the pipeline hook turns
  // culling off as well.
  m.unlit = true;
  m.cull.reset();
  engine_material::ExtensionData data;
  // This name ties the material to the kind returned by extension(), so both take it from the same
  // constant.
  data.kind = std::string(surface_kind);
  data.uniforms[binding::params] = bytes(params);
  data.textures[binding::diffuse] = diffuse;
  data.textures[binding::reflection] = reflection;
  m.extension = std::move(data);
  return m;
}

// Linear near black and a power curve above, as in the shader. A stored 0.5 gives about 0.214;
// negative input counts as 0.
float decode(float x) {
  x = std::max(x, 0.0f);
  return x <= 0.04045f ? x / 12.92f : std::pow((x + 0.055f) / 1.055f, 2.4f);
}

// Undoes decode, so 0.214 goes back to about 0.5. Its threshold is the decode threshold expressed
// in linear light.
float encode(float x) {
  x = std::max(x, 0.0f);
  return x <= 0.0031308f ? x * 12.92f : 1.055f * std::pow(x, 1.0f / 2.4f) - 0.055f;
}

// Follows the mirrored view ray to the wall of the reflection box and returns the direction from
// the box's centre to that point. For a box from -1 to 1, a fragment at the origin facing +z and a
// camera at z = 2, the ray leaves through the +z wall and the result is close to (0, 0, 1).
V3 cube_direction(const SurfaceParams& s, const Fragment& f) {
  const V3 v = normalized(sub(f.camera, f.position));
  const V3 n = normalized(f.normal);
  const float nv = dot(v, n);
  V3 r{};
  V3 inv{};
  V3 neg{};
  for (std::size_t i = 0; i < 3; ++i) {
    // This is the mirrored direction with its sign reversed; the minus two lines down turns it
    // outwards.
    r[i] = n[i] * (-2.0f * nv) + v[i];
    // Scales the box to a unit cube, so its maximum must differ from its minimum on each axis.
    inv[i] = 1.0f / (s.max_scale[i] - s.min_gamma[i]);
    neg[i] = -r[i] * inv[i];
  }
  const V3 ray = normalized(neg);
  V3 d{};
  V3 q0{};
  V3 leave{};
  for (std::size_t i = 0; i < 3; ++i) {
    // At length 2 the step always crosses the unit cube, as its largest component is at least
    // 2/√3, about 1.15. A zero component is nudged so that the division by d[i] below stays
    // defined.
    d[i] = 2.0f * ray[i] + (ray[i] == 0.0f ? 0.00001f : 0.0f);
    // A fragment outside the box is treated as lying on its nearest wall.
    q0[i] = std::clamp((f.position[i] - s.min_gamma[i]) * inv[i], 0.0f, 1.0f);
    // The share of the step that fits inside the cube on this axis: from 0.5 with a step of 2,
    // only 0.5 fits, giving 0.25. An axis that stays inside gives about 1.
    leave[i] = (std::clamp(q0[i] + d[i], 0.0f, 1.0f) - q0[i]) / d[i];
  }
  // The smallest share belongs to the wall reached first.
  const float t = std::min({leave[0], leave[1], leave[2]});
  V3 dir{};
  // Back from 0..1 to -1..1 around the centre. The shader then negates z twice, once for each
  // convention, which is why z keeps its sign in the return value.
  for (std::size_t i = 0; i < 3; ++i) dir[i] = (d[i] * t + q0[i]) * 2.0f - 1.0f;
  // The scene's flip, then the engine's cube orientation.
  return {-dir[0], dir[1], dir[2]};
}

// Takes the cube value as an argument, so a test can look it up by cube_direction or simply choose
// one.
Row shade(const SurfaceParams& s, const Fragment& f, const std::array<float, 3>& cube) {
  const V3 v = normalized(sub(f.camera, f.position));
  const V3 n = normalized(f.normal);
  const float nv = dot(v, n);
  // Seen head on, nv is 1 and the term is 0 for a positive power; at a grazing angle nv is 0 and
  // the term is 1. The next line turns these into fresnel[0] and fresnel[1].
  const float fresnel = std::clamp(std::pow(std::max(1.0f - nv, 0.0f), s.fresnel[2]), 0.0f, 1.0f);
  const float mixed = std::clamp(s.fresnel[0] + (s.fresnel[1] - s.fresnel[0]) * fresnel, 0.0f, 1.0f);
  Row out{};
  for (std::size_t i = 0; i < 3; ++i) {
    // The floor keeps the base of the power above zero. The texel's alpha weights the reflection
    // and is not the opacity, which comes from factor[3].
    const float refl = std::pow(std::max(cube[i], 0.000001f), s.min_gamma[3]) * s.max_scale[3] * mixed * f.texel[3];
    // Sum and clamp happen on stored values, and decoding comes last; decoding the parts first
    // would give a different sum.
    out[i] = decode(std::clamp(f.texel[i] * s.factor[i] + refl, 0.0f, 1.0f));
  }
  out[3] = std::clamp(s.factor[3], 0.0f, 1.0f);
  return out;
}

engine_material::Extension extension() {
  engine_material::Extension e;
  e.name = std::string(surface_kind);
  e.uniform_bindings = {binding::params};
  e.fragment = shader_id;
  // Both images are read as stored; an sRGB image through its linear view.
  e.textures = {{binding::diffuse, binding::diffuse_sampler, engine_material::TextureDimension::d2, true},
                {binding::reflection, binding::reflection_sampler, engine_material::TextureDimension::cube, true}};
  e.textures_required = true;
  // Adapts the pipeline to the mesh at hand; a vertex layout that cannot be built is passed on as
  // an error.
  e.specialize = [](quor_engine::render::pipeline::Descriptor& d,
                    const engine_material::PipelineKey& key) -> std::expected<void, std::string> {
    // The numbers are the input locations declared in the shader's vertex stage.
    static constexpr material_kind::Input inputs[] = {{mesh_ids::position, 0, "Vertex_Position"},
                                        {mesh_ids::normal, 1, "Vertex_Normal"},
                                        {mesh_ids::uv0, 2, "Vertex_Uv"}};
    auto layout = material_kind::vertex_layout(key, inputs);
    if (!layout) return std::unexpected(std::move(layout.error()));
    d.vertex_buffers = {std::move(*layout)};
    // The define picks the vertex half of the shared text; without it the same text compiles as
    // the fragment stage.
    d.vertex = {shader_id, {{"FE_WORLD_VERTEX", "true"}}};
    // A pipeline that has no fragment stage is left without one.
    if (d.fragment) d.fragment = quor_engine::render::pipeline::ShaderStage{shader_id, {}};
    d.primitive.cull = quor_engine::gpu::CullMode::none;
    return {};
  };
  return e;
}

std::string_view shader_text() noexcept { return shader_source; }

// The shader goes in under the same id that extension() names for both stages, so kind and shader
// are registered together.
Result<void> plugin(quor_engine::App& app) {
  return material_kind::add(app, {plugin_name, extension, shader_id, shader_label, shader_source,
                                  "the application has no material kinds to add the surface material to"});
}

}  // namespace quor_app::fe_world
