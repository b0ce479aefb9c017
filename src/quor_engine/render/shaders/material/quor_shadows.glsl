// The directional shadow lookup of the forward pass: the view's map of cascades (set 0) and
// the comparison that reads it. Kept in a library of its own so that a module can replace the
// lookup's text as a whole; the helpers above it stay for such a replacement to call.
layout(set = 0, binding = 11) uniform texture2DArray shadow_map;
layout(set = 0, binding = 12) uniform samplerShadow shadow_sampler;

float quor_view_depth(vec3 p) { return dot(view.view_depth_row.xyz, p) + view.view_depth_row.w; }

// The hardware's 2x2 comparison at a map position of a layer (SHADOW_FILTER_HARDWARE_2X2).
// Depth is reverse-Z: the fragment is lit where its depth is at least the caster's.
float quor_shadow_compare(vec2 uv, float layer, float depth) {
  return texture(sampler2DArrayShadow(shadow_map, shadow_sampler), vec4(uv, layer, depth));
}

// The first cascade whose far bound is past the view depth; the cascade count when none is.
uint quor_cascade_index(float depth) {
  uint cascades = min(uint(view.shadow_params.y), 4u);
  for (uint i = 0u; i < cascades; ++i) {
    if (depth < view.cascade_bounds[i].x) return i;
  }
  return cascades;
}

// The light-local position of a world point in cascade i: map position in xy, depth in z, and
// w = 0 where the cascade has no map (the point reads as lit).
vec4 quor_cascade_position(uint i, vec3 P) {
  vec4 clip = view.cascade_clip_from_world[i] * vec4(P, 1.0);
  if (clip.w <= 0.0) return vec4(0.0);
  vec3 ndc = clip.xyz / clip.w;
  return vec4(ndc.xy * 0.5 + 0.5, ndc.z, 1.0);
}

// One cascade's own sample: the point moved along the normal by the light's normal bias in
// texels and towards the light by its depth bias, then one 2x2 comparison.
float quor_cascade_sample(uint light, uint i, vec3 P, vec3 N) {
  vec3 offset = N * view.shadow_params.w * view.cascade_bounds[i].y + view.light_direction[light].xyz * view.shadow_params.z;
  vec4 at = quor_cascade_position(i, P + offset);
  if (at.w == 0.0 || any(lessThan(at.xy, vec2(0.0))) || any(greaterThan(at.xy, vec2(1.0)))) return 1.0;
  return quor_shadow_compare(at.xy, float(i), at.z);
}

// 1 lit, 0 in shadow.
float quor_directional_shadow(uint light, vec3 P, vec3 N) {
  if (float(light) != view.shadow_params.x || view.shadow_params.y < 0.5) return 1.0;
  uint i = quor_cascade_index(quor_view_depth(P));
  if (i >= uint(view.shadow_params.y) || i >= 4u) return 1.0;
  return quor_cascade_sample(light, i, P, N);
}
