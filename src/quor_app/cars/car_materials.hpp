#pragma once

#include <array>
#include <optional>
#include <vector>

#include "quor_formats/render/mesh.hpp"
#include "quor_formats/render/scene.hpp"

// Material choices of car parts.
namespace quor_app::car_materials {

// The tangents of a tyre tread draw: its mesh's tangent stream over the draw's vertices, w the
// handedness of (normal, tangent, binormal) (+1 without binormals or normals). None when the
// mesh carries no tangents for those vertices: a tread without them is drawn without a normal map.
std::optional<std::vector<std::array<float, 4>>> tread_tangents(const quor_formats::mesh::Mesh& mesh,
                                                                const quor_formats::scene::VertexRange& range);

}  // namespace quor_app::car_materials
