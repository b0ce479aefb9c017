/*
 * Supplies the layered track surface material: a GLSL fragment stage, the extension that declares
 * its bindings, and C++ functions that do the same surface arithmetic on the CPU. The setters
 * write into SurfaceUniforms, and surface_material copies those bytes with the textures into a
 * StandardMaterial, so settings must be made before that call. modified_input, highlight and sun
 * follow main, surface_highlight and surface_sun in the shader text; a change on one side needs
 * the same change on the other. The extension and the shader are registered separately and meet
 * through the fragment_shader handle.
 */
#include "quor_app/scene/track_surface.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "quor_engine/render/resources/shader.hpp"

namespace quor_app::track_surface {

namespace material = quor_engine::render::material;
namespace math = quor_engine::math;

namespace {

// The fragment stage of the surface. It builds the standard lighting input as the standard
// shader does, changes it by the surface's layers, and lights it with the engine's lighting. The
// depth prepass draws with the standard shader (depth only: there is no G-buffer to fill), so
// nothing here runs there. QUOR_SURFACE_OUTPUT 1 writes the changed base colour and roughness,
// 2 the reflectance, occlusion and layer alpha, in place of the lit colour (for checks).
constexpr const char surface_text[] = R"(#version 450
#ifndef QUOR_SURFACE_OUTPUT
#define QUOR_SURFACE_OUTPUT 0
#endif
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

layout(set = 1, binding = 0) uniform Material {
  vec4 base_colour;
  vec4 emissive;
  vec4 params;  // perceptual roughness, metallic, reflectance, alpha cutoff
} material;
layout(set = 1, binding = 1) uniform sampler material_sampler;
layout(set = 1, binding = 4) uniform texture2D metallic_roughness_texture;
layout(set = 1, binding = 6) uniform texture2D occlusion_texture;

layout(set = 1, binding = 100) uniform texture2D first;
layout(set = 1, binding = 101) uniform sampler first_sampler;
layout(set = 1, binding = 102) uniform texture2D second;
layout(set = 1, binding = 103) uniform sampler second_sampler;
layout(set = 1, binding = 104) uniform texture2D macro_map;
layout(set = 1, binding = 105) uniform sampler macro_sampler;
layout(set = 1, binding = 106) uniform texture2D skids;
layout(set = 1, binding = 107) uniform sampler skid_sampler;
layout(set = 1, binding = 108) uniform SurfaceUniforms {
  vec4 scales;
  vec4 controls;
  vec4 skid_colour;
  vec4 skid_colour2;
  vec4 dry_ground;
  vec4 sampling;
  vec4 rgb_filter;
  vec4 phong;
  vec4 phong_light;
  vec4 phong_direction;
} surface;

layout(location = 0) out vec4 out_colour;

bool quor_never() { return view.counts.y == 0xffffffffu; }
vec3 quor_all_inputs() {
  vec3 sum = world_position + world_normal + world_tangent.xyz + vertex_colour.rgb + vec3(uv, packed_fade);
#ifdef VERTEX_UVS_B
  sum += vec3(uv_b, 0.0);
#endif
  return sum;
}

// x^e with x^0 = 1 for every x (pow leaves a zero base with a non-positive exponent undefined).
float surface_pow(float x, float e) {
  if (e == 0.0) return 1.0;
  if (x <= 0.0) return e > 0.0 ? 0.0 : uintBitsToFloat(0x7f800000u);
  return pow(x, e);
}

float ground_weight(float code, float u) {
  return code > 1.5 ? 1.0 - smoothstep(0.60, 0.70, fract(u)) : code;
}

// The directional light of largest max(r, g, b), the first on ties; -1 without one.
int surface_sun(out float strongest) {
  int sun = -1;
  strongest = -1.0;
  for (uint i = 0u; i < view.counts.x && i < 4u; ++i) {
    vec3 c = view.light_colour[i].rgb;
    float m = max(c.r, max(c.g, c.b));
    if (m > strongest) {
      strongest = m;
      sun = int(i);
    }
  }
  return sun;
}

vec3 surface_highlight(vec3 P, vec3 N, float alpha, float ao, bool receives) {
  if (surface.phong.z <= 0.0) return vec3(0.0);
  vec3 I = normalize(P - view.position.xyz);
  float i_n = dot(I, N);
  float fresnel = mix(surface.phong.y, surface.phong.z, clamp(surface_pow(max(1.0 + i_n, 0.0), surface.phong.w), 0.0, 1.0));
  vec3 R = I - 2.0 * i_n * N;
  float lobe = surface_pow(clamp(dot(R, surface.phong_direction.xyz), 0.0, 1.0), surface.phong.x);
  float strongest;
  int sun = surface_sun(strongest);
  float shadow = 1.0;
  if (sun >= 0 && strongest > 0.0 && receives) shadow = quor_directional_shadow(uint(sun), P, N);
  return lobe * surface.phong_light.rgb * alpha * fresnel * ao * 4.0 * shadow;
}

void main() {
  bool receives = packed_fade < 1.5;
#ifdef VERTEX_UVS_B
  vec2 uv1 = uv_b;
#else
  vec2 uv1 = vec2(0.0);
#endif
  vec4 colour_mask = vertex_colour;

  // The standard input.
  vec3 N = normalize(world_normal);
#ifdef DOUBLE_SIDED
  if (!gl_FrontFacing) N = -N;
#endif
  float perceptual = material.params.x;
  float metallic = material.params.y;
  float reflectance = material.params.z;
#ifdef STANDARD_MATERIAL_METALLIC_ROUGHNESS_TEXTURE
  vec4 mr = texture(sampler2D(metallic_roughness_texture, material_sampler), uv);
  perceptual *= mr.g;
  metallic *= mr.b;
#endif
  float occlusion = 1.0;
#ifdef STANDARD_MATERIAL_OCCLUSION_TEXTURE
  occlusion = texture(sampler2D(occlusion_texture, material_sampler), uv).r;
#endif
  vec3 V = normalize(view.position.xyz - world_position);

  float mip_bias = surface.sampling.x > 0.5 ? view.lod.x : 0.0;

  vec2 tuv = uv;
  if (surface.controls.w > 0.0) {
    vec3 n = abs(normalize(world_normal));
    vec3 p = world_position * surface.controls.w;
    float m = max(n.x, max(n.y, n.z)) - 0.0001;
    tuv = n.y >= m ? p.xz : n.x >= m ? p.yz : p.xy;
  }

  vec4 a = texture(sampler2D(first, first_sampler), tuv, mip_bias);
  vec4 b = texture(sampler2D(second, second_sampler), tuv, mip_bias);
  vec4 macro = texture(sampler2D(macro_map, macro_sampler), uv1, mip_bias);

  vec3 first_colour = a.rgb;
  vec3 second_colour = b.rgb;
  uint bits = uint(surface.sampling.w);
  if (surface.sampling.z > 0.0 && surface.rgb_filter.x > 0.0) {
    float strength = surface.rgb_filter.x;
    if ((bits & 1u) != 0u) {
      vec3 soft = texture(sampler2D(first, first_sampler), tuv, mip_bias + surface.sampling.z).rgb;
      first_colour = strength < 1.0 ? mix(a.rgb, soft, strength) : soft;
    }
    if ((bits & 2u) != 0u) {
      vec3 soft = texture(sampler2D(second, second_sampler), tuv, mip_bias + surface.sampling.z).rgb;
      second_colour = strength < 1.0 ? mix(b.rgb, soft, strength) : soft;
    }
  }

  vec4 layer = vec4(mix(first_colour, second_colour, colour_mask.r), mix(a.a, b.a, colour_mask.r));
  float macro_weight = surface.controls.z < 0.0 ? 0.0 : colour_mask.g;
  vec3 albedo = mix(layer.rgb, macro.rgb, macro_weight);

  vec2 at_a = vec2(uv1.x * surface.scales.z, uv1.y * surface.scales.x) + surface.scales.w;
  vec2 at_b = vec2(-uv1.x * surface.scales.z, uv1.y * surface.scales.y) + surface.controls.x;
  float skid_a = texture(sampler2D(skids, skid_sampler), at_a, mip_bias).r * colour_mask.a * 2.0 * surface.controls.y;
  float skid_b = texture(sampler2D(skids, skid_sampler), at_b, mip_bias).r * colour_mask.a * surface.controls.y;
  albedo = mix(albedo, surface.skid_colour.rgb, skid_a);
  albedo = mix(albedo, surface.skid_colour2.rgb, skid_b);
  vec4 base = vec4(albedo, 1.0);

  if (surface.sampling.y > 0.5) {
    float weight = surface.sampling.y > 1.5 ? 1.0 : clamp(layer.a, 0.0, 1.0);
    reflectance *= sqrt(weight);
  }
  if (surface.rgb_filter.y > 1.0) {
    float ndotv = clamp(dot(N, V), 0.0, 1.0);
    float g = 1.0 - smoothstep(0.10, 0.35, ndotv);
    reflectance *= sqrt(1.0 + (surface.rgb_filter.y - 1.0) * g);
  }
  float ground = clamp(mix(ground_weight(surface.dry_ground.x, uv.x), ground_weight(surface.dry_ground.y, uv.x), colour_mask.r),
                       0.0, 1.0);
  perceptual = mix(perceptual, surface.dry_ground.z, ground);
  reflectance *= mix(1.0, surface.dry_ground.w / 0.5, ground);
  float ao = mix(1.0, macro.a, max(surface.controls.z, 0.0));
  occlusion *= ao;

#if QUOR_SURFACE_OUTPUT == 1
  out_colour = vec4(base.rgb, perceptual);
#elif QUOR_SURFACE_OUTPUT == 2
  out_colour = vec4(reflectance, occlusion, clamp(layer.a, 0.0, 1.0), 1.0);
#else
  // With the source highlight the engine's specular is off: the directional lights give their
  // diffuse lobe only (a zero reflectance alone would keep the Fresnel grazing term).
  vec3 specular = vec3(0.0);
  bool highlight_on = surface.phong_light.w > 0.0 && surface.phong.x > 0.0;
  if (highlight_on) {
    reflectance = 0.0;
    specular = surface_highlight(world_position, N, clamp(layer.a, 0.0, 1.0), ao, receives) * view.position.w;
  }
  vec3 direct = vec3(0.0);
  for (uint i = 0u; i < view.counts.x && i < 4u; ++i) {
    float lit = receives ? quor_directional_shadow(i, world_position, N) : 1.0;
    vec3 L = normalize(view.light_direction[i].xyz);
    vec3 term = highlight_on ? base.rgb * (1.0 - metallic) * (1.0 / QUOR_PI) * clamp(dot(N, L), 0.0, 1.0)
                             : quor_direct_light(N, V, L, base.rgb, perceptual, metallic, reflectance);
    direct += term * view.light_colour[i].rgb * lit;
  }
  direct += quor_clustered_lights(N, V, world_position, base.rgb, perceptual, metallic, reflectance);
  vec3 ambient = base.rgb * (1.0 - metallic) * view.ambient.rgb * occlusion;
  ambient += quor_environment_light(N, V, world_position, base.rgb, perceptual, metallic, reflectance) * occlusion;
  vec3 colour = (direct + ambient) * view.position.w + material.emissive.rgb;
  colour += specular;
  colour = quor_fog(colour, world_position, V);
  out_colour = vec4(colour, base.a);
#endif
  if (quor_never()) out_colour.rgb += quor_all_inputs();
}
)";

// Like the GLSL function, t is not clamped, so callers that need a result between a and b must
// limit t themselves.
float mix(float a, float b, float t) { return a + (b - a) * t; }
float smoothstep(float e0, float e1, float x) {
  const float t = std::clamp((x - e0) / (e1 - e0), 0.0f, 1.0f);
  return t * t * (3.0f - 2.0f * t);
}
// floor rather than truncation keeps the result non-negative for negative coordinates: -0.25 gives
// 0.75, as in GLSL.
float fract(float x) { return x - std::floor(x); }
// The order of the tests matters: a zero exponent gives 1 even for a zero base. A zero base with a
// negative exponent gives infinity, which the Fresnel term in highlight clamps to 1.
float surface_pow(float x, float e) {
  if (e == 0.0f) return 1.0f;
  if (x <= 0.0f) return e > 0.0f ? 0.0f : INFINITY;
  return std::pow(x, e);
}
// A code up to 1.5 is itself the weight, the same over the whole surface. A larger code derives
// the weight from the position within a texture repeat: 1 up to 0.60, 0 from 0.70. With code 2 and
// u = 3.65 the fraction is 0.65, smoothstep gives 0.5 and so the weight is 0.5.
float ground_weight(float code, float u) { return code > 1.5f ? 1.0f - smoothstep(0.60f, 0.70f, fract(u)) : code; }

}  // namespace

