#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "quor_app/package/car.hpp"
#include "quor_engine/scene/math.hpp"

// The CPU side of a part's mesh as the geometry audits read it: float-triple positions, indices
// widened to 32 bits, placements applied as affine matrices and taken apart into scale, rotation
// and translation.
namespace quor_app::cpu_mesh {

using P3 = std::array<float, 3>;

// The positions of a float-triple position attribute; none when the mesh has none or holds them
// in another format. A mesh whose data went to the renderer is a broken scene contract: the
// audits run before anything is uploaded.
std::optional<std::vector<P3>> positions(const quor_engine::render::mesh::Mesh& mesh);
// The triangle indices widened; none when the mesh has no index list.
std::optional<std::vector<std::uint32_t>> indices(const quor_engine::render::mesh::Mesh& mesh);

// `m` applied to the point (x, y, z, 1).
P3 place(const Matrix4& m, const P3& p) noexcept;

struct Trs {
  P3 scale{1.0f, 1.0f, 1.0f};
  quor_engine::math::Quat rotation{};
  P3 translation{};
};
// The scale (column lengths, the first negated for a mirroring matrix), rotation and
// translation of an affine matrix.
Trs decompose(const Matrix4& m) noexcept;
// The matrix of translation * rotation * scale.
Matrix4 compose(const Trs& trs) noexcept;
// translation + rotation(scale * p).
P3 place(const Trs& trs, const P3& p) noexcept;

}  // namespace quor_app::cpu_mesh
