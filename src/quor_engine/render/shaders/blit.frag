#version 450
// Copies a texture onto the target.
layout(location = 0) in vec2 uv;
layout(location = 0) out vec4 colour;
layout(set = 0, binding = 0) uniform texture2D source;
layout(set = 0, binding = 1) uniform sampler source_sampler;

void main() { colour = texture(sampler2D(source, source_sampler), uv); }
