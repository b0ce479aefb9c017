#pragma once

#include <cstddef>
#include <expected>
#include <string>

#include "quor_engine/render/resources/mesh.hpp"

// The tyre parts' smoother outline: two passes of midpoint subdivision whose new vertices are
// pushed out onto the tyre's circle (axle along x, cross-section in the y-z plane). Only the
// drawn mesh changes; the physics wheel is never touched.
namespace quor_app::tyre_visual {

inline constexpr std::size_t max_vertices = 4096;
inline constexpr std::size_t max_indices = 24576;

struct Triangles {
  std::size_t before = 0;
  std::size_t after = 0;
};

// Refines the mesh in place and gives the triangle counts; on failure gives the reason and
// leaves the mesh exactly as it was. Tangents are optional; when present they are refined too.
[[nodiscard]] std::expected<Triangles, std::string> refine(quor_engine::render::mesh::Mesh& mesh);

// "tyre_visual part={name:?} triangles={before}->{after} physics=unchanged".
std::string refined_line(std::string_view part, const Triangles& triangles);
// "tyre_visual skipped part={name:?}: {message}".
std::string skipped_line(std::string_view part, std::string_view message);

}  // namespace quor_app::tyre_visual
