#include "quor_app/cars/car_materials.hpp"

namespace quor_app::car_materials {

std::optional<std::vector<std::array<float, 4>>> tread_tangents(const quor_formats::mesh::Mesh& mesh,
                                                                const quor_formats::scene::VertexRange& range) {
  if (range.start > range.end || range.end > mesh.tangents.size()) return std::nullopt;
  const bool sided = mesh.binormals.size() >= range.end && mesh.normals.size() >= range.end;
  std::vector<std::array<float, 4>> out;
  out.reserve(range.end - range.start);
  for (std::size_t v = range.start; v < range.end; ++v) {
    const auto& t = mesh.tangents[v];
    float w = 1.0f;
    if (sided) {
      const auto& n = mesh.normals[v];
      const auto& b = mesh.binormals[v];
      const float cx = n[1] * t[2] - n[2] * t[1];
      const float cy = n[2] * t[0] - n[0] * t[2];
      const float cz = n[0] * t[1] - n[1] * t[0];
      if (cx * b[0] + cy * b[1] + cz * b[2] < 0.0f) w = -1.0f;
    }
    out.push_back({t[0], t[1], t[2], w});
  }
  return out;
}

}  // namespace quor_app::car_materials
