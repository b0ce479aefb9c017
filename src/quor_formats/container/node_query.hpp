#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <expected>
#include <string_view>
#include <utility>
#include <vector>

#include "quor_formats/core/error.hpp"
#include "quor_formats/container/pssg.hpp"

// Small queries over a PSSG tree that the render-asset readers share: children by element
// name, ancestry, "#" references and big-endian scalars of payloads.
namespace quor_formats::node_query {

inline bool is(const pssg::Tree& tree, std::size_t node, std::string_view element) {
  return tree.name(node) == element;
}

// The node's children of the given element, in child order.
std::vector<std::size_t> children_named(const pssg::Tree& tree, std::size_t node, std::string_view element);

// Whether `ancestor` is `node` itself or lies above it.
bool is_self_or_ancestor(const pssg::Tree& tree, std::size_t ancestor, std::size_t node);

// The node and all nodes below it, depth first in pre-order (which is node order).
std::vector<std::size_t> subtree(const pssg::Tree& tree, std::size_t node);

// The text after a leading "#", or the empty text when there is none.
inline std::string_view after_hash(std::string_view reference) {
  return !reference.empty() && reference.front() == '#' ? reference.substr(1) : std::string_view{};
}

// The schema name of an attribute identifier, empty when the schema has none.
std::string_view attribute_name(const pssg::Tree& tree, std::uint32_t id);

inline std::uint16_t u16_be(const std::uint8_t* p) {
  return static_cast<std::uint16_t>((std::uint16_t{p[0]} << 8) | std::uint16_t{p[1]});
}
inline std::uint32_t u32_be(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | std::uint32_t{p[3]};
}
inline float f32_be(const std::uint8_t* p) { return std::bit_cast<float>(u32_be(p)); }

// Infinity or NaN: all exponent bits set.
inline bool nonfinite_bits(float value) { return (std::bit_cast<std::uint32_t>(value) & 0x7f80'0000u) == 0x7f80'0000u; }

}  // namespace quor_formats::node_query

