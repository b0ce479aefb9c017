#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "quor_world/core/word_record.hpp"

// The deformation lattice region of a car's Standard image: 10,560 words from image byte 8960,
// holding the edge table, the node table, the node flag bytes and the lattice header. Every module
// that builds, limits or settles the lattice reads it through the names below; L[n] is word n.
namespace quor_world::lattice_region {

using namespace word_record::kinds;

inline constexpr std::size_t words_in_region = 10560;
// Where the region starts in the Standard image, as a word and as a byte.
inline constexpr std::size_t image_word = 2240;
inline constexpr std::size_t image_byte = 4 * image_word;

inline constexpr std::size_t max_nodes = 400;
inline constexpr std::size_t max_edges = 1200;
inline constexpr std::size_t node_words = 20;
inline constexpr std::size_t max_axis_nodes = 16;

using Region = std::array<std::uint32_t, words_in_region>;

// Edge i: word 2i holds the first node (low 16 bits) and the second (high 16 bits), word 2i+1 the
// rest length.
inline constexpr Words<2 * max_edges> edges{at_word(0)};
inline constexpr Words<node_words * max_nodes> nodes{at_word(2400)};
// One byte per node: node k is byte k of this range.
inline constexpr Words<max_nodes / 4> node_flags{at_word(10400)};
inline constexpr Word edge_count{at_word(10500)};
inline constexpr Words<3> node_counts{at_word(10501)};  // x, y, z
inline constexpr Float spacing{at_word(10504)};
inline constexpr Vector origin{at_word(10508)};  // its fourth value 1, or 0 for the default extent
inline constexpr Words<4> callback_words{at_word(10512)};
inline constexpr Word value_a{at_word(10529)};
// The two initialisation limits, which the contact limits read as the factors for a deforming and
// a rigid peer.
inline constexpr Floats<2> peer_factors{at_word(10530)};
inline constexpr Float lookup_maximum{at_word(10532)};
inline constexpr Float lookup_speed{at_word(10533)};
inline constexpr Word lookup_copy{at_word(10534)};
inline constexpr Word lookup_source{at_word(10535)};
// -1 while laid out, 0 once built; the callback sets it to 1 when it leaves an impact record.
inline constexpr Word impact_record{at_word(10536)};
inline constexpr Float scale_word{at_word(10538)};
inline constexpr Byte in_use{at_word(10539, 1)};  // set by the layout: the lattice is in use
inline constexpr Byte initialised{at_word(10539, 2)};
inline constexpr Byte limits_held{at_word(10539, 3)};
inline constexpr Byte limits_armed{at_word(10540, 0)};  // the layout flag
inline constexpr Byte flag_cleared{at_word(10540, 1)};
inline constexpr Floats<4> thresholds{at_word(10541)};  // the contact limits' 2 x 2 table
inline constexpr Floats<10> history{at_word(10545)};
inline constexpr Word history_index{at_word(10555)};
inline constexpr Byte built{at_word(10556, 0)};  // set once the lattice is built
// Value B of the build: the image's word at rest (the strength region's offset), 0 while a
// deforming frame holds the image.
inline constexpr Word rest_marker{at_word(10558)};

static_assert(word_record::fits(word_record::extents(edges, nodes, node_flags, edge_count, node_counts, spacing, origin,
                                                     callback_words, value_a, peer_factors, lookup_maximum,
                                                     lookup_speed, lookup_copy, lookup_source, impact_record,
                                                     scale_word, in_use, initialised, limits_held, limits_armed,
                                                     flag_cleared, thresholds, history, history_index, built,
                                                     rest_marker),
                                words_in_region));
static_assert(word_record::disjoint(word_record::extents(
    edges, nodes, node_flags, edge_count, node_counts, spacing, origin, callback_words, value_a, peer_factors,
    lookup_maximum, lookup_speed, lookup_copy, lookup_source, impact_record, scale_word, in_use, initialised,
    limits_held, limits_armed, flag_cleared, thresholds, history, history_index, built, rest_marker)));

// The fields of one 20-word node record, counted from the record's first word.
namespace node {
inline constexpr Vector position{at_word(0)};
inline constexpr Vector rest{at_word(4)};
inline constexpr Vector coefficients{at_word(8)};  // three strength coefficients and 1.0
inline constexpr Vector second{at_word(12)};
inline constexpr Float strength{at_word(16)};
static_assert(word_record::disjoint(word_record::extents(position, rest, coefficients, second, strength)));
static_assert(word_record::fits(word_record::extents(position, rest, coefficients, second, strength), node_words));
}  // namespace node

// Node counts that make a lattice: 2 to 16 along each axis and at most 400 nodes.
constexpr bool counts_fit(std::uint32_t nx, std::uint32_t ny, std::uint32_t nz) noexcept {
  const auto axis = [](std::uint32_t n) { return n >= 2 && n <= max_axis_nodes; };
  return axis(nx) && axis(ny) && axis(nz) && nx * ny * nz <= max_nodes;
}

// A field of node k, as a field of the region.
template <class Field>
constexpr Field node_field(std::size_t k, Field f) noexcept {
  f.offset += at_word(nodes.word() + node_words * k);
  return f;
}
constexpr Word edge_pair(std::size_t i) noexcept { return {at_word(edges.word() + 2 * i)}; }
constexpr Float edge_rest(std::size_t i) noexcept { return {at_word(edges.word() + 2 * i + 1)}; }
constexpr Byte node_flag(std::size_t k) noexcept {
  return {at_word(node_flags.word() + k / 4, static_cast<unsigned>(k % 4))};
}

}  // namespace quor_world::lattice_region