std::string_view trace_name(Specular mode) noexcept {
  switch (mode) {
    case Specular::off: return "Off";
    case Specular::source_base: return "SourceBase";
    case Specular::white_control: return "WhiteControl";
  }
  return "Off";
}

// The shader and modified_input tell the modes apart by comparing with 0.5 and 1.5, so the values
// must stay on their sides of those limits. The enumerator's number indexes the table and has to
// lie between 0 and 2.
float uniform_value(Specular mode) noexcept {
  static constexpr std::array<float, 3> values{0.0f, 1.0f, 2.0f};
  return values[static_cast<std::size_t>(mode)];
}

// Copies the struct in memory order. Its fields must therefore keep the order and the vec4 size of
// the shader's SurfaceUniforms block, which runs from scales to phong_direction; a field moved on
// one side alone would shift the values the shader reads.
std::vector<std::uint8_t> uniform_bytes(const SurfaceUniforms& uniforms) {
  std::vector<std::uint8_t> out(sizeof uniforms);
  std::memcpy(out.data(), &uniforms, sizeof uniforms);
  return out;
}

// Fills in only the light's colour and direction. The lobe's exponent and Fresnel values in phong
// are left as they are, and the shader needs a positive phong[0] as well before it uses the
// highlight.
void set_highlight(SurfaceUniforms& uniforms, const Highlight& highlight) {
  if (!highlight.on) {
    // A zero fourth component is the off switch: the shader then keeps the engine's own specular.
    uniforms.phong_light = {};
    uniforms.phong_direction = {};
    return;
  }
  // The shader takes the dot product of this with a unit reflection vector and clamps it to 1. A
  // direction of length 2 would reach that limit at 60 degrees from the centre and flatten the
  // lobe, so the length is removed here.
  const math::Vec3 d = math::normalize({highlight.direction[0], highlight.direction[1], highlight.direction[2]});
  uniforms.phong_light = {highlight.colour[0], highlight.colour[1], highlight.colour[2], 1.0f};
  uniforms.phong_direction = {d.x, d.y, d.z, 0.0f};
}

