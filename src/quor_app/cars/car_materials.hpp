#pragma once

#include <array>
#include <optional>
#include <vector>

#include <string_view>

#include "quor_engine/render/material.hpp"
#include "quor_formats/render/mesh.hpp"
#include "quor_formats/render/scene.hpp"

// Material choices of car parts.
namespace quor_app::car_materials {

// The surface of a car material by its source name (exact, case-sensitive): roughness and
// metallic always, the rest where the material names them.
struct Surface {
  float roughness = 0.0f;
  float metallic = 0.0f;
  std::optional<float> reflectance;
  std::optional<float> index_of_refraction;
  std::optional<float> clear_coat;
  std::optional<float> clear_coat_roughness;
};
std::optional<Surface> surface(std::string_view material_name);

// Gives the material the surface of its name; an unlisted name leaves it as it is, and a listed
// one keeps the fields its row does not name.
void apply(std::string_view material_name, quor_engine::render::material::StandardMaterial& material);

// The tangent frame of a tyre tread draw over its vertices (first inclusive, end exclusive): the
// source tangent made orthogonal to the normal, w the handedness of (normal, tangent, binormal).
// None when any vertex lacks the tread marker colour, has a normal, tangent or binormal without
// length, or a frame far from orthonormal: such a tread is drawn without its normal map. An empty
// range gives an empty list.
std::optional<std::vector<std::array<float, 4>>> tread_tangents(const quor_formats::mesh::Mesh& mesh,
                                                                const quor_formats::scene::VertexRange& range);

}  // namespace quor_app::car_materials
