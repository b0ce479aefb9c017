#include "quor_app/trials/crowd/crowd_preview_spawn.hpp"

#include <algorithm>
#include <cmath>

namespace quor_app::crowd_preview {

namespace {

using V3 = std::array<float, 3>;

template <std::size_t N>
bool finite(const std::array<float, N>& v) {
  return std::all_of(v.begin(), v.end(), [](float x) { return std::isfinite(x); });
}

V3 normalized(const V3& v) {
  const float l = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  return {v[0] / l, v[1] / l, v[2] / l};
}

// A batch's indices are 32-bit and a card adds four vertices.
constexpr std::size_t max_batch_vertices = 4'294'967'292u;

}  // namespace

std::string batch_name(const BatchKey& key) {
  return "crowd-preview/sex" + std::to_string(key.first) + "/cell" + std::to_string(key.second);
}

Result<std::map<BatchKey, Batch>> card_batches(std::span<const PlacementRow> rows, const std::array<Spec, 2>& specs,
                                               const V3& camera) {
  std::map<BatchKey, Batch> out;
  for (const PlacementRow& row : rows) {
    if (!finite(camera) || !finite(row.origin)) return fail("nonfinite static crowd card basis");
    if (row.kind >= specs.size()) return fail("nonfinite/invalid static crowd card specification");
    const Spec& s = specs[row.kind];
    const float half_width = s.width / 2.0f * s.width_scale;
    const float height = s.height * s.height_scale;
    if (!std::isfinite(half_width) || !std::isfinite(height) || !(half_width > 0.0f) || !(height > 0.0f) ||
        !finite(std::array<float, 4>{s.u0, s.v0, s.u1, s.v1})) {
      return fail("nonfinite/invalid static crowd card specification");
    }
    const float dx = camera[0] - row.origin[0], dz = camera[2] - row.origin[2];
    const float l = std::sqrt(dx * dx + dz * dz);
    if (!std::isfinite(l)) return fail("nonfinite static crowd card basis");
    if (l < 0.0001f) return fail("camera coincides with crowd XZ");
    const V3 f = {dx / l, 0.0f, dz / l};
    const V3 r = {-dz / l, 0.0f, dx / l};
    if (!finite(f) || !finite(r)) return fail("nonfinite static crowd card axes");
    Batch& batch = out[{row.kind, row.cell}];
    if (batch.positions.size() > max_batch_vertices - 4) return fail("crowd vertex index overflow");
    const auto n = static_cast<std::uint32_t>(batch.positions.size());
    const V3& p = row.origin;
    const V3 left = {p[0] - r[0] * half_width, p[1], p[2] - r[2] * half_width};
    const V3 right = {p[0] + r[0] * half_width, p[1], p[2] + r[2] * half_width};
    const std::array<V3, 4> corners = {left, V3{left[0], p[1] + height, left[2]}, right, V3{right[0], p[1] + height, right[2]}};
    for (const V3& c : corners) {
      if (!finite(c)) return fail("nonfinite static crowd card vertex");
    }
    const V3 left_normal = normalized({f[0] - 4.0f * r[0], 0.0f, f[2] - 4.0f * r[2]});
    const V3 right_normal = normalized({f[0] + 4.0f * r[0], 0.0f, f[2] + 4.0f * r[2]});
    batch.positions.insert(batch.positions.end(), corners.begin(), corners.end());
    batch.normals.insert(batch.normals.end(), {left_normal, left_normal, right_normal, right_normal});
    batch.uvs.insert(batch.uvs.end(), {{s.u1, s.v1}, {s.u1, s.v0}, {s.u0, s.v1}, {s.u0, s.v0}});
    batch.indices.insert(batch.indices.end(), {n, n + 1, n + 2, n + 3, n + 2, n + 1});
  }
  return out;
}

}  // namespace quor_app::crowd_preview
