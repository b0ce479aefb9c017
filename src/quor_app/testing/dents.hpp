#pragma once

// Test support for the body dents: a car image whose deformation lattice is one cell with every
// node moved alike, and meshes made from bare positions.
#include <array>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "quor_engine/render/resources/mesh.hpp"
#include "quor_world/core/vector.hpp"
#include "quor_world/deformation/lattice_region.hpp"
#include "quor_world/testing/lattice_fixture.hpp"

namespace quor_app::test {

// The lattice is one cell from `origin` with sides `spacing`, every node moved by `push`.
inline std::vector<std::uint32_t> dented_image(const quor_world::Vec4& origin, float spacing,
                                               const quor_world::Vec4& push) {
  namespace lr = quor_world::lattice_region;
  auto image = quor_world::test::publishable_image(origin, spacing);
  std::span<std::uint32_t> region(image.data() + lr::image_word, lr::words_in_region);
  for (std::size_t k = 0; k < 8; ++k) {
    quor_world::word_record::set(region, lr::node_field(k, lr::node::position),
                                 quor_world::test::cell_corner(k, origin, spacing) + push);
  }
  return image;
}

// A mesh of positions (x, y, z in turn) and 32-bit indices.
inline quor_engine::render::mesh::Mesh mesh_of(std::span<const float> xyz, std::vector<std::uint32_t> indices) {
  quor_engine::render::mesh::Attribute positions;
  positions.format = quor_engine::gpu::VertexFormat::f32x3;
  positions.bytes.resize(xyz.size() * sizeof(float));
  std::memcpy(positions.bytes.data(), xyz.data(), positions.bytes.size());
  quor_engine::render::mesh::Mesh m;
  m.attributes[quor_engine::render::mesh::attribute::position] = std::move(positions);
  m.indices = std::move(indices);
  return m;
}

// One triangle at height 1, facing down: inside the cell of spacing 2 from (-1, 0, -1).
inline quor_engine::render::mesh::Mesh triangle() {
  const std::array<float, 9> p{0.0f, 1.0f, 0.0f, 0.5f, 1.0f, 0.0f, 0.0f, 1.0f, 0.5f};
  return mesh_of(p, {0, 1, 2});
}

// The identity moved by (x, y, z).
inline quor_world::Mat4 translated(float x, float y, float z) {
  quor_world::Mat4 m = quor_world::Mat4::identity();
  m[3] = {x, y, z, 1.0f};
  return m;
}

}  // namespace quor_app::test
