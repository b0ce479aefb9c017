#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <vector>

#include "quor_engine/render/resources/mesh.hpp"

// A car part mesh's float attributes and triangle list read out of, and written into, the
// engine's mesh record through its public members only. (Not the streamed meshes, which rewrite
// the vertices of meshes already on the GPU.)
namespace quor_app::mesh_attributes {

template <std::size_t N>
constexpr quor_engine::gpu::VertexFormat float_format() {
  using F = quor_engine::gpu::VertexFormat;
  static_assert(N >= 1 && N <= 4);
  if constexpr (N == 1) return F::f32;
  if constexpr (N == 2) return F::f32x2;
  if constexpr (N == 3) return F::f32x3;
  return F::f32x4;
}

// The attribute's values, N floats a vertex; none when it is absent, of another format, or its
// bytes are not a whole number of values.
template <std::size_t N>
std::optional<std::vector<std::array<float, N>>> read(const quor_engine::render::mesh::Mesh& mesh, std::uint64_t id) {
  const auto found = mesh.attributes.find(id);
  if (found == mesh.attributes.end() || found->second.format != float_format<N>()) return std::nullopt;
  const auto& bytes = found->second.bytes;
  constexpr std::size_t size = sizeof(std::array<float, N>);
  if (bytes.size() % size != 0) return std::nullopt;
  std::vector<std::array<float, N>> values(bytes.size() / size);
  if (!bytes.empty()) std::memcpy(values.data(), bytes.data(), bytes.size());
  return values;
}

// Replaces (or adds) the attribute with these values.
template <std::size_t N>
void write(quor_engine::render::mesh::Mesh& mesh, std::uint64_t id, std::span<const std::array<float, N>> values) {
  quor_engine::render::mesh::Attribute attribute;
  attribute.format = float_format<N>();
  attribute.bytes.resize(values.size_bytes());
  if (!values.empty()) std::memcpy(attribute.bytes.data(), values.data(), values.size_bytes());
  mesh.attributes[id] = std::move(attribute);
}

// The index list widened to 32 bits; none without indices.
std::optional<std::vector<std::uint32_t>> indices(const quor_engine::render::mesh::Mesh& mesh);

}  // namespace quor_app::mesh_attributes
