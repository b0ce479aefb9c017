#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "quor_formats/core/error.hpp"
#include "quor_formats/container/pssg.hpp"

// The render data sources of a PSSG package as plain vertex and index arrays: positions,
// normals, tangents, colours, UV sets, a ushort triangle list and skin joints.
namespace quor_formats::mesh {

using Vec2 = std::array<float, 2>;
using Vec3 = std::array<float, 3>;
using Vec4 = std::array<float, 4>;
using Byte4 = std::array<std::uint8_t, 4>;

// Which skin streams a read accepts: plain packages none of the four-weight or skinnable ones,
// static packages skip sources with skinnable positions, object packages take all.
enum class Kind : std::uint8_t { Plain = 0, Static = 1, Object = 2 };

// Up to four joint influences per vertex.
struct SkinInfluences4 {
  std::vector<Vec4> weights;
  std::vector<Byte4> joints;
};

struct Mesh {
  std::string_view id;
  std::vector<Vec3> positions;  // one per vertex
  std::vector<Vec3> normals;    // each of these empty or one per vertex
  std::vector<Vec3> tangents;
  std::vector<Vec3> binormals;
  std::vector<Byte4> colors;
  std::vector<Vec2> uvs;                     // the first UV set
  std::vector<std::vector<Vec2>> extra_uvs;  // further sets, in stream order
  std::vector<std::uint16_t> indices;        // three per triangle
  std::optional<std::vector<float>> rigid_skin;  // one whole-number joint index per vertex
  std::optional<SkinInfluences4> skin;
  std::size_t nonfinite_normals = 0;
  std::size_t nonfinite_uvs = 0;  // vertices where some UV set is not finite
};

[[nodiscard]] Result<std::vector<Mesh>> read_meshes(const pssg::Tree& tree);
[[nodiscard]] Result<std::vector<Mesh>> read_static_meshes(const pssg::Tree& tree);
[[nodiscard]] Result<std::vector<Mesh>> read_object_meshes(const pssg::Tree& tree);

// The core of the readers. With `selected`, only the source of that id is read. Without a
// `slot` a four-weight skin stays on its mesh beside the rigid joint index derived from it;
// with a slot it moves into the slot instead.
[[nodiscard]] Result<std::vector<Mesh>> read_meshes_retaining_skin(const pssg::Tree& tree, Kind kind,
                                                                   std::optional<std::string_view> selected,
                                                                   std::optional<SkinInfluences4>* slot);

// One source of an object package together with its four-weight skin.
[[nodiscard]] Result<std::pair<Mesh, SkinInfluences4>> read_four_weight_mesh(const pssg::Tree& tree, std::string_view source);

// The single child of the given element: "required child absent" or "expected exactly one
// child" at the parent's offset.
[[nodiscard]] Result<std::size_t> child(const pssg::Tree& tree, std::size_t node, std::string_view element);

// Stream decoders over a data block's bytes; element i starts at offset + i x stride.
// `floats<N>` checks finiteness when `finite` is set.
template <std::size_t N>
[[nodiscard]] Result<std::vector<std::array<float, N>>> floats(std::span<const std::uint8_t> data, std::uint32_t count,
                                                               std::uint32_t offset, std::uint32_t stride, bool finite);
// Halves widened exactly; `N` is 2 or 3.
template <std::size_t N>
[[nodiscard]] Result<std::vector<std::array<float, N>>> halves(std::span<const std::uint8_t> data, std::uint32_t count,
                                                               std::uint32_t offset, std::uint32_t stride);
[[nodiscard]] Result<std::vector<Byte4>> color_words(std::span<const std::uint8_t> data, std::uint32_t count,
                                                     std::uint32_t offset, std::uint32_t stride);

// IEEE binary16 to binary32, exact (subnormals, infinities and NaNs included).
float half_to_float(std::uint16_t half);

}  // namespace quor_formats::mesh