void set_specular(SurfaceUniforms& uniforms, Specular mode) { uniforms.sampling[1] = uniform_value(mode); }

// The view refers to static storage, so it may be kept without a copy.
std::string_view fragment_text() noexcept { return surface_text; }

// The bindings listed here must agree with the set 1 layout numbers in the shader text, and each
// texture is paired with its own sampler. surface_material labels its data with the same
// kind_name, which ties a material to this description.
material::Extension extension() {
  material::Extension e;
  e.name = std::string(kind_name);
  e.uniform_bindings = {binding::surface};
  e.fragment = fragment_shader;
  e.textures = {{binding::first, binding::first_sampler, material::TextureDimension::d2},
                {binding::second, binding::second_sampler, material::TextureDimension::d2},
                {binding::macro_map, binding::macro_sampler, material::TextureDimension::d2},
                {binding::skids, binding::skid_sampler, material::TextureDimension::d2}};
  return e;
}

std::expected<void, std::string> register_kind(material::Kinds& kinds) { return kinds.add(extension()); }

// Stores the text under the handle that extension names as its fragment stage, so a renderer needs
// both this call and register_kind before it can draw the kind.
void add_shader(quor_engine::render::shader::Shaders& shaders) {
  shaders.insert(fragment_shader, {std::string(shader_label), quor_engine::render::shader::Stage::fragment, std::string(surface_text)});
}

