// Set 0: the view, the frame's instances and skin joints, its clustered lights, environment
// cubes and directional shadow map.
layout(set = 0, binding = 0) uniform View {
  mat4 clip_from_world;
  vec4 position;      // xyz; w the exposure factor
  vec4 ambient;       // rgb, already times brightness
  uvec4 counts;       // x directional lights
  vec4 light_direction[4];  // xyz towards the light
  vec4 light_colour[4];     // rgb times illuminance
  uvec4 cluster_dims;       // x tiles, y tiles, z slices
  vec4 cluster_depth;       // first slice depth, far
  vec4 viewport;            // x, y, width, height in pixels
  vec4 view_depth_row;      // depth along the view = dot(xyz, p) + w
  vec4 fog_colour;          // rgb, a the fog's strength
  vec4 fog_light;           // rgb times a: light scattered towards the first directional light
  vec4 fog_params;          // exponent, start, end, 1 when on
  vec4 environment;         // intensity, specular mips, 1 with a map, 1 with a probe
  vec4 environment_rotation;  // a quaternion
  mat4 probe_from_world;
  mat4 world_from_probe;
  vec4 probe_falloff;       // xyz; w the probe's intensity
  vec4 probe_params;        // x its specular mips
  vec4 shadow_params;       // x the shadowed light, y cascades (0: none), z its depth bias, w its normal bias
  mat4 cascade_clip_from_world[4];
  vec4 cascade_bounds[4];   // x far bound, y texel size
  vec4 shadow_extra;        // x the cascades' overlap proportion, y the map's size in texels
  vec4 lod;                 // x the view's texture mip bias
} view;

struct Instance {
  mat4 world_from_local;
  mat4 normal_from_local;
  uvec4 extra;  // x first joint, y 1 when it receives no shadows
  vec4 fade;    // x visibility-range fade
};
layout(std430, set = 0, binding = 1) readonly buffer Instances { Instance instances[]; };
layout(std430, set = 0, binding = 2) readonly buffer Joints { mat4 joints[]; };

struct Clusterable {
  vec4 position_range;
  vec4 colour_kind;          // w 0 point, 1 spot
  vec4 direction_cos_outer;
  vec4 cos_inner;            // x cos inner; a spot's y shadow depth bias, z shadow near plane, w radius
};
layout(std430, set = 0, binding = 3) readonly buffer Clusterables { Clusterable clusterables[]; };
layout(std430, set = 0, binding = 4) readonly buffer ClusterRanges { uvec2 cluster_ranges[]; };
layout(std430, set = 0, binding = 5) readonly buffer ClusterIndices { uint cluster_indices[]; };
