#pragma once

#include <array>
#include <cstdint>

#include "quor_world/vehicle/image/standard_image.hpp"

// The Standard image fields that the deforming frames move between an owner's image and the
// deformation callback chain, beside the lattice region (quor_world/deformation/lattice_region.hpp)
// and the ones the vehicle modules name (quor_world/vehicle/image/image_fields.hpp). Byte offsets. What
// most of them mean belongs to the callback chain; the frames only carry them.
namespace quor_world::deformation_callback_state::field {

using standard_image::Field;
using standard_image::Range;

// The words written back when the callback deformed the body, in the order they are written.
inline constexpr Field<std::int32_t> callback_state{51184};       // the i32, then its low byte again
inline constexpr Field<std::uint8_t> callback_state_byte{51188};
inline constexpr Field<std::uint32_t> callback_word{51072};
inline constexpr Range<std::uint32_t, 4> lattice_scalars{50976};  // the spacing and the three words after it
inline constexpr Field<std::uint32_t> lattice_word{51024};
// The body's 32-byte block and its copy kept beside the callback's own eight bytes and word.
inline constexpr Range<std::uint32_t, 8> body_block{216};
inline constexpr Range<std::uint32_t, 8> body_block_copy{656};
inline constexpr Range<std::uint32_t, 2> callback_pair{688};
inline constexpr Field<std::uint32_t> callback_last{736};
// The impact record the callback may leave: a flag, its value and its eight words.
inline constexpr Field<std::int32_t> impact_flag{51104};
inline constexpr Field<std::uint32_t> impact_value{51028};
inline constexpr Range<std::uint32_t, 8> impact_words{51040};
// Below 2^25 when a frame starts.
inline constexpr Field<std::uint32_t> lattice_flags{51116};

// The smallest image a frame accepts reaches the last word handed to the callback.
inline constexpr std::size_t min_image_words = 13452;
inline constexpr std::size_t min_strength_words = 1044;
inline constexpr std::size_t max_strength_words = 2048;

// The image ranges handed to the callback as they are: (byte offset, words).
struct Handed {
  std::uint32_t byte = 0;
  std::uint32_t words = 1;
};
inline constexpr std::array<Handed, 21> image_handed{{
    {184, 1},   {656, 8},   {688, 2},   {736, 1},  {2848, 4},  {5680, 4},  {5544, 1},
    {50960, 5}, {50992, 4}, {51008, 4}, {51024, 1}, {51072, 1}, {51092, 1}, {51104, 1},
    {51116, 1}, {51124, 4}, {51140, 10}, {51184, 1}, {51188, 1}, {53612, 1}, {53804, 1},
}};
// Counted from the strength copy's start.
inline constexpr std::array<Handed, 5> strength_handed{{{4132, 1}, {4136, 1}, {4144, 2}, {4152, 1}, {4168, 1}}};
// Counted from the body record's start.
inline constexpr std::array<Handed, 5> body_handed{{{448, 28}, {864, 4}, {896, 4}, {912, 1}, {1008, 1}}};

static_assert(4 * min_image_words > 53804);
// The named fields fit the image on their alignment and no two share a byte.
inline constexpr auto layout =
    word_record::extents(callback_state, callback_state_byte, callback_word, lattice_scalars, lattice_word,
                         body_block, body_block_copy, callback_pair, callback_last, impact_flag, impact_value,
                         impact_words, lattice_flags);
static_assert(word_record::fits(layout, min_image_words), "a callback field lies outside the smallest image");
static_assert(word_record::disjoint(layout), "two callback fields overlap");

}  // namespace quor_world::deformation_callback_state::field