// Takes the base by value and returns it with its extension replaced; the other fields stay, and
// the shader starts from them for roughness, metallic and reflectance. The uniforms are copied as
// bytes, so later changes to the surface do not reach the material.
material::StandardMaterial surface_material(material::StandardMaterial base, const Surface& surface) {
  material::ExtensionData data;
  data.kind = std::string(kind_name);
  data.uniforms[binding::surface] = uniform_bytes(surface.uniforms);
  data.textures[binding::first] = surface.first;
  data.textures[binding::second] = surface.second;
  // The macro map is optional, and without one its binding gets no entry.
  if (surface.macro_map) data.textures[binding::macro_map] = *surface.macro_map;
  data.textures[binding::skids] = surface.skids;
  base.extension = std::move(data);
  return base;
}

// Repeating in u and v lets the scaled coordinates run far beyond 0 to 1, as the skid and
// world-projected lookups do. The upper level limit of 32 is above the mip count of any real
// texture, so it does not cut the chain.
quor_engine::image::ImageSampler sampler(bool anisotropic) noexcept {
  using quor_engine::image::SamplerAddress;
  using quor_engine::image::SamplerFilter;
  quor_engine::image::ImageSampler s;
  s.address_u = s.address_v = SamplerAddress::repeat;
  s.address_w = SamplerAddress::clamp_to_edge;
  s.mag = s.min = s.mipmap = SamplerFilter::linear;
  s.lod_min = 0.0f;
  s.lod_max = 32.0f;
  s.anisotropy = anisotropic ? 16.0f : 1.0f;
  return s;
}

