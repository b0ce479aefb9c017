#version 450
// One triangle covering the view; uv runs 0..1 over it, (0, 0) at the top left.
layout(location = 0) out vec2 uv;

void main() {
  uv = vec2(float((gl_VertexIndex << 1) & 2), float(gl_VertexIndex & 2));
  gl_Position = vec4(uv * 2.0 - 1.0, 0.0, 1.0);
}
