#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>

#include "quor_formats/error.hpp"
#include "quor_formats/pssg.hpp"

// Node transforms of a PSSG package: 16 big-endian floats read as a column-major 4 x 4 matrix
// with the translation in elements 12 to 14. Only affine transforms are taken.
namespace quor_formats::scene {

using Matrix = std::array<float, 16>;

inline constexpr Matrix identity = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// The node's local transform, from its one "TRANSFORM" child: "expected one joint transform" at
// the node's offset when it has none or several, else as `decode_matrix` at the child's offset.
std::expected<Matrix, Error> matrix(const pssg::Tree& tree, std::size_t node);
// 64 bytes, all finite, elements 3, 7 and 11 zero and 15 one (compared exactly).
std::expected<Matrix, Error> decode_matrix(std::span<const std::uint8_t> bytes, std::uint64_t offset);

}  // namespace quor_formats::scene
