/*
 * Draws front-end props with one shader that branches on a family number kept in the material's
 * block. values turns a scene material into that block, mesh builds the matching vertex streams,
 * and material packs the blocks and image handles into an engine material. extension describes the
 * bindings and pipeline state for such materials, and plugin registers that description together
 * with the shader. Afterwards set_constants can change the lights of a finished material without
 * rebuilding it. mesh gets its family as an argument, so the caller has to pass the one that
 * values stored.
 */
#include "quor_app/osd/front_end_art/fe3d.hpp"

#include <bit>
#include <cmath>
#include <cstring>
#include <string>

#include <fmt/format.h>

#include "quor_app/osd/front_end_art/material_kind.hpp"
#include "quor_engine/render/resources/shader.hpp"

namespace quor_app::fe3d {

namespace engine_material = quor_engine::render::material;
namespace mesh_ids = quor_engine::render::mesh::attribute;
using quor_engine::math::Vec3;

namespace {

// "quor_fe3d.wgsl": both stages of the front-end material. Everything is computed on stored
// colour values; only the result is decoded for the sRGB target.
constexpr const char shader_source[] = R"(#version 450
#include "quor_view.glsl"

#ifdef FE3D_VERTEX

layout(location = 0) in vec3 position;
layout(location = 1) in vec3 normal;
layout(location = 2) in vec3 bounds;
layout(location = 3) in vec2 uv;

layout(location = 0) out vec3 out_world;
layout(location = 1) out vec3 out_normal;
layout(location = 2) out vec3 out_object_normal;
layout(location = 3) out vec3 out_scaled;
layout(location = 4) out vec3 out_bounds;
layout(location = 5) out vec2 out_uv;

void main() {
  mat4 model = instances[gl_InstanceIndex].world_from_local;
  vec4 world = model * vec4(position, 1.0);
  out_world = world.xyz;
  // The upper 3x3 as it is (not inverse-transposed), as the front end's programs do.
  out_normal = mat3(model) * normal;
  out_object_normal = normal;
  // The local position scaled by the lengths of the upper 3x3's rows.
  vec3 row_lengths = vec3(length(vec3(model[0].x, model[1].x, model[2].x)),
                          length(vec3(model[0].y, model[1].y, model[2].y)),
                          length(vec3(model[0].z, model[1].z, model[2].z)));
  out_scaled = position * row_lengths;
  out_bounds = bounds;
  out_uv = uv;
  gl_Position = view.clip_from_world * world;
}

#else

layout(location = 0) in vec3 world;
layout(location = 1) in vec3 normal;
layout(location = 2) in vec3 object_normal;
layout(location = 3) in vec3 scaled;
layout(location = 4) in vec3 bounds;
layout(location = 5) in vec2 uv;

layout(set = 1, binding = 100) uniform textureCube reflection_map;
layout(set = 1, binding = 101) uniform sampler reflection_sampler;
layout(set = 1, binding = 102) uniform texture2D dirt_map;
layout(set = 1, binding = 103) uniform sampler dirt_sampler;
layout(set = 1, binding = 104) uniform texture2D pattern_map;
layout(set = 1, binding = 105) uniform sampler pattern_sampler;
layout(set = 1, binding = 106) uniform Material {
  vec4 colour;  // DiffuseColour, Alpha
  vec4 a;       // GlowAmount, family, Emmisive, SpecularLevel
  vec4 b;       // FresnelMin, FresnelMax, FresnelPower, SpecularPow
  vec4 c;       // DirtScale, DirtBlend, DirtGlowBlend, PatternScale
  vec4 d;       // PatternBlend
} m;
layout(set = 1, binding = 107) uniform Constants {
  vec4 ref_min_gamma;
  vec4 ref_max_scale;
  vec4 ambient;
  vec4 d1dirds;
  vec4 d1colss;
  vec4 d2dirds;
  vec4 d2colss;
  vec4 d3dir;
  vec4 d3col;
  vec4 glowdirtpattern;
} k;
layout(set = 1, binding = 108) uniform texture2D diffuse_map;
layout(set = 1, binding = 109) uniform sampler diffuse_sampler;

layout(location = 0) out vec4 out_colour;

// The sRGB transfer, from stored values to linear light.
vec3 decode(vec3 x) {
  x = clamp(x, 0.0, 1.0);
  return mix(x / 12.92, pow((x + 0.055) / 1.055, vec3(2.4)), greaterThan(x, vec3(0.04045)));
}

// The engine's cube images face the other way along z than the scene's.
vec3 cube_direction(vec3 d) { return vec3(d.x, d.y, -d.z); }

float highlight(vec3 dir, vec3 r) { return pow(clamp(dot(dir, -r), 0.0, 1.0), m.b.w); }

void main() {
  int family = int(m.a.y + 0.5);
  vec3 n = normalize(normal);
  vec3 v = normalize(view.position.xyz - world);
  float nv = dot(v, n);
  float fresnel_term = clamp(pow(max(1.0 - nv, 0.0), m.b.z), 0.0, 1.0);
  vec3 r = v - 2.0 * nv * n;
  vec3 env = texture(samplerCube(reflection_map, reflection_sampler), cube_direction(vec3(r.x, -r.y, r.z))).rgb;
  vec3 refl = pow(max(env, vec3(0.000001)), vec3(k.ref_min_gamma.w)) * k.ref_max_scale.w;
  float f = clamp(m.b.x + fresnel_term * (m.b.y - m.b.x), 0.0, 1.0);
  // The third light has no specular scale of its own: it takes the first light's.
  vec3 specular = refl * f + highlight(k.d1dirds.xyz, r) * k.d1colss.rgb * m.a.w * k.d1colss.w +
                  highlight(k.d2dirds.xyz, r) * k.d2colss.rgb * m.a.w * k.d2colss.w +
                  highlight(k.d3dir.xyz, r) * k.d3col.rgb * m.a.w * k.d1colss.w;
  vec3 lit = k.ambient.rgb + clamp(dot(k.d1dirds.xyz, n), 0.0, 1.0) * k.d1colss.rgb * k.d1dirds.w +
             clamp(dot(k.d2dirds.xyz, n), 0.0, 1.0) * k.d2colss.rgb * k.d2dirds.w +
             clamp(dot(k.d3dir.xyz, n), 0.0, 1.0) * k.d3col.rgb * 6.0;
  lit = lit + m.a.z * (1.0 - lit);
  vec3 c = m.colour.rgb;
  if (family == 0) {
    out_colour = vec4(decode(c * lit + specular), clamp(m.colour.a, 0.0, 1.0));
    return;
  }
  if (family == 3) {
    vec4 t = texture(sampler2D(diffuse_map, diffuse_sampler), uv) * m.colour;
    out_colour = vec4(decode(t.rgb * lit + specular), clamp(t.a, 0.0, 1.0));
    return;
  }
  // Triplanar coordinates from the dominant axis of the object normal: x gives (z, y), z gives
  // (y, x), else (x, z).
  vec3 a = abs(object_normal);
  vec4 s = sign(vec4(a.x - a.y, a.x - a.z, a.z - a.x, a.z - a.y));
  vec2 pick = clamp(vec2(s.y + s.x, s.w + s.z), 0.0, 1.0);
  vec2 tri = mix(scaled.xz, scaled.zy, pick.x);
  tri = mix(tri, scaled.yx, pick.y);
  vec4 dirt = texture(sampler2D(dirt_map, dirt_sampler), tri / m.c.x);
  float dirt_amount = dirt.a * k.glowdirtpattern.y;
  float pattern_spec = 1.0;
  vec3 tint = vec3(1.0);
  if (family == 2 || family == 4) {
    vec4 p = texture(sampler2D(pattern_map, pattern_sampler), tri / m.c.w);
    pattern_spec = k.glowdirtpattern.z * (p.a - 1.0) + 1.0;
    tint = mix(vec3(1.0), p.rgb, k.glowdirtpattern.z * m.d.x);
  }
  specular = specular * pattern_spec * (1.0 - dirt_amount * m.c.y);
  vec3 base = mix(tint * c, dirt.rgb, dirt_amount * m.c.y);
  vec3 lit_colour = base * lit + specular;
  float g = 1.0 - clamp(dot(bounds, bounds) * 0.33, 0.0, 1.0);
  vec3 glow = g * c * (1.0 - dirt_amount * m.c.z) * k.glowdirtpattern.x + specular * 0.25;
  out_colour = vec4(decode(clamp(mix(lit_colour, glow, m.a.x), 0.0, 1.0)), clamp(m.colour.a, 0.0, 1.0));
}

#endif
)";

// The shader compares against these numbers as literals, so a change here needs the same change
// there. Families 0 and 3 return before the dirt, pattern and glow steps, and only 3 reads the uv
// and the diffuse image. Family 1 has no test of its own: it falls through to the dirt and glow
// steps with a neutral pattern. Families 2 and 4 share one shader path and differ in the vectors
// that mesh gives them.
constexpr std::pair<std::string_view, std::uint32_t> families[] = {
    {"fe3d_generic", family_number::generic}, {"fe3d_genericGD", family_number::gd},
    {"fe3d_genericGPD", family_number::gpd},  {"fe3d_genericI", family_number::i},
    {"fe3d_genericGMPD", family_number::gmpd},
};

// The plug-in's name: the engine material plug-in of the front-end material.
constexpr std::string_view plugin_name = "quor_app::fe3d::Fe3dMaterial";

// Parameters are held as raw words, so the bits are reinterpreted and not converted: the word
// 0x3f800000 gives 1.0, where a numeric cast would give 1065353216. A missing parameter and an
// empty one both give none.
std::optional<float> first_float(const quor_formats::osd::Material& material, std::string_view name) {
  const auto* words = material.floats(name);
  if (words == nullptr || words->empty()) return std::nullopt;
  return std::bit_cast<float>(words->front());
}

// T must be trivially copyable, and its memory layout is what the shader reads. Values gives 80
// bytes for the five vec4 rows of `m`, Constants 160 bytes for the ten of `k`; a member added to
// either needs its counterpart at the same offset in the shader block.
template <class T>
std::vector<std::uint8_t> raw_bytes(const T& value) {
  std::vector<std::uint8_t> out(sizeof value);
  std::memcpy(out.data(), &value, sizeof value);
  return out;
}

}  // namespace

