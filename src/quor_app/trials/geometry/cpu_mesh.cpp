/*
 * Copies mesh attributes out into plain vectors and does the affine arithmetic on placements. A
 * placement can be applied directly as a matrix, or taken apart by decompose, applied in pieces,
 * and put back together by compose.
 */
#include "quor_app/trials/geometry/cpu_mesh.hpp"

#include <cmath>
#include <cstring>
#include <variant>

#include "quor_base/assert.hpp"

namespace quor_app::cpu_mesh {

namespace mesh = quor_engine::render::mesh;
namespace math = quor_engine::math;
using quor_engine::gpu::VertexFormat;

std::optional<std::vector<P3>> positions(const mesh::Mesh& m) {
  // "Mesh has been extracted to RenderWorld. To access vertex attributes, the mesh `asset_usage`
  // must include `MAIN_WORLD`": the audits only ever see meshes before upload.
  QUOR_ASSERT(!m.data_dropped && "Mesh has been extracted to RenderWorld");
  const mesh::Attribute* a = m.get(mesh::attribute::position);
  if (a == nullptr || a->format != VertexFormat::f32x3) return std::nullopt;
  // The format check above is what allows the raw copy. The division drops an incomplete last
  // triple, so 40 bytes give 3 positions, and an empty attribute gives an empty vector, not
  // nullopt.
  std::vector<P3> out(a->bytes.size() / sizeof(P3));
  if (!out.empty()) std::memcpy(out.data(), a->bytes.data(), out.size() * sizeof(P3));
  return out;
}

std::optional<std::vector<std::uint32_t>> indices(const mesh::Mesh& m) {
  QUOR_ASSERT(!m.data_dropped && "Mesh has been extracted to RenderWorld");
  if (const auto* small = std::get_if<std::vector<std::uint16_t>>(&m.indices)) {
    return std::vector<std::uint32_t>(small->begin(), small->end());
  }
  if (const auto* wide = std::get_if<std::vector<std::uint32_t>>(&m.indices)) return *wide;
  return std::nullopt;
}

P3 place(const Matrix4& m, const P3& p) noexcept {
  // Columns are stored one after another with the translation in m[12] to m[14]. The bottom row is
  // not read, so there is no perspective divide.
  return {m[0] * p[0] + m[4] * p[1] + m[8] * p[2] + m[12], m[1] * p[0] + m[5] * p[1] + m[9] * p[2] + m[13],
          m[2] * p[0] + m[6] * p[1] + m[10] * p[2] + m[14]};
}

Trs decompose(const Matrix4& m) noexcept {
  const math::Vec3 x{m[0], m[1], m[2]};
  const math::Vec3 y{m[4], m[5], m[6]};
  const math::Vec3 z{m[8], m[9], m[10]};
  // A negative determinant means the axes are mirrored, and the sign goes to x alone. Columns
  // (-2,0,0), (0,3,0), (0,0,4) give -24, hence scale (-2,3,4), and dividing x by -2 leaves the
  // unmirrored basis (1,0,0).
  const float det = math::dot(math::cross(x, y), z);
  Trs out;
  out.scale = {math::length(x) * (det < 0.0f ? -1.0f : 1.0f), math::length(y), math::length(z)};
  // A zero column has no direction and is passed on as it is, which avoids dividing by zero.
  const auto unit = [](math::Vec3 v, float s) { return s == 0.0f ? v : v * (1.0f / s); };
  out.rotation = math::Quat::from_basis(unit(x, out.scale[0]), unit(y, out.scale[1]), unit(z, out.scale[2]));
  out.translation = {m[12], m[13], m[14]};
  return out;
}

// Trs has no room for shear, so composing a decomposed matrix restores it only where its columns
// were perpendicular.
Matrix4 compose(const Trs& t) noexcept {
  const math::Vec3 x = t.rotation * math::Vec3{t.scale[0], 0.0f, 0.0f};
  const math::Vec3 y = t.rotation * math::Vec3{0.0f, t.scale[1], 0.0f};
  const math::Vec3 z = t.rotation * math::Vec3{0.0f, 0.0f, t.scale[2]};
  return {x.x, x.y, x.z, 0.0f, y.x, y.y, y.z, 0.0f, z.x, z.y, z.z, 0.0f,
          t.translation[0], t.translation[1], t.translation[2], 1.0f};
}

P3 place(const Trs& t, const P3& p) noexcept {
  const math::Vec3 r = t.rotation * math::Vec3{t.scale[0] * p[0], t.scale[1] * p[1], t.scale[2] * p[2]};
  return {t.translation[0] + r.x, t.translation[1] + r.y, t.translation[2] + r.z};
}

}  // namespace quor_app::cpu_mesh
