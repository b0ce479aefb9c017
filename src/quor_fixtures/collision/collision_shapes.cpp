#include "quor_fixtures/collision/collision_shapes.hpp"

#include <cmath>

namespace quor_fixtures::collision_shapes {

BoxMesh box_mesh(float hx, float hy, float hz) {
  BoxMesh mesh;
  for (std::uint32_t k = 0; k < 8; ++k) {
    mesh.points.push_back({(k & 1) ? hx : -hx, (k & 2) ? hy : -hy, (k & 4) ? hz : -hz, 1.0f});
  }
  // Faces as corner quads, counter-clockwise seen from outside.
  const std::uint32_t faces[6][4] = {
      {0, 4, 6, 2},  // -x
      {1, 3, 7, 5},  // +x
      {0, 1, 5, 4},  // -y
      {2, 6, 7, 3},  // +y
      {0, 2, 3, 1},  // -z
      {4, 5, 7, 6},  // +z
  };
  for (const auto& f : faces) {
    mesh.triangles.push_back({f[0], f[1], f[2]});
    mesh.triangles.push_back({f[0], f[2], f[3]});
  }
  return mesh;
}

std::array<Point, 44> contact_directions() {
  std::array<Point, 44> out{};
  const Point axes[6] = {{1, 0, 0, 0}, {-1, 0, 0, 0}, {0, 1, 0, 0}, {0, -1, 0, 0}, {0, 0, 1, 0}, {0, 0, -1, 0}};
  for (int i = 0; i < 6; ++i) out[i] = axes[i];
  // The rest on a Fibonacci spiral, worked in double and rounded once.
  const double golden = 3.14159265358979323846 * (3.0 - std::sqrt(5.0));
  for (int i = 0; i < 38; ++i) {
    const double y = 1.0 - (i + 0.5) * 2.0 / 38.0;
    const double r = std::sqrt(1.0 - y * y);
    const double a = golden * i;
    out[6 + i] = {static_cast<float>(std::cos(a) * r), static_cast<float>(y), static_cast<float>(std::sin(a) * r), 0.0f};
  }
  return out;
}

}  // namespace quor_fixtures::collision_shapes