// "fe3d_genericGD.fx.fx" loses both suffixes and gives 1. Case matters in the name and in the
// suffix, so "fe3d_generic.FX" gives none.
std::optional<std::uint32_t> family(std::string_view shader) {
  while (shader.ends_with(".fx")) shader.remove_suffix(3);
  if (shader.empty()) return std::nullopt;
  for (const auto& [name, number] : families) {
    if (name == shader) return number;
  }
  return std::nullopt;
}

std::optional<Values> values(const quor_formats::osd::Material& material) {
  const auto number = family(material.shader_group);
  if (!number) return std::nullopt;
  Values v;
  // The colour is taken whole or not at all: with fewer than three words it stays white. A fourth
  // word is ignored, because alpha has its own parameter.
  if (const auto* colour = material.floats("DiffuseColour"); colour != nullptr && colour->size() >= 3) {
    for (std::size_t i = 0; i < 3; ++i) v.colour[i] = std::bit_cast<float>((*colour)[i]);
  }
  // Writes the lane only when the parameter has a value, so the defaults of Values remain
  // otherwise. That matters for DirtScale and PatternScale, which the shader divides by and which
  // default to 1.
  const auto set = [&](float& lane, std::string_view name) {
    if (const auto value = first_float(material, name)) lane = *value;
  };
  set(v.colour[3], "Alpha");
  set(v.a[0], "GlowAmount");
  // The block holds floats only, so the number travels as one. The shader adds 0.5 before
  // truncating, so 3.0 becomes 3.5 and then 3, and a value slightly below 3 still selects family
  // 3.
  v.a[1] = static_cast<float>(*number);
  set(v.a[2], "Emmisive");
  set(v.a[3], "SpecularLevel");
  set(v.b[0], "FresnelMin");
  set(v.b[1], "FresnelMax");
  set(v.b[2], "FresnelPower");
  set(v.b[3], "SpecularPow");
  set(v.c[0], "DirtScale");
  set(v.c[1], "DirtBlend");
  set(v.c[2], "DirtGlowBlend");
  set(v.c[3], "PatternScale");
  set(v.d[0], "PatternBlend");
  return v;
}

