// The directional shadow lookup of the forward pass: the view's map of cascades (set 0) and
// the comparison that reads it. Kept in a library of its own so that a module can replace the
// lookup's text as a whole.
layout(set = 0, binding = 11) uniform texture2DArray shadow_map;
layout(set = 0, binding = 12) uniform samplerShadow shadow_sampler;

float quor_view_depth(vec3 p) { return dot(view.view_depth_row.xyz, p) + view.view_depth_row.w; }

// 1 lit, 0 in shadow: the first cascade whose far bound is past the fragment, looked up with a
// 2x2 comparison (the hardware filter, SHADOW_FILTER_HARDWARE_2X2; the only filter built).
// Depth is reverse-Z: the fragment is lit where its depth is at least the caster's.
float quor_directional_shadow(uint light, vec3 P, vec3 N) {
  if (float(light) != view.shadow_params.x || view.shadow_params.y < 0.5) return 1.0;
  float depth = quor_view_depth(P);
  uint cascades = uint(view.shadow_params.y);
  for (uint i = 0u; i < cascades && i < 4u; ++i) {
    if (depth < view.cascade_bounds[i].x) {
      vec3 offset = N * view.shadow_params.w * view.cascade_bounds[i].y;
      vec4 clip = view.cascade_clip_from_world[i] * vec4(P + offset, 1.0);
      vec3 ndc = clip.xyz / clip.w;
      vec2 uv = ndc.xy * 0.5 + 0.5;
      if (any(lessThan(uv, vec2(0.0))) || any(greaterThan(uv, vec2(1.0)))) return 1.0;
      return texture(sampler2DArrayShadow(shadow_map, shadow_sampler), vec4(uv, float(i), ndc.z + view.shadow_params.z));
    }
  }
  return 1.0;
}

