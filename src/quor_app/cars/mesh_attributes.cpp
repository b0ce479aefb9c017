/*
 * Copies a mesh's index list out as 32-bit values, widening 16-bit ones, and returns nothing when
 * the mesh holds neither kind of list.
 */
#include "quor_app/cars/mesh_attributes.hpp"

#include <variant>

namespace quor_app::mesh_attributes {

std::optional<std::vector<std::uint32_t>> indices(const quor_engine::render::mesh::Mesh& mesh) {
  if (const auto* narrow = std::get_if<std::vector<std::uint16_t>>(&mesh.indices)) {
    return std::vector<std::uint32_t>(narrow->begin(), narrow->end());
  }
  if (const auto* wide = std::get_if<std::vector<std::uint32_t>>(&mesh.indices)) return *wide;
  return std::nullopt;
}

}  // namespace quor_app::mesh_attributes
