// Grading and tone mapping of a linear HDR colour. post.cpp holds the CPU reference, which
// follows the same steps in the same order.
const vec3 QUOR_LUMA = vec3(0.2126, 0.7152, 0.0722);

float quor_luma(vec3 c) { return dot(c, QUOR_LUMA); }

// Saturation, contrast around middle grey, gain and lift, then the gamma exponent.
vec3 quor_grade_section(vec3 c, vec4 scgg, float lift) {
  c = mix(vec3(quor_luma(c)), c, scgg.x);
  c = (c - vec3(0.18)) * scgg.y + vec3(0.18);
  c = c * scgg.w + vec3(lift);
  return pow(max(c, vec3(0.0)), vec3(scgg.z));
}

// A rotation of the hue: around the grey axis by `angle` radians.
vec3 quor_rotate_hue(vec3 c, float angle) {
  const vec3 k = vec3(0.57735026918962576);
  float co = cos(angle);
  float si = sin(angle);
  return c * co + cross(k, c) * si + k * dot(k, c) * (1.0 - co);
}

vec3 quor_agx(vec3 c) {
  const mat3 inset = mat3(0.842479062253094, 0.0423282422610123, 0.0423756549057051,
                          0.0784335999999992, 0.878468636469772, 0.0784336,
                          0.0792237451477643, 0.0791661274605434, 0.879142973793104);
  const mat3 outset = mat3(1.19687900512017, -0.0528968517574562, -0.0529716355144438,
                           -0.0980208811401368, 1.15190312990417, -0.0980434501171241,
                           -0.0990297440797205, -0.0989611768448433, 1.15107367264116);
  const float min_ev = -12.47393;
  const float max_ev = 4.026069;
  vec3 v = inset * max(c, vec3(0.0));
  v = clamp(log2(max(v, vec3(1e-10))), vec3(min_ev), vec3(max_ev));
  v = (v - vec3(min_ev)) / (max_ev - min_ev);
  vec3 v2 = v * v;
  vec3 v4 = v2 * v2;
  v = 15.5 * v4 * v2 - 40.14 * v4 * v + 31.96 * v4 - 6.868 * v2 * v + 0.4298 * v2 + 0.1191 * v - vec3(0.00232);
  v = outset * v;
  return pow(max(v, vec3(0.0)), vec3(2.2));
}

struct QuorGrading {
  vec4 global;    // exposure factor, post saturation, hue (radians)
  vec4 range;     // midtones start, end
  vec4 shadows;   // saturation, contrast, gamma, gain
  vec4 midtones;
  vec4 highlights;
  vec4 lifts;     // shadows, midtones, highlights
};

// The operator is chosen by a define (TONEMAP_REINHARD, TONEMAP_AGX; neither: none), so the
// shader's flow never depends on the grading's values.
vec3 quor_tonemap(vec3 c, QuorGrading g) {
  c = c * g.global.x;
  c = quor_rotate_hue(c, g.global.z);
  float l = quor_luma(c);
  float ws = 1.0 - smoothstep(0.0, g.range.x, l);
  float wh = smoothstep(g.range.y, 1.0, l);
  float wm = max(1.0 - ws - wh, 0.0);
  c = quor_grade_section(c, g.shadows, g.lifts.x) * ws + quor_grade_section(c, g.midtones, g.lifts.y) * wm +
      quor_grade_section(c, g.highlights, g.lifts.z) * wh;
#if defined(TONEMAP_REINHARD)
  c = max(c, vec3(0.0));
  c = c / (vec3(1.0) + c);
#elif defined(TONEMAP_AGX)
  c = quor_agx(c);
#endif
  return mix(vec3(quor_luma(c)), c, g.global.y);
}