// Does the shader's work between the standard input and the lighting, with texture reads going
// through the sample callback. The fragment's normal must have unit length, since it is not
// normalised here as it is in the shader.
Input modified_input(const SurfaceUniforms& u, const Fragment& f, Input in, const Sample& sample) {
  const float mip_bias = u.sampling[0] > 0.5f ? f.view_mip_bias : 0.0f;
  std::array<float, 2> tuv = f.uv;
  // A positive controls[3] replaces the mesh coordinates with a projection along the normal's
  // largest axis. For an upward normal, position (10, 2, 4) and scale 0.5 the lookup is at (5, 2).
  // The small margin in m settles near ties in the fixed order y, x, z instead of by rounding, and
  // the absolute values give both faces the same plane.
  if (u.controls[3] > 0.0f) {
    const math::Vec3 n{std::fabs(f.normal.x), std::fabs(f.normal.y), std::fabs(f.normal.z)};
    const math::Vec3 p = f.position * u.controls[3];
    const float m = std::max(n.x, std::max(n.y, n.z)) - 0.0001f;
    tuv = n.y >= m ? std::array{p.x, p.z} : n.x >= m ? std::array{p.y, p.z} : std::array{p.x, p.y};
  }
  const Vec4 a = sample(Texture::first, tuv, mip_bias);
  const Vec4 b = sample(Texture::second, tuv, mip_bias);
  const Vec4 macro = sample(Texture::macro_map, f.uv1, mip_bias);
  std::array<float, 3> first{a[0], a[1], a[2]};
  std::array<float, 3> second{b[0], b[1], b[2]};
  // The mask is stored as a float: 1 softens the first layer, 2 the second and 3 both.
  const auto bits = static_cast<std::uint32_t>(u.sampling[3]);
  if (u.sampling[2] > 0.0f && u.rgb_filter[0] > 0.0f) {
    const float strength = u.rgb_filter[0];
    const auto soften = [&](Texture t, const Vec4& original, std::array<float, 3>& colour) {
      const Vec4 soft = sample(t, tuv, mip_bias + u.sampling[2]);
      // Softening mixes in a sample from a blurrier mip level. A strength of 1 or more takes that
      // sample as it is, so the mix cannot overshoot. Alpha is not touched, and the layer alpha
      // below still comes from the sharp samples.
      for (int c = 0; c < 3; ++c) colour[c] = strength < 1.0f ? mix(original[c], soft[c], strength) : soft[c];
    };
    if ((bits & 1u) != 0u) soften(Texture::first, a, first);
    if ((bits & 2u) != 0u) soften(Texture::second, b, second);
  }
  const float r = f.colour[0];
  const float layer_alpha = mix(a[3], b[3], r);
  // A negative controls[2] switches the macro map off entirely: its colour gets weight 0 here, and
  // the occlusion step at the end clamps the same value to 0.
  const float macro_weight = u.controls[2] < 0.0f ? 0.0f : f.colour[1];
  std::array<float, 3> albedo{};
  for (int c = 0; c < 3; ++c) albedo[c] = mix(mix(first[c], second[c], r), macro[c], macro_weight);
  // The two skid lookups share one texture. The second runs mirrored in u, with its own v scale
  // and offset, so the marks do not coincide. Both use the second UV set, even when the layers are
  // projected from world position.
  const Vec4 at_a = sample(Texture::skids, {f.uv1[0] * u.scales[2] + u.scales[3], f.uv1[1] * u.scales[0] + u.scales[3]}, mip_bias);
  const Vec4 at_b = sample(Texture::skids, {-f.uv1[0] * u.scales[2] + u.controls[0], f.uv1[1] * u.scales[1] + u.controls[0]}, mip_bias);
  // The first skid layer counts double. With a sample of 0.6, a mask alpha of 0.5 and controls[1]
  // at 1 its weight is 0.6, while the same sample in the second layer weighs 0.3.
  const float skid_a = at_a[0] * f.colour[3] * 2.0f * u.controls[1];
  const float skid_b = at_b[0] * f.colour[3] * u.controls[1];
  // The second skid colour goes over the first, so the order of the mixes matters. An albedo of
  // 0.5 with skid colours 0.1 and 0 and weights 0.6 and 0.3 becomes 0.26 and then 0.182.
  for (int c = 0; c < 3; ++c) albedo[c] = mix(mix(albedo[c], u.skid_colour[c], skid_a), u.skid_colour2[c], skid_b);
  // The surface is opaque; the blended alpha is passed on separately as layer_alpha.
  in.base_colour = {albedo[0], albedo[1], albedo[2], 1.0f};
  in.layer_alpha = std::clamp(layer_alpha, 0.0f, 1.0f);

  // Value 1 scales reflectance by the layer alpha, and values 0 and 2 leave it unchanged. Because
  // of the square root it is the squared reflectance that follows the alpha: 0.25 halves the
  // reflectance.
  if (u.sampling[1] > 0.5f) {
    const float weight = u.sampling[1] > 1.5f ? 1.0f : std::clamp(layer_alpha, 0.0f, 1.0f);
    in.reflectance *= std::sqrt(weight);
  }
  // Raises reflectance at grazing angles only. With a factor of 4, a view cosine of 0.10 or less
  // doubles it, and from 0.35 upwards nothing changes.
  if (u.rgb_filter[1] > 1.0f) {
    const math::Vec3 v = math::normalize(f.camera - f.position);
    const float ndotv = std::clamp(math::dot(f.normal, v), 0.0f, 1.0f);
    const float g = 1.0f - smoothstep(0.10f, 0.35f, ndotv);
    in.reflectance *= std::sqrt(1.0f + (u.rgb_filter[1] - 1.0f) * g);
  }
  // Uses the mesh coordinates, not the projected ones, and the same red mask that blends the two
  // layers.
  const float ground =
      std::clamp(mix(ground_weight(u.dry_ground[0], f.uv[0]), ground_weight(u.dry_ground[1], f.uv[0]), r), 0.0f, 1.0f);
  in.perceptual_roughness = mix(in.perceptual_roughness, u.dry_ground[2], ground);
  // A dry-ground reflectance of 0.5 is neutral; 0.25 halves the value where ground is 1.
  in.reflectance *= mix(1.0f, u.dry_ground[3] / 0.5f, ground);
  // With controls[2] at 0.5 a macro alpha of 0.6 multiplies occlusion by 0.8.
  in.occlusion *= mix(1.0f, macro[3], std::max(u.controls[2], 0.0f));
  return in;
}

