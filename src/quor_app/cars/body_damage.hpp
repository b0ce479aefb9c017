#pragma once

#include <expected>
#include <optional>
#include <span>
#include <vector>
#include <string>

#include "quor_engine/render/resources/mesh.hpp"
#include "quor_engine/scene/matrix.hpp"
#include "quor_tools/vehicle/body_deformation.hpp"
#include "quor_world/core/vector.hpp"

// The dented copy of a car body's render mesh: every vertex moved by the body's deformation field
// at that vertex, the normals recomputed. The source mesh is never changed.
namespace quor_app::body_damage {

inline constexpr std::uint32_t max_vertices = 1'000'000;
inline constexpr float max_coordinate = 1'000'000.0f;

// `bind` carries the mesh's local space into the field's (the body's frame): a local point p goes
// to p.x row 0 + p.y row 1 + p.z row 2 + row 3. Errors: "invalid body damage bind transform",
// "invalid body damage inverse transform", "missing body damage source positions", "invalid body
// damage source positions", the field's own, "body damage positions exceed bounds", "missing body
// damage normals", "nonfinite body damage normals".
// A mesh's positions (three floats a vertex); none when it has no such attribute. These read the
// mesh's data as it is stored, so the window-less program needs no renderer for them.
std::optional<std::vector<quor_engine::math::Vec3>> positions(const quor_engine::render::mesh::Mesh& mesh);
// The box around the points; none without points or when a coordinate is not finite.
std::optional<quor_engine::math::Aabb> bounds(std::span<const quor_engine::math::Vec3> points);

[[nodiscard]] std::expected<quor_engine::render::mesh::Mesh, std::string> project(
    const quor_engine::render::mesh::Mesh& source, const quor_world::Mat4& bind,
    const quor_tools::body_deformation::Field& field);

}  // namespace quor_app::body_damage
