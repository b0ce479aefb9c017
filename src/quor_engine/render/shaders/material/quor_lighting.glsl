// Clustered point and spot lights, environment cubes, the local probe, directional shadows
// (quor_shadows.glsl) and distance fog, for the forward fragment stage. light.cpp holds the CPU forms of the
// attenuations.
layout(set = 0, binding = 6) uniform textureCube environment_diffuse;
layout(set = 0, binding = 7) uniform textureCube environment_specular;
layout(set = 0, binding = 8) uniform textureCube probe_diffuse;
layout(set = 0, binding = 9) uniform textureCube probe_specular;
layout(set = 0, binding = 10) uniform sampler environment_sampler;

#include "quor_shadows.glsl"

float quor_range_attenuation(float distance, float range) {
  if (!(range > 0.0)) return 0.0;
  float ratio = distance / range;
  float window = clamp(1.0 - ratio * ratio * ratio * ratio, 0.0, 1.0);
  return window * window / max(distance * distance, 0.0001);
}

float quor_spot_attenuation(float cos_angle, float cos_outer, float cos_inner) {
  float t = clamp((cos_angle - cos_outer) / max(cos_inner - cos_outer, 0.0001), 0.0, 1.0);
  return cos_angle > cos_outer ? t * t : 0.0;
}


uint quor_cluster(vec3 world_position) {
  uvec3 dims = view.cluster_dims.xyz;
  float depth = quor_view_depth(world_position);
  float first = view.cluster_depth.x;
  float far = view.cluster_depth.y;
  uint cz = 0u;
  if (dims.z > 1u && depth >= first) {
    float t = log(depth / first) / log(far / first);
    cz = uint(clamp(floor(t * float(dims.z - 1u)) + 1.0, 1.0, float(dims.z - 1u)));
  }
  vec2 f = (gl_FragCoord.xy - view.viewport.xy) / view.viewport.zw;
  uint cx = min(uint(max(f.x, 0.0) * float(dims.x)), dims.x - 1u);
  uint cy = min(uint(max(f.y, 0.0) * float(dims.y)), dims.y - 1u);
  return (cz * dims.y + cy) * dims.x + cx;
}

// One point or spot light's direct light at P. A module may add a term of its own ahead of this
// function and branch to it inside the loop below.
vec3 quor_clustered_light(Clusterable l, vec3 N, vec3 V, vec3 P, vec3 base, float perceptual, float metallic, float reflectance) {
  vec3 to_light = l.position_range.xyz - P;
  float d = length(to_light);
  vec3 L = to_light / max(d, 0.0001);
  float attenuation = quor_range_attenuation(d, l.position_range.w);
  if (l.colour_kind.w > 0.5) {
    attenuation *= quor_spot_attenuation(dot(-L, l.direction_cos_outer.xyz), l.direction_cos_outer.w, l.cos_inner.x);
  }
  if (attenuation > 0.0) return quor_direct_light(N, V, L, base, perceptual, metallic, reflectance) * l.colour_kind.rgb * attenuation;
  return vec3(0.0);
}

vec3 quor_clustered_lights(vec3 N, vec3 V, vec3 P, vec3 base, float perceptual, float metallic, float reflectance) {
  uvec2 range = cluster_ranges[quor_cluster(P)];
  vec3 sum = vec3(0.0);
  // Point and spot lights (direct)
  for (uint i = 0u; i < range.y; ++i) {
    uint light_id = cluster_indices[range.x + i];
    Clusterable l = clusterables[light_id];
    sum += quor_clustered_light(l, N, V, P, base, perceptual, metallic, reflectance);
  }
  // End of the point and spot lights (direct)
  return sum;
}

// Cubes hold the world with Z mirrored (their faces are rendered by right-handed cameras into
// the left-handed layers), so lookups turn z round.
vec3 quor_cube(vec3 d) { return vec3(d.x, d.y, -d.z); }

vec3 quor_rotate(vec4 q, vec3 v) {
  vec3 t = 2.0 * cross(q.xyz, v);
  return v + q.w * t + cross(q.xyz, t);
}

// The split-sum scale and bias of the specular lobe, fitted analytically.
vec3 quor_environment_brdf(vec3 f0, float perceptual, float NoV) {
  const vec4 c0 = vec4(-1.0, -0.0275, -0.572, 0.022);
  const vec4 c1 = vec4(1.0, 0.0425, 1.04, -0.04);
  vec4 r = perceptual * c0 + c1;
  float a004 = min(r.x * r.x, exp2(-9.28 * NoV)) * r.x + r.y;
  vec2 ab = vec2(-1.04, 1.04) * a004 + r.zw;
  return f0 * ab.x + ab.y;
}

// The image-based light at P: the view's map, and the probe's where P is inside its box
// (weighted down over the falloff towards its faces), its reflections corrected against the box.
vec3 quor_environment_light(vec3 N, vec3 V, vec3 P, vec3 base, float perceptual, float metallic, float reflectance) {
  float NoV = max(dot(N, V), 0.0001);
  vec3 R = reflect(-V, N);
  vec3 f0 = quor_f0(base, metallic, reflectance);
  vec3 diffuse_colour = base * (1.0 - metallic);
  vec3 brdf = quor_environment_brdf(f0, perceptual, NoV);
  vec3 result = vec3(0.0);
  if (view.environment.z > 0.5) {
    vec3 d = texture(samplerCube(environment_diffuse, environment_sampler), quor_cube(quor_rotate(view.environment_rotation, N))).rgb;
    vec3 s = textureLod(samplerCube(environment_specular, environment_sampler), quor_cube(quor_rotate(view.environment_rotation, R)),
                        perceptual * view.environment.y).rgb;
    result = (d * diffuse_colour + s * brdf) * view.environment.x;
  }
  if (view.environment.w > 0.5) {
    vec3 local = (view.probe_from_world * vec4(P, 1.0)).xyz;
    vec3 edge = (vec3(0.5) - abs(local)) / max(view.probe_falloff.xyz * 0.5, vec3(0.0001));
    vec3 w3 = clamp(edge, 0.0, 1.0);
    float weight = w3.x * w3.y * w3.z;
    if (weight > 0.0) {
      vec3 dir = mat3(view.probe_from_world) * R;
      vec3 far_side = (sign(dir) * 0.5 - local) / dir;
      float t = min(min(far_side.x, far_side.y), far_side.z);
      vec3 hit = (view.world_from_probe * vec4(local + dir * t, 1.0)).xyz;
      vec3 corrected = hit - view.world_from_probe[3].xyz;
      vec3 d = texture(samplerCube(probe_diffuse, environment_sampler), quor_cube(N)).rgb;
      vec3 s = textureLod(samplerCube(probe_specular, environment_sampler), quor_cube(corrected), perceptual * view.probe_params.x).rgb;
      vec3 probe = (d * diffuse_colour + s * brdf) * view.probe_falloff.w;
      result = mix(result, probe, weight);
    }
  }
  return result;
}

vec3 quor_fog(vec3 colour, vec3 P, vec3 V) {
  if (view.fog_params.w < 0.5) return colour;
  float distance = length(view.position.xyz - P);
  float clear = clamp((view.fog_params.z - distance) / max(view.fog_params.z - view.fog_params.y, 0.0001), 0.0, 1.0);
  vec3 fog = view.fog_colour.rgb;
  if (view.counts.x > 0u) {
    float towards = max(dot(-V, normalize(view.light_direction[0].xyz)), 0.0);
    fog += view.fog_light.rgb * view.fog_light.a * pow(towards, view.fog_params.x);
  }
  return mix(colour, fog, (1.0 - clear) * view.fog_colour.a);
}
