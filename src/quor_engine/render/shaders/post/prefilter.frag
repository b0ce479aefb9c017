#version 450
// One face and level of an environment cube, filtered from a source cube: the specular
// radiance of a roughness by GGX importance sampling (the normal, view and reflection taken as
// one), or the diffuse irradiance by cosine-weighted sampling of the hemisphere. Every result is
// a weighted mean, so a constant cube stays constant.
layout(location = 0) in vec2 uv;
layout(location = 0) out vec4 colour;
layout(set = 0, binding = 0) uniform textureCube source;
layout(set = 0, binding = 1) uniform sampler source_sampler;
layout(push_constant) uniform Step {
  uvec4 face_mode_samples;  // face, 0 specular or 1 diffuse, samples
  vec4 roughness;           // x: perceptual roughness of the level
} step_;

const float PI = 3.14159265358979;

// The direction through a texel of a cube face (faces +X, -X, +Y, -Y, +Z, -Z; uv from the
// face's top left).
vec3 cube_direction(uint face, vec2 t) {
  vec2 p = t * 2.0 - 1.0;
  if (face == 0u) return vec3(1.0, -p.y, -p.x);
  if (face == 1u) return vec3(-1.0, -p.y, p.x);
  if (face == 2u) return vec3(p.x, 1.0, p.y);
  if (face == 3u) return vec3(p.x, -1.0, -p.y);
  if (face == 4u) return vec3(p.x, -p.y, 1.0);
  return vec3(-p.x, -p.y, -1.0);
}

vec2 hammersley(uint i, uint n) { return vec2(float(i) / float(n), float(bitfieldReverse(i)) * 2.3283064365386963e-10); }

vec3 at(vec3 d) { return textureLod(samplerCube(source, source_sampler), d, 0.0).rgb; }

void main() {
  uint face = step_.face_mode_samples.x;
  uint n = max(step_.face_mode_samples.z, 1u);
  vec3 N = normalize(cube_direction(face, uv));
  vec3 up = abs(N.y) < 0.999 ? vec3(0.0, 1.0, 0.0) : vec3(1.0, 0.0, 0.0);
  vec3 T = normalize(cross(up, N));
  vec3 B = cross(N, T);
  vec3 sum = vec3(0.0);
  float weight = 0.0;
  if (step_.face_mode_samples.y == 1u) {
    for (uint i = 0u; i < n; ++i) {
      vec2 xi = hammersley(i, n);
      float phi = 2.0 * PI * xi.x;
      float cos_t = sqrt(1.0 - xi.y);
      float sin_t = sqrt(xi.y);
      sum += at(T * (cos(phi) * sin_t) + B * (sin(phi) * sin_t) + N * cos_t);
      weight += 1.0;
    }
  } else {
    float r = step_.roughness.x;
    if (r <= 0.0) {
      sum = at(N);
      weight = 1.0;
    } else {
      float a = r * r;
      for (uint i = 0u; i < n; ++i) {
        vec2 xi = hammersley(i, n);
        float phi = 2.0 * PI * xi.x;
        float cos_t = sqrt((1.0 - xi.y) / (1.0 + (a * a - 1.0) * xi.y));
        float sin_t = sqrt(max(1.0 - cos_t * cos_t, 0.0));
        vec3 H = T * (cos(phi) * sin_t) + B * (sin(phi) * sin_t) + N * cos_t;
        vec3 L = 2.0 * dot(N, H) * H - N;
        float NoL = dot(N, L);
        if (NoL > 0.0) {
          sum += at(L) * NoL;
          weight += NoL;
        }
      }
    }
  }
  colour = vec4(sum / max(weight, 0.0001), 1.0);
}
