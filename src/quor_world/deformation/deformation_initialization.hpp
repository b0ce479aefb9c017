#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "quor_world/core/error.hpp"
#include "quor_world/core/word_record.hpp"
#include "quor_world/deformation/deformation_layout.hpp"

// Builds a car's deformation lattice once, at load: the layout over the body's bounds, each node's
// strength from the oriented strength boxes that overlap the cells around it (weighted by the
// exact overlap volume), and edges with rest lengths between neighbouring nodes inside the boxes.
namespace quor_world::deformation_initialization {

// The strength region: 1,045 words of the Standard image from byte 53824.
namespace strength_region {
using namespace word_record::kinds;
inline constexpr std::size_t words_in_region = 1045;
inline constexpr std::size_t max_boxes = 32;
inline constexpr std::size_t box_words = 32;
inline constexpr Words<box_words * max_boxes> boxes{at_word(0)};
inline constexpr Word box_count{at_word(1024)};
inline constexpr Float strength_scale{at_word(1029)};
inline constexpr Float hardness_scale{at_word(1030)};
static_assert(word_record::fits(word_record::extents(boxes, box_count, strength_scale, hardness_scale), words_in_region));
static_assert(word_record::disjoint(word_record::extents(boxes, box_count, strength_scale, hardness_scale)));

// One strength box of 32 words, counted from its first word.
namespace box {
inline constexpr Vector first_axis{at_word(0)};
inline constexpr Vector second_axis{at_word(4)};
inline constexpr Vector third_axis{at_word(8)};
inline constexpr Vector centre{at_word(12)};
inline constexpr Floats<3> half_extents{at_word(16)};
inline constexpr Word spare{at_word(19)};
inline constexpr Float strength{at_word(20)};
inline constexpr Floats<2> coefficients{at_word(21)};
inline constexpr Float hardness{at_word(23)};
static_assert(word_record::disjoint(word_record::extents(first_axis, second_axis, third_axis, centre, half_extents,
                                                         spare, strength, coefficients, hardness)));
}  // namespace box

// A field of box b, as a field of the region.
template <class Field>
constexpr Field box_field(std::size_t b, Field f) noexcept {
  f.offset += at_word(boxes.word() + box_words * b);
  return f;
}
}  // namespace strength_region

struct Output {
  std::vector<std::uint32_t> prepared;  // the input with its header set
  std::vector<std::uint32_t> laid_out;  // the layout's region
  std::vector<std::uint32_t> lattice;   // the finished lattice
};

[[nodiscard]] Result<Output> calculate(std::span<const std::uint32_t> region,
                                       std::span<const deformation_layout::Box> bounds,
                                       const deformation_layout::Parameters& layout,
                                       std::span<const std::uint32_t> strength, std::array<float, 2> limits,
                                       std::uint32_t value_a, std::uint32_t value_b);

}  // namespace quor_world::deformation_initialization
