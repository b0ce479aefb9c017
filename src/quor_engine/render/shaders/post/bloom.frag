#version 450
// The bloom chain: BLOOM_DOWNSAMPLE averages a 13-tap box of the level above (the first pass
// also applies the soft threshold); otherwise the level below is read with a 3x3 tent and
// written with its weight in alpha, for the blend to mix or add it.
layout(location = 0) in vec2 uv;
layout(location = 0) out vec4 colour;
layout(set = 0, binding = 0) uniform texture2D source;
layout(set = 0, binding = 1) uniform sampler source_sampler;
layout(push_constant) uniform Step {
  vec4 texel;      // xy: the source's texel size
  vec4 threshold;  // x threshold, y softness, z 1 on the first downsample
  vec4 weight;     // x: what the pass's output carries in alpha
} step_;

vec3 at(vec2 p) { return texture(sampler2D(source, source_sampler), p).rgb; }

void main() {
  vec2 t = step_.texel.xy;
#ifdef BLOOM_DOWNSAMPLE
  vec3 a = at(uv + t * vec2(-1.0, -1.0));
  vec3 b = at(uv + t * vec2(1.0, -1.0));
  vec3 c = at(uv + t * vec2(-1.0, 1.0));
  vec3 d = at(uv + t * vec2(1.0, 1.0));
  vec3 e = at(uv);
  vec3 sum = (a + b + c + d) * 0.125 + e * 0.5;
  if (step_.threshold.z > 0.5 && step_.threshold.x > 0.0) {
    float knee = step_.threshold.x * step_.threshold.y;
    float brightness = max(sum.r, max(sum.g, sum.b));
    float soft = clamp(brightness - step_.threshold.x + knee, 0.0, 2.0 * knee);
    soft = soft * soft / (4.0 * knee + 1e-5);
    float contribution = max(soft, brightness - step_.threshold.x) / max(brightness, 1e-5);
    sum *= contribution;
  }
  colour = vec4(sum, 1.0);
#else
  vec3 sum = at(uv) * 4.0;
  sum += (at(uv + vec2(t.x, 0.0)) + at(uv - vec2(t.x, 0.0)) + at(uv + vec2(0.0, t.y)) + at(uv - vec2(0.0, t.y))) * 2.0;
  sum += at(uv + t) + at(uv - t) + at(uv + vec2(t.x, -t.y)) + at(uv + vec2(-t.x, t.y));
  colour = vec4(sum / 16.0 * step_.weight.x, step_.weight.x);
#endif
}
