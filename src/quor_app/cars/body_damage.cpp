#include "quor_app/cars/body_damage.hpp"

#include <cmath>
#include <vector>

#include "quor_app/cars/matrix4.hpp"
#include "quor_app/cars/mesh_streams.hpp"
#include "quor_app/package/part_mesh.hpp"

namespace quor_app::body_damage {

namespace mesh = quor_engine::render::mesh;

std::expected<mesh::Mesh, std::string> project(const mesh::Mesh& rest, const Matrix4& bind,
                                               const quor_tools::body_deformation::Field& field) {
  for (const float x : bind) {
    if (!std::isfinite(x)) return std::unexpected("invalid body damage bind transform");
  }
  if (!(std::fabs(matrix4::determinant(bind)) >= min_bind_determinant)) {
    return std::unexpected("invalid body damage bind transform");
  }
  const auto inverse = matrix4::inverse(bind);
  if (!inverse) return std::unexpected("invalid body damage inverse transform");
  for (const float x : *inverse) {
    if (!std::isfinite(x)) return std::unexpected("invalid body damage inverse transform");
  }

  const auto positions = mesh_streams::read<3>(rest, mesh::attribute::position);
  if (!positions) return std::unexpected("missing body damage source positions");
  if (positions->empty() || positions->size() > max_vertices) {
    return std::unexpected("invalid body damage source positions");
  }
  for (const auto& p : *positions) {
    if (!std::isfinite(p[0]) || !std::isfinite(p[1]) || !std::isfinite(p[2])) {
      return std::unexpected("invalid body damage source positions");
    }
  }

  const Matrix4& m = bind;
  std::vector<quor_world::Vec4> queries;
  queries.reserve(positions->size());
  for (const auto& p : *positions) {
    queries.push_back({m[0] * p[0] + m[4] * p[1] + m[8] * p[2] + m[12], m[1] * p[0] + m[5] * p[1] + m[9] * p[2] + m[13],
                       m[2] * p[0] + m[6] * p[1] + m[10] * p[2] + m[14], 1.0f});
  }
  auto displacements = field.displacements(queries);
  if (!displacements) return std::unexpected(std::move(displacements.error()));

  bool moved = false;
  for (const auto& d : *displacements) {
    // A NaN compares unequal to zero, so it counts as a move and is caught by the bounds below.
    if (d[0] != 0.0f || d[1] != 0.0f || d[2] != 0.0f) {
      moved = true;
      break;
    }
  }
  if (!moved) return rest;

  // A displacement is a direction: only the inverse's 3x3 part carries it back.
  const Matrix4& l = *inverse;
  std::vector<std::array<float, 3>> moved_positions(positions->size());
  for (std::size_t v = 0; v < positions->size(); ++v) {
    const auto& p = (*positions)[v];
    const auto& d = (*displacements)[v];
    auto& q = moved_positions[v];
    q = {p[0] + (l[0] * d[0] + l[4] * d[1] + l[8] * d[2]), p[1] + (l[1] * d[0] + l[5] * d[1] + l[9] * d[2]),
         p[2] + (l[2] * d[0] + l[6] * d[1] + l[10] * d[2])};
    for (const float x : q) {
      if (!std::isfinite(x) || std::fabs(x) > max_coordinate) return std::unexpected("body damage positions exceed bounds");
    }
  }

  mesh::Mesh out = rest;
  mesh_streams::write<3>(out, mesh::attribute::position, std::span<const std::array<float, 3>>(moved_positions));
  const auto triangles = mesh_streams::indices(out).value_or(std::vector<std::uint32_t>{});
  const auto normals = smooth_normals(moved_positions, triangles);
  mesh_streams::write<3>(out, mesh::attribute::normal, std::span<const std::array<float, 3>>(normals));

  const auto written = mesh_streams::read<3>(out, mesh::attribute::normal);
  if (!written || written->size() != moved_positions.size()) return std::unexpected("missing body damage normals");
  for (const auto& n : *written) {
    if (!std::isfinite(n[0]) || !std::isfinite(n[1]) || !std::isfinite(n[2])) {
      return std::unexpected("nonfinite body damage normals");
    }
  }
  return out;
}

}  // namespace quor_app::body_damage
