#pragma once

#include <array>
#include <cstddef>

#include "quor_world/core/word_record.hpp"

// The shape block that `collision_mesh::Mesh::initialize_shape` attaches to a body's mesh: 592
// bytes, all holding the fill byte except the fields below (byte offsets; the words little-endian).
namespace quor_world::shape_block {

using word_record::Extent;

inline constexpr std::size_t block_size = 592;
inline constexpr std::size_t fill_copy = 24;       // the fill byte itself
inline constexpr std::size_t first_flag = 25;      // the settings' first flag byte
inline constexpr std::size_t second_flag = 192;    // the settings' second flag byte
inline constexpr std::size_t value = 544;          // f32: the settings' value
inline constexpr std::size_t size_word = 576;      // u32: the block size, 592
inline constexpr std::size_t buffer_length = 580;  // u32: the mesh buffer's length rounded up to 16

inline constexpr std::array<Extent, 6> layout{{{fill_copy, fill_copy + 1},
                                               {first_flag, first_flag + 1},
                                               {second_flag, second_flag + 1},
                                               {value, value + 4},
                                               {size_word, size_word + 4},
                                               {buffer_length, buffer_length + 4}}};
static_assert(word_record::fits(layout, block_size / 4) && word_record::disjoint(layout));

}  // namespace quor_world::shape_block
