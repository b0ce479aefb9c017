#version 450
#include "quor_view.glsl"

layout(location = 0) in vec3 position;
#ifdef VERTEX_NORMALS
layout(location = 1) in vec3 normal;
#endif
#ifdef VERTEX_UVS
layout(location = 2) in vec2 uv;
#endif
#ifdef VERTEX_TANGENTS
layout(location = 3) in vec4 tangent;
#endif
#ifdef VERTEX_COLORS
layout(location = 4) in vec4 colour;
#endif
#ifdef SKINNED
layout(location = 5) in uvec4 joint_index;
layout(location = 6) in vec4 joint_weight;
#endif
#ifdef VERTEX_UVS_B
layout(location = 7) in vec2 uv_b;
#endif

layout(location = 0) out vec3 out_world_position;
layout(location = 1) out vec3 out_world_normal;
layout(location = 2) out vec2 out_uv;
layout(location = 3) out vec4 out_world_tangent;
layout(location = 4) out vec4 out_colour;
layout(location = 5) flat out float out_fade;
#ifdef VERTEX_UVS_B
layout(location = 6) out vec2 out_uv_b;
#endif

void main() {
  Instance instance = instances[gl_InstanceIndex];
  mat4 model = instance.world_from_local;
  mat3 normal_model = mat3(instance.normal_from_local);
#ifdef SKINNED
  // Joint matrices are in world space already: the skin replaces the entity's own transform.
  uint first = instance.extra.x;
  model = joint_weight.x * joints[first + joint_index.x] + joint_weight.y * joints[first + joint_index.y] +
          joint_weight.z * joints[first + joint_index.z] + joint_weight.w * joints[first + joint_index.w];
  normal_model = transpose(inverse(mat3(model)));
#endif
  vec4 world = model * vec4(position, 1.0);
  out_world_position = world.xyz;
#ifdef VERTEX_NORMALS
  out_world_normal = normalize(normal_model * normal);
#else
  out_world_normal = vec3(0.0, 0.0, 1.0);
#endif
#ifdef VERTEX_UVS
  out_uv = uv;
#else
  out_uv = vec2(0.0);
#endif
#ifdef VERTEX_UVS_B
  out_uv_b = uv_b;
#endif
#ifdef VERTEX_TANGENTS
  out_world_tangent = vec4(normalize(mat3(model) * tangent.xyz), tangent.w);
#else
  out_world_tangent = vec4(1.0, 0.0, 0.0, 1.0);
#endif
#ifdef VERTEX_COLORS
  out_colour = colour;
#else
  out_colour = vec4(1.0);
#endif
  // A mesh that receives no shadows carries 2 more on its fade (which stays within 0..1 otherwise).
  out_fade = instance.fade.x + (instance.extra.y != 0u ? 2.0 : 0.0);
  gl_Position = view.clip_from_world * world;
}