// Maps the box to -1..1 on each axis: with a minimum of -2 and a maximum of 6, position 4 gives 2
// * 6 / 8 - 1 = 0.5. The shader fades the glow with the squared length of this vector times 0.33,
// so the centre has full glow and a corner, with squared length 3, keeps 0.01 of it.
Vec3 glow_vector(std::array<float, 3> p, const quor_formats::osd::Bounds& bounds) {
  float out[3];
  for (std::size_t i = 0; i < 3; ++i) {
    // The box stores its three minima first, then its three maxima.
    const float extent = bounds[3 + i] - bounds[i];
    // A flat axis would divide by zero; 0 places it at the centre, so it adds nothing to the
    // distance. The absolute value lets an axis with swapped ends through, which the same formula
    // still maps to -1..1.
    out[i] = std::fabs(extent) > 0.000001f ? 2.0f * (p[i] - bounds[i]) / extent - 1.0f : 0.0f;
  }
  return {out[0], out[1], out[2]};
}

quor_engine::render::mesh::Mesh mesh(const quor_formats::osd::Mesh& record, const quor_formats::osd::Bounds& bounds,
                                     std::uint32_t family) {
  quor_engine::render::mesh::Mesh out;
  std::vector<Vec3> positions, normals;
  positions.reserve(record.positions.size());
  for (const auto& p : record.positions) positions.push_back({p[0], p[1], p[2]});
  out.set_f32x3(mesh_ids::position, positions);
  // A missing normal or uv stream is left out and not filled with zeros. The vertex layout built
  // in extension then refuses the mesh.
  if (!record.normals.empty()) {
    for (const auto& n : record.normals) normals.push_back({n[0], n[1], n[2]});
    out.set_f32x3(mesh_ids::normal, normals);
  }
  if (!record.uvs.empty()) out.set_f32x2(mesh_ids::uv0, record.uvs);
  // Indices are kept as 16 bits, so they can address vertices 0 to 65535.
  out.indices = std::vector<std::uint16_t>(record.indices.begin(), record.indices.end());
  // Sized by the positions, so the stream has one vector per vertex on every path. Vectors that
  // stay zero mean full glow in the shader, not none.
  std::vector<Vec3> glow(record.positions.size(), Vec3{0.0f, 0.0f, 0.0f});
  if (family == family_number::gmpd) {
    // The sizes must be equal because the loop indexes uvws by vertex. A missing or shorter stream
    // leaves the zeros in place.
    if (record.uvws.size() == record.positions.size()) {
      for (std::size_t i = 0; i < glow.size(); ++i) glow[i] = {record.uvws[i][0], record.uvws[i][1], record.uvws[i][2]};
    }
  } else {
    for (std::size_t i = 0; i < glow.size(); ++i) glow[i] = glow_vector(record.positions[i], bounds);
  }
  out.set_f32x3(bounds_attribute, glow);
  return out;
}

