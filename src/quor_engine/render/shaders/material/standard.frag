#version 450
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
  vec4 coat;    // clear coat, clear-coat perceptual roughness, index of refraction (not drawn), 0
} material;
layout(set = 1, binding = 1) uniform sampler material_sampler;
layout(set = 1, binding = 2) uniform texture2D base_colour_texture;
layout(set = 1, binding = 3) uniform texture2D emissive_texture;
layout(set = 1, binding = 4) uniform texture2D metallic_roughness_texture;
layout(set = 1, binding = 5) uniform texture2D normal_map_texture;
layout(set = 1, binding = 6) uniform texture2D occlusion_texture;

#ifndef PREPASS_PIPELINE
layout(location = 0) out vec4 out_colour;
#elif defined(NORMAL_PREPASS)
// The normal prepass's target: the shading normal packed into 0..1.
layout(location = 0) out vec4 out_normal;
#endif

// A 4x4 ordered dither: the fraction `fade` of the pixels survives.
bool quor_dither_keeps(float amount) {
  const float bayer[16] = float[16](0.0, 8.0, 2.0, 10.0, 12.0, 4.0, 14.0, 6.0, 3.0, 11.0, 1.0, 9.0, 15.0, 7.0, 13.0, 5.0);
  ivec2 p = ivec2(gl_FragCoord.xy) & 3;
  return amount > (bayer[p.y * 4 + p.x] + 0.5) / 16.0;
}

// True only for a view no camera makes (counts.y is never written): reading every input under it
// keeps the stage's interface equal to the vertex stage's outputs, which drivers without relaxed
// interface matching otherwise warn about.
bool quor_never() { return view.counts.y == 0xffffffffu; }
vec3 quor_all_inputs() {
  vec3 sum = world_position + world_normal + world_tangent.xyz + vertex_colour.rgb + vec3(uv, packed_fade);
#ifdef VERTEX_UVS_B
  sum += vec3(uv_b, 0.0);
#endif
  return sum;
}

#ifdef QUOR_LOAD_PREPASS_NORMALS
// In a view with a normal prepass the surface's normals are the fragment library's PBR input's,
// which takes the shading normal from the prepass.
#define QUOR_STANDARD_FRAGMENT
#include "quor_pbr_fragment.glsl"
#endif

void main() {
  bool receives = packed_fade < 1.5;
  float fade = receives ? packed_fade : packed_fade - 2.0;
#ifdef VISIBILITY_RANGE_DITHER
  if (!quor_dither_keeps(fade)) discard;
#endif
  vec4 base = material.base_colour;
#ifdef VERTEX_COLORS
  base *= vertex_colour;
#endif
#ifdef STANDARD_MATERIAL_BASE_COLOR_TEXTURE
  base *= texture(sampler2D(base_colour_texture, material_sampler), uv);
#endif
#ifdef MAY_DISCARD
  if (base.a < material.params.w) discard;
#endif
#ifdef ALPHA_MASK
  base.a = 1.0;
#endif
#ifdef PREPASS_PIPELINE
  if (quor_never() && dot(quor_all_inputs(), vec3(1.0)) > 0.0) discard;
#ifdef NORMAL_PREPASS
  vec3 N = normalize(world_normal);
#ifdef DOUBLE_SIDED
  if (!gl_FrontFacing) N = -N;
#endif
#ifdef STANDARD_MATERIAL_NORMAL_MAP
  vec3 T = normalize(world_tangent.xyz - N * dot(N, world_tangent.xyz));
  vec3 B = cross(N, T) * world_tangent.w;
  vec3 tn = texture(sampler2D(normal_map_texture, material_sampler), uv).rgb * 2.0 - 1.0;
  N = normalize(mat3(T, B, N) * tn);
#endif
  out_normal = vec4(N * 0.5 + 0.5, 1.0);
#endif
#else
  vec3 colour;
#ifdef UNLIT
  colour = base.rgb;
#else
#ifdef QUOR_LOAD_PREPASS_NORMALS
  QuorPbrInput pbr = quor_pbr_input(base);
  vec3 N = pbr.N;
  vec3 coat_N = pbr.coat_N;
#else
  vec3 N = normalize(world_normal);
#ifdef DOUBLE_SIDED
  if (!gl_FrontFacing) N = -N;
#endif
#ifdef STANDARD_MATERIAL_NORMAL_MAP
  vec3 T = normalize(world_tangent.xyz - N * dot(N, world_tangent.xyz));
  vec3 B = cross(N, T) * world_tangent.w;
  vec3 tn = texture(sampler2D(normal_map_texture, material_sampler), uv).rgb * 2.0 - 1.0;
  N = normalize(mat3(T, B, N) * tn);
#endif
  vec3 coat_N = N;
#endif
  float perceptual = material.params.x;
  float metallic = material.params.y;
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
  vec3 direct = vec3(0.0);
  for (uint i = 0u; i < view.counts.x && i < 4u; ++i) {
    float lit = receives ? quor_directional_shadow(i, world_position, N) : 1.0;
    vec3 L = normalize(view.light_direction[i].xyz);
    vec2 coat = quor_clear_coat(coat_N, V, L, material.coat.x, material.coat.y);
    direct += (quor_direct_light(N, V, L, base.rgb, perceptual, metallic, material.params.z) * coat.y + vec3(coat.x)) *
              view.light_colour[i].rgb * lit;
  }
  direct += quor_clustered_lights(N, V, world_position, base.rgb, perceptual, metallic, material.params.z);
  vec3 ambient = base.rgb * (1.0 - metallic) * view.ambient.rgb * occlusion;
  ambient += quor_environment_light(N, V, world_position, base.rgb, perceptual, metallic, material.params.z) * occlusion;
  vec3 emissive = material.emissive.rgb;
#ifdef STANDARD_MATERIAL_EMISSIVE_TEXTURE
  emissive *= texture(sampler2D(emissive_texture, material_sampler), uv).rgb;
#endif
  colour = (direct + ambient) * view.position.w + emissive;
#endif
#ifndef UNLIT
  colour = quor_fog(colour, world_position, normalize(view.position.xyz - world_position));
#endif
  if (quor_never()) colour += quor_all_inputs();
#if defined(BLEND_ADD)
  out_colour = vec4(colour * base.a, 0.0);
#elif defined(BLEND_MULTIPLY)
  out_colour = vec4(colour * base.a, base.a);
#else
  out_colour = vec4(colour, base.a);
#endif
#endif
}
