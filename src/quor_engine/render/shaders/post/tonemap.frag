#version 450
#include "quor_tonemap.glsl"
// The scene colour of an HDR view, graded and tone mapped into the next target.
layout(location = 0) in vec2 uv;
layout(location = 0) out vec4 colour;
layout(set = 0, binding = 0) uniform texture2D scene;
layout(set = 0, binding = 1) uniform sampler scene_sampler;
layout(set = 0, binding = 2) uniform Grading { QuorGrading grading; } settings;

void main() {
  vec4 s = texture(sampler2D(scene, scene_sampler), uv);
  colour = vec4(quor_tonemap(s.rgb, settings.grading), s.a);
}
