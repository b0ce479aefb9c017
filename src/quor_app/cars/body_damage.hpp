#pragma once

#include <expected>
#include <string>

#include "quor_app/package/car.hpp"
#include "quor_engine/render/mesh.hpp"
#include "quor_tools/vehicle/body_deformation.hpp"

// A car body part's dented look: its rest mesh with every vertex moved by the car's dent field
// and its normals recomputed. Pure, so different parts may be projected on different threads.
namespace quor_app::body_damage {

inline constexpr std::size_t max_vertices = 1000000;
inline constexpr float max_coordinate = 1000000.0f;
inline constexpr float min_bind_determinant = 1e-8f;

// `bind` carries the mesh's space into the field's (the body's frame). The source mesh is never
// changed; on failure the caller keeps the mesh it shows.
[[nodiscard]] std::expected<quor_engine::render::mesh::Mesh, std::string> project(
    const quor_engine::render::mesh::Mesh& rest, const Matrix4& bind, const quor_tools::body_deformation::Field& field);

}  // namespace quor_app::body_damage
