#pragma once

#include <string_view>

// The specular light a car layer reflects along R at a point: the view's environment map, then
// the local reflection probe where the point lies in its box (its parallax corrected against the
// box), as the standard lighting reads them, at a perceptual roughness of the layer's own. The
// glass and paint layers include it by name; each install registers it with the renderer's
// shader libraries.
namespace quor_app::reflection_radiance {

inline constexpr std::string_view library_name = "quor_reflection_radiance.glsl";

inline constexpr std::string_view library_text = R"(vec3 quor_reflection_radiance(vec3 R, vec3 P, float perceptual) {
  vec3 result = vec3(0.0);
  if (view.environment.z > 0.5) {
    result = textureLod(samplerCube(environment_specular, environment_sampler), quor_cube(quor_rotate(view.environment_rotation, R)),
                        perceptual * view.environment.y).rgb * view.environment.x;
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
      vec3 s = textureLod(samplerCube(probe_specular, environment_sampler), quor_cube(corrected), perceptual * view.probe_params.x).rgb;
      result = mix(result, s * view.probe_falloff.w, weight);
    }
  }
  return result;
}
)";

}  // namespace quor_app::reflection_radiance