std::vector<std::uint8_t> bytes(const Values& values) { return raw_bytes(values); }
std::vector<std::uint8_t> bytes(const Constants& constants) { return raw_bytes(constants); }

engine_material::StandardMaterial material(const Values& values, const Constants& constants, const Images& images) {
  engine_material::StandardMaterial m;
  // The shader computes its own lighting, hence unlit. The absent cull mode and the blend mode
  // agree with the pipeline state that the hook in extension sets.
  m.unlit = true;
  m.cull.reset();
  m.alpha_mode = engine_material::AlphaMode::blend;
  engine_material::ExtensionData data;
  data.kind = std::string(kind_name);
  // These keys have to be the bindings that extension declares. Images are keyed by their texture
  // binding alone; extension pairs each with its sampler binding.
  data.uniforms[binding::values] = bytes(values);
  data.uniforms[binding::constants] = bytes(constants);
  data.textures[binding::reflection] = images.reflection;
  data.textures[binding::dirt] = images.dirt;
  data.textures[binding::pattern] = images.pattern;
  data.textures[binding::diffuse] = images.diffuse;
  m.extension = std::move(data);
  return m;
}

// Swaps the light block and leaves the parameters and images as they were. A material without an
// extension is left unchanged. The kind is not checked, so an extension present must be one that
// `material` made.
void set_constants(engine_material::StandardMaterial& material, const Constants& constants) {
  if (material.extension) material.extension->uniforms[binding::constants] = bytes(constants);
}

