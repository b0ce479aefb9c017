// Set 0: the view, the frame's instances and skin joints.
layout(set = 0, binding = 0) uniform View {
  mat4 clip_from_world;
  vec4 position;      // xyz; w the exposure factor
  vec4 ambient;       // rgb, already times brightness
  uvec4 counts;       // x directional lights
  vec4 light_direction[4];  // xyz towards the light
  vec4 light_colour[4];     // rgb times illuminance
} view;

struct Instance {
  mat4 world_from_local;
  mat4 normal_from_local;
  uvec4 extra;  // x first joint
  vec4 fade;    // x visibility-range fade
};
layout(std430, set = 0, binding = 1) readonly buffer Instances { Instance instances[]; };
layout(std430, set = 0, binding = 2) readonly buffer Joints { mat4 joints[]; };
