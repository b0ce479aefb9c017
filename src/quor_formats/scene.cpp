/*
 * Turns the "TRANSFORM" child of a PSSG node into a matrix. `matrix` finds the single child and
 * passes its data to `decode_matrix`, which checks length, finite values and affine form in that
 * order. Errors carry a node's offset.
 */
#include "quor_formats/scene.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

namespace quor_formats::scene {

namespace {

// Shifts make the result independent of the host's byte order: 3F 80 00 00 gives 1.0.
float f32_be(const std::uint8_t* p) {
  const std::uint32_t word = static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
                             static_cast<std::uint32_t>(p[2]) << 8 | static_cast<std::uint32_t>(p[3]);
  return std::bit_cast<float>(word);
}

}  // namespace

std::expected<Matrix, Error> decode_matrix(std::span<const std::uint8_t> bytes, std::uint64_t offset) {
  if (bytes.size() != 64) return std::unexpected(Error{offset, "expected 16-float transform"});
  Matrix m;
  for (std::size_t i = 0; i < 16; ++i) m[i] = f32_be(bytes.data() + 4 * i);
  if (!std::all_of(m.begin(), m.end(), [](float v) { return std::isfinite(v); })) {
    return std::unexpected(Error{offset, "nonfinite transform"});
  }
  // Exact comparison still lets -0.0 pass as zero.
  if (m[3] != 0.0f || m[7] != 0.0f || m[11] != 0.0f || m[15] != 1.0f) {
    return std::unexpected(Error{offset, "only affine transforms supported"});
  }
  return m;
}

std::expected<Matrix, Error> matrix(const pssg::Tree& tree, std::size_t node) {
  const pssg::Node& n = tree.nodes[node];
  const pssg::Node* transform = nullptr;
  for (const std::size_t child : n.children) {
    if (tree.name(child) != "TRANSFORM") continue;
    if (transform != nullptr) return std::unexpected(Error{n.offset, "expected one joint transform"});
    transform = &tree.nodes[child];
  }
  if (transform == nullptr) return std::unexpected(Error{n.offset, "expected one joint transform"});
  // A child without data becomes an empty span, so it fails the 64-byte check.
  return decode_matrix(transform->data.value_or(std::span<const std::uint8_t>{}), transform->offset);
}

}  // namespace quor_formats::scene