engine_material::Extension extension() {
  engine_material::Extension e;
  e.name = std::string(kind_name);
  e.uniform_bindings = {binding::values, binding::constants};
  e.fragment = shader_id;
  // Every image is read as stored; an sRGB image through its linear view.
  e.textures = {{binding::reflection, binding::reflection_sampler, engine_material::TextureDimension::cube, true},
                {binding::dirt, binding::dirt_sampler, engine_material::TextureDimension::d2, true},
                {binding::pattern, binding::pattern_sampler, engine_material::TextureDimension::d2, true},
                {binding::diffuse, binding::diffuse_sampler, engine_material::TextureDimension::d2, true}};
  e.textures_required = true;
  // Adjusts a pipeline descriptor that the engine has already filled in. An error from the vertex
  // layout is returned before the descriptor is touched.
  e.specialize = [](quor_engine::render::pipeline::Descriptor& d,
                    const engine_material::PipelineKey& key) -> std::expected<void, std::string> {
    // The numbers are the input locations of the vertex stage, so order and types here must follow
    // its layout declarations.
    static constexpr material_kind::Input inputs[] = {{mesh_ids::position, 0, "Vertex_Position"},
                                        {mesh_ids::normal, 1, "Vertex_Normal"},
                                        {bounds_attribute, 2, bounds_attribute_name},
                                        {mesh_ids::uv0, 3, "Vertex_Uv"}};
    auto layout = material_kind::vertex_layout(key, inputs);
    if (!layout) return std::unexpected(std::move(layout.error()));
    d.vertex_buffers = {std::move(*layout)};
    // The define selects the first half of the shared text. The fragment stage names the same
    // shader without it and so compiles the #else half.
    d.vertex = {shader_id, {{"FE3D_VERTEX", "true"}}};
    // A descriptor without a fragment stage stays without one.
    if (d.fragment) d.fragment = quor_engine::render::pipeline::ShaderStage{shader_id, {}};
    // Props neither cull nor hide each other by depth: they overlap in drawing order.
    d.primitive.cull = quor_engine::gpu::CullMode::none;
    // Both settings are needed: the test that always passes lets a prop draw over nearer geometry
    // already in the depth buffer, and disabled writes keep it from hiding what is drawn later.
    if (d.depth) {
      d.depth->write = false;
      d.depth->compare = quor_engine::gpu::CompareOp::always;
    }
    // Blending is set on the first colour target; further targets keep the state they came with.
    if (!d.targets.empty()) d.targets.front().blend = quor_engine::gpu::BlendState::alpha_blending();
    return {};
  };
  return e;
}

// The view refers to a constant with static lifetime, so it stays valid for the whole run.
std::string_view shader_text() noexcept { return shader_source; }

// One entry is enough for both stages, since extension names this same id for each.
void add_shader(quor_engine::render::shader::Shaders& shaders) {
  shaders.insert(shader_id, {std::string(shader_label), quor_engine::render::shader::Stage::vertex, std::string(shader_source)});
}

// extension is handed over as a function and not called here. The last string is the error text
// for an application without material kinds.
Result<void> plugin(quor_engine::App& app) {
  return material_kind::add(app, {plugin_name, extension, shader_id, shader_label, shader_source,
                                  "the application has no material kinds to add the front-end material to"});
}

}  // namespace quor_app::fe3d
