#pragma once

#include <array>
#include <optional>
#include <span>
#include <vector>

#include "quor_app/package/car.hpp"
#include "quor_formats/render/mesh.hpp"
#include "quor_formats/render/scene.hpp"

// A package draw as a part's mesh: its own run of the source's vertices, with the source's
// normals or, where it has none, smooth ones.
namespace quor_app {

struct PartMeshOptions {
  // Replaces the source's colours (a decal's); none keeps them.
  std::optional<std::vector<std::array<float, 4>>> colours;
  bool tread = false;  // a tyre tread: takes the tread tangents
};

// The part of `draw` over `source` (its texts left empty): mesh, its draw transform, bounds and
// whether its normals were computed. The draw's range lies inside the source, as the draw
// readers check.
Part draw_part(const quor_formats::mesh::Mesh& source, const quor_formats::scene::Draw& draw,
               const PartMeshOptions& options = {});

// The box around the positions; none without any.
std::optional<Bounds> bounds_of(std::span<const quor_formats::mesh::Vec3> positions);

// A part over the whole of `positions` with the triangles `indices` and smooth normals, drawn
// once where it stands.
Part triangle_part(std::span<const quor_formats::mesh::Vec3> positions, std::vector<std::uint16_t> indices);

// A flat square in the XZ plane, `half_size` to each side of the origin, facing +Y, with
// texture coordinates 0..1 over it.
quor_engine::render::mesh::Mesh plane_mesh(float half_size);

// Area-weighted vertex normals of a triangle list (triangles naming a vertex past the end are
// left out; a vertex on no face gets a zero normal).
std::vector<quor_formats::mesh::Vec3> smooth_normals(std::span<const quor_formats::mesh::Vec3> positions,
                                                     std::span<const std::uint16_t> indices);
std::vector<quor_formats::mesh::Vec3> smooth_normals(std::span<const quor_formats::mesh::Vec3> positions,
                                                     std::span<const std::uint32_t> indices);

}  // namespace quor_app