// Computes a Phong lobe around the mirrored view ray. The caller passes in the shadow factor,
// which the shader looks up for the strongest directional light, and the shader's later scaling by
// view.position.w is not included.
math::Vec3 highlight(const SurfaceUniforms& u, const Fragment& f, float alpha, float ao, float shadow) {
  if (u.phong[2] <= 0.0f) return {};
  const math::Vec3 i = math::normalize(f.position - f.camera);
  const float i_n = math::dot(i, f.normal);
  // i points from the camera to the surface, so i_n is -1 head-on and 0 at grazing. With a
  // positive exponent the term runs from phong[1] to phong[2] between them. The max guards against
  // a sum just below 0 from rounding.
  const float fresnel = mix(u.phong[1], u.phong[2], std::clamp(surface_pow(std::max(1.0f + i_n, 0.0f), u.phong[3]), 0.0f, 1.0f));
  const math::Vec3 r = i - f.normal * (2.0f * i_n);
  const float lobe = surface_pow(std::clamp(math::dot(r, {u.phong_direction[0], u.phong_direction[1], u.phong_direction[2]}), 0.0f, 1.0f),
                                 u.phong[0]);
  const float k = lobe * alpha * fresnel * ao * 4.0f * shadow;
  return math::Vec3{u.phong_light[0], u.phong_light[1], u.phong_light[2]} * k;
}

// Returns the index of the light with the largest single channel, or nothing for an empty list.
// The shader's search covers the first four lights at most, so the two match for lists up to that
// length.
std::optional<std::size_t> sun(const std::vector<math::Vec3>& colours) {
  std::optional<std::size_t> best;
  // Starting below zero lets even a black light be chosen.
  float strongest = -1.0f;
  for (std::size_t i = 0; i < colours.size(); ++i) {
    const float m = std::max(colours[i].x, std::max(colours[i].y, colours[i].z));
    // The strict comparison keeps the earlier light on a tie: (0.2, 0.9, 0.1) followed by (0.9,
    // 0.9, 0.9) gives index 0.
    if (m > strongest) {
      strongest = m;
      best = i;
    }
  }
  return best;
}

}  // namespace quor_app::track_surface
