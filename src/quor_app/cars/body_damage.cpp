/*
 * Bends a render mesh by a deformation field given in another frame. `project` carries the
 * vertices through the bind transform into the field's frame, asks the field how far they move,
 * and carries those moves back through the inverse of the same transform before adding them to the
 * local points. Input that cannot be used ends the work with an error text, so a caller gets
 * either a complete mesh or none. `positions` and `bounds` read the same stored floats without a
 * field. No state is kept between calls.
 */
#include "quor_app/cars/body_damage.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <vector>

#include "quor_base/result.hpp"

namespace quor_app::body_damage {

namespace {

namespace mesh = quor_engine::render::mesh;
using quor_engine::math::Vec3;
using M = std::array<std::array<float, 4>, 4>;  // [row][column] of the row-vector form

M elements(const quor_world::Mat4& m) {
  M out{};
  for (std::size_t r = 0; r < 4; ++r) out[r] = {m[r].x, m[r].y, m[r].z, m[r].w};
  return out;
}

float det3(float a, float b, float c, float d, float e, float f, float g, float h, float i) {
  return a * (e * i - f * h) - b * (d * i - f * g) + c * (d * h - e * g);
}

// The cofactor of element (r, c): the signed determinant of the 3 x 3 matrix without row r and column c.
float cofactor(const M& m, std::size_t r, std::size_t c) {
  std::array<float, 9> minor{};
  // The nine elements left over go in row by row, the order det3 takes them in.
  std::size_t k = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    if (i == r) continue;
    for (std::size_t j = 0; j < 4; ++j) {
      if (j != c) minor[k++] = m[i][j];
    }
  }
  const float d = det3(minor[0], minor[1], minor[2], minor[3], minor[4], minor[5], minor[6], minor[7], minor[8]);
  return (r + c) % 2 == 0 ? d : -d;
}

bool finite_vec(Vec3 v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// A missing attribute, another format or a torn last vertex (bytes not a multiple of 12) gives
// none. An attribute with zero bytes gives an empty list instead, which `project` reports as
// invalid rather than missing.
std::optional<std::vector<Vec3>> vectors(const mesh::Mesh& m, std::uint64_t id) {
  const auto found = m.attributes.find(id);
  if (found == m.attributes.end() || found->second.format != quor_engine::gpu::VertexFormat::f32x3 ||
      found->second.bytes.size() % (3 * sizeof(float)) != 0) {
    return std::nullopt;
  }
  std::vector<Vec3> out(found->second.bytes.size() / (3 * sizeof(float)));
  for (std::size_t i = 0; i < out.size(); ++i) {
    std::memcpy(&out[i].x, found->second.bytes.data() + i * 3 * sizeof(float), 3 * sizeof(float));
  }
  return out;
}

void store(mesh::Mesh& m, std::uint64_t id, std::span<const Vec3> values) {
  mesh::Attribute a;
  a.format = quor_engine::gpu::VertexFormat::f32x3;
  a.bytes.resize(values.size() * 3 * sizeof(float));
  for (std::size_t i = 0; i < values.size(); ++i) {
    std::memcpy(a.bytes.data() + i * 3 * sizeof(float), &values[i].x, 3 * sizeof(float));
  }
  m.attributes[id] = std::move(a);
}

// Smooth normals: each vertex takes the normalised sum of the (area-weighted) normals of the
// triangles that use it; without indices the vertices form the triangles in order.
std::vector<Vec3> smooth_normals(const mesh::Mesh& m, std::span<const Vec3> points) {
  std::vector<Vec3> sum(points.size());
  const auto add = [&](std::size_t a, std::size_t b, std::size_t c) {
    // A triangle that names a vertex past the end is left out whole, before a point is read.
    if (a >= points.size() || b >= points.size() || c >= points.size()) return;
    // The cross product is left unnormalised: its length is twice the triangle's area, which is
    // the weight in the sum.
    const Vec3 n = quor_engine::math::cross(points[b] - points[a], points[c] - points[a]);
    sum[a] += n;
    sum[b] += n;
    sum[c] += n;
  };
  const auto triangles = [&](const auto& indices) {
    for (std::size_t i = 0; i + 2 < indices.size(); i += 3) add(indices[i], indices[i + 1], indices[i + 2]);
  };
  if (const auto* small = std::get_if<std::vector<std::uint16_t>>(&m.indices)) {
    triangles(*small);
  } else if (const auto* large = std::get_if<std::vector<std::uint32_t>>(&m.indices)) {
    triangles(*large);
  } else {
    for (std::size_t i = 0; i + 2 < points.size(); i += 3) add(i, i + 1, i + 2);
  }
  for (Vec3& n : sum) n = quor_engine::math::normalize(n);
  return sum;
}

}  // namespace

std::optional<std::vector<Vec3>> positions(const mesh::Mesh& m) { return vectors(m, mesh::attribute::position); }

std::optional<quor_engine::math::Aabb> bounds(std::span<const Vec3> points) {
  if (points.empty()) return std::nullopt;
  Vec3 low = points.front();
  Vec3 high = points.front();
  for (const Vec3 p : points) {
    // Tested before the min and max, whose comparisons are false for a NaN and could drop it
    // unnoticed.
    if (!finite_vec(p)) return std::nullopt;
    low = {std::min(low.x, p.x), std::min(low.y, p.y), std::min(low.z, p.z)};
    high = {std::max(high.x, p.x), std::max(high.y, p.y), std::max(high.z, p.z)};
  }
  return quor_engine::math::Aabb::from_min_max(low, high);
}

std::expected<mesh::Mesh, std::string> project(const mesh::Mesh& source, const quor_world::Mat4& bind,
                                               const quor_tools::body_deformation::Field& field) {
  const M m = elements(bind);
  for (const auto& row : m) {
    for (float v : row) {
      if (!std::isfinite(v)) return std::unexpected(std::string("invalid body damage bind transform"));
    }
  }
  float det = 0.0f;
  for (std::size_t c = 0; c < 4; ++c) det += m[0][c] * cofactor(m, 0, c);
  // Written as a negated >= so that a NaN determinant is refused as well; a size of exactly 1e-8
  // passes.
  if (!(std::fabs(det) >= 1e-8f)) return std::unexpected(std::string("invalid body damage bind transform"));
  M inverse{};
  for (std::size_t r = 0; r < 4; ++r) {
    for (std::size_t c = 0; c < 4; ++c) {
      // The inverse is the transposed cofactor matrix over the determinant, hence (c, r) and not
      // (r, c). The quotient can still overflow for a small determinant, so it is tested too.
      inverse[r][c] = cofactor(m, c, r) / det;
      if (!std::isfinite(inverse[r][c])) return std::unexpected(std::string("invalid body damage inverse transform"));
    }
  }

  const auto read = vectors(source, mesh::attribute::position);
  if (!read) return std::unexpected(std::string("missing body damage source positions"));
  const std::vector<Vec3>& points = *read;
  if (points.empty() || points.size() > max_vertices) {
    return std::unexpected(std::string("invalid body damage source positions"));
  }
  std::vector<quor_world::Vec4> queries(points.size());
  for (std::size_t i = 0; i < points.size(); ++i) {
    const Vec3 p = points[i];
    if (!finite_vec(p)) return std::unexpected(std::string("invalid body damage source positions"));
    const auto at = [&](std::size_t c) { return p.x * m[0][c] + p.y * m[1][c] + p.z * m[2][c] + m[3][c]; };
    queries[i] = {at(0), at(1), at(2), 1.0f};
  }
  // The field's own error is passed on unchanged. Answers are read by vertex index below, so they
  // must come in the order of the queries.
  QUOR_TRY(auto displacements, field.displacements(queries));

  mesh::Mesh out = source;
  bool moved = false;
  // A NaN compares unequal to zero, so it counts as movement and meets the finite test below.
  for (const auto& d : displacements) moved = moved || d[0] != 0.0f || d[1] != 0.0f || d[2] != 0.0f;
  // Leaving here keeps the source's own normals; going on would replace them with smooth ones even
  // where nothing moved.
  if (!moved) return out;

  std::vector<Vec3> next(points.size());
  for (std::size_t i = 0; i < points.size(); ++i) {
    const auto& d = displacements[i];
    // A displacement is a direction: the inverse's translation does not apply.
    const auto along = [&](std::size_t c) { return d[0] * inverse[0][c] + d[1] * inverse[1][c] + d[2] * inverse[2][c]; };
    // With a bind that scales by 2, a field displacement of -0.2 becomes -0.1 here, and a local
    // height of 1 ends at 0.9.
    const Vec3 p = points[i] + Vec3{along(0), along(1), along(2)};
    // The finite test is needed beside the limits, as NaN > max_coordinate is false.
    if (!finite_vec(p) || std::fabs(p.x) > max_coordinate || std::fabs(p.y) > max_coordinate ||
        std::fabs(p.z) > max_coordinate) {
      return std::unexpected(std::string("body damage positions exceed bounds"));
    }
    next[i] = p;
  }
  store(out, mesh::attribute::position, next);
  store(out, mesh::attribute::normal, smooth_normals(out, next));
  const auto normals = vectors(out, mesh::attribute::normal);
  if (!normals || normals->size() != points.size()) {
    return std::unexpected(std::string("missing body damage normals"));
  }
  for (const Vec3 n : *normals) {
    if (!finite_vec(n)) return std::unexpected(std::string("nonfinite body damage normals"));
  }
  return out;
}

}  // namespace quor_app::body_damage
