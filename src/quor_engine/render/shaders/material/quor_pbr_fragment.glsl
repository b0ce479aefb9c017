// #define_import_path quor_pbr_fragment
// The standard material's fragment inputs and set, and the steps of standard.frag's forward
// shading as functions, for the fragment shaders of extended materials that shade as it does
// with a change of their own: the base colour (with the material's alpha discard), the PBR input
// built from the material's textures, one lighting evaluation of that input. Only the base colour
// is sampled with the view's mip bias (0 unless the camera sets one, as standard.frag samples).
// standard.frag itself includes it (defining QUOR_STANDARD_FRAGMENT, with the inputs, the set and
// the helpers declared already) for the PBR input of a view with a normal prepass.
#ifndef QUOR_STANDARD_FRAGMENT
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
#endif

// Whether the fragment receives shadows, and its visibility-range fade.
bool quor_receives_shadows() { return packed_fade < 1.5; }
float quor_fade() { return quor_receives_shadows() ? packed_fade : packed_fade - 2.0; }

// The base colour: the material's, times the vertex colour and the base colour texture, with
// the material's alpha discard.
vec4 quor_pbr_base_colour() {
  vec4 base = material.base_colour;
#ifdef VERTEX_COLORS
  base *= vertex_colour;
#endif
#ifdef STANDARD_MATERIAL_BASE_COLOR_TEXTURE
  base *= texture(sampler2D(base_colour_texture, material_sampler), uv, view.lod.x);
#endif
#ifdef MAY_DISCARD
  if (base.a < material.params.w) discard;
#endif
#ifdef ALPHA_MASK
  base.a = 1.0;
#endif
  return base;
}

#ifdef QUOR_LOAD_PREPASS_NORMALS
// The normal prepass's target: world normals packed into 0..1. Only single-sampled views load
// it, so the sample index is always 0.
layout(set = 0, binding = 13) uniform texture2D prepass_normal_texture;

vec3 quor_prepass_normal(vec4 frag_coord, int sample_index) {
  vec3 packed = texelFetch(sampler2D(prepass_normal_texture, environment_sampler), ivec2(frag_coord.xy), 0).xyz;
  return normalize(packed * 2.0 - 1.0);
}
#endif

struct QuorPbrInput {
  vec4 base;
  vec3 N;
  vec3 coat_N;  // the clear coat's normal: the surface's own, without the normal map
  vec3 V;
  float perceptual;
  float metallic;
  float reflectance;
  float occlusion;
  vec3 emissive;
  bool receives;
};

QuorPbrInput quor_pbr_input(vec4 base) {
  QuorPbrInput pbr;
  pbr.base = base;
  pbr.receives = quor_receives_shadows();
#ifdef QUOR_LOAD_PREPASS_NORMALS
  pbr.N = quor_prepass_normal(gl_FragCoord, 0);
#else
  vec3 N = normalize(world_normal);
#ifdef DOUBLE_SIDED
  if (!gl_FrontFacing) N = -N;
#endif
  pbr.coat_N = N;
#ifdef STANDARD_MATERIAL_NORMAL_MAP
  vec3 T = normalize(world_tangent.xyz - N * dot(N, world_tangent.xyz));
  vec3 B = cross(N, T) * world_tangent.w;
  vec3 tn = texture(sampler2D(normal_map_texture, material_sampler), uv).rgb * 2.0 - 1.0;
  N = normalize(mat3(T, B, N) * tn);
#endif
  pbr.N = N;
#endif
  pbr.perceptual = material.params.x;
  pbr.metallic = material.params.y;
#ifdef STANDARD_MATERIAL_METALLIC_ROUGHNESS_TEXTURE
  vec4 mr = texture(sampler2D(metallic_roughness_texture, material_sampler), uv);
  pbr.perceptual *= mr.g;
  pbr.metallic *= mr.b;
#endif
  pbr.reflectance = material.params.z;
  pbr.occlusion = 1.0;
#ifdef STANDARD_MATERIAL_OCCLUSION_TEXTURE
  pbr.occlusion = texture(sampler2D(occlusion_texture, material_sampler), uv).r;
#endif
  pbr.V = normalize(view.position.xyz - world_position);
  pbr.emissive = material.emissive.rgb;
#ifdef STANDARD_MATERIAL_EMISSIVE_TEXTURE
  pbr.emissive *= texture(sampler2D(emissive_texture, material_sampler), uv).rgb;
#endif
  return pbr;
}

// The directional, clustered and image-based light of the input, times the exposure, and its
// emission.
vec3 quor_pbr_lighting(QuorPbrInput pbr) {
  vec3 N = pbr.N;
  vec3 V = pbr.V;
  vec3 direct = vec3(0.0);
  for (uint i = 0u; i < view.counts.x && i < 4u; ++i) {
    float lit = pbr.receives ? quor_directional_shadow(i, world_position, N) : 1.0;
    vec3 L = normalize(view.light_direction[i].xyz);
    vec2 coat = quor_clear_coat(pbr.coat_N, V, L, material.coat.x, material.coat.y);
    direct += (quor_direct_light(N, V, L, pbr.base.rgb, pbr.perceptual, pbr.metallic, pbr.reflectance) * coat.y + vec3(coat.x)) *
              view.light_colour[i].rgb * lit;
  }
  direct += quor_clustered_lights(N, V, world_position, pbr.base.rgb, pbr.perceptual, pbr.metallic, pbr.reflectance);
  vec3 ambient = pbr.base.rgb * (1.0 - pbr.metallic) * view.ambient.rgb * pbr.occlusion;
  ambient += quor_environment_light(N, V, world_position, pbr.base.rgb, pbr.perceptual, pbr.metallic, pbr.reflectance) * pbr.occlusion;
  return (direct + ambient) * view.position.w + pbr.emissive;
}

// The colour as the target takes it under the material's blend.
vec4 quor_pbr_output(vec3 colour, float alpha) {
#if defined(BLEND_ADD)
  return vec4(colour * alpha, 0.0);
#elif defined(BLEND_MULTIPLY)
  return vec4(colour * alpha, alpha);
#else
  return vec4(colour, alpha);
#endif
}
