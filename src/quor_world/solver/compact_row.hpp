#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "quor_world/core/word_record.hpp"

// The compact row: one solver row of the row table, 48 u32 words with floats stored as their bit
// patterns. The contact and joint rows write the Jacobian, bounds, provisional bias and bodies;
// the response fills the response terms, target, softness, scale and diagonal, and the solve the
// impulse and batch sum. Read and write through `get` and `set` (quor_world/core/word_record.hpp).
namespace quor_world::compact_row {

using namespace word_record::kinds;

inline constexpr std::size_t record_words = 48;
using Record = std::array<std::uint32_t, record_words>;

// Jacobian: body A's linear and angular parts, then body B's (two-body rows only).
inline constexpr Vector linear_a{at_word(0)};
inline constexpr Vector angular_a{at_word(4)};
inline constexpr Vector linear_b{at_word(8)};
inline constexpr Vector angular_b{at_word(12)};
// Response terms, in the same order as the Jacobian (written by the response).
inline constexpr Vector response_linear_a{at_word(16)};
inline constexpr Vector response_angular_a{at_word(20)};
inline constexpr Vector response_linear_b{at_word(24)};
inline constexpr Vector response_angular_b{at_word(28)};
inline constexpr Float bias{at_word(32)};          // provisional: the bias or restitution target before the response scales it
inline constexpr Float compliance{at_word(33)};
inline constexpr Float lower{at_word(34)};         // impulse bounds
inline constexpr Float upper{at_word(35)};
inline constexpr Float target{at_word(36)};        // written by the response
inline constexpr Float impulse{at_word(37)};       // accumulated impulse
inline constexpr Float batch_sum{at_word(38)};     // batch sum of the normal rows
inline constexpr Float softness{at_word(39)};      // written by the response
inline constexpr Word body_a{at_word(40)};         // island index
inline constexpr Word body_b{at_word(41)};         // island index; 0xFFFFFFFF when none
inline constexpr Word reference{at_word(42)};      // friction rows: the packed, then resolved, bounding normal row
inline constexpr Float scale{at_word(43)};         // written by the response
inline constexpr Float diagonal{at_word(44)};
inline constexpr Word batch_length{at_word(45)};   // on the first row of a batch
inline constexpr Words<2> carried{at_word(46)};    // carried untouched

inline constexpr auto layout = word_record::extents(
    linear_a, angular_a, linear_b, angular_b, response_linear_a, response_angular_a, response_linear_b,
    response_angular_b, bias, compliance, lower, upper, target, impulse, batch_sum, softness, body_a, body_b,
    reference, scale, diagonal, batch_length, carried);
static_assert(word_record::fits(layout, record_words), "a compact row field lies outside the row");
static_assert(word_record::disjoint(layout), "two compact row fields overlap");

// Views: the whole Jacobian and response, of which a one-body row uses body A's half.
inline constexpr Floats<16> jacobian{at_word(linear_a.word())};
inline constexpr Floats<16> response{at_word(response_linear_a.word())};
inline constexpr std::size_t one_body_words = angular_a.word_end() - linear_a.word();
inline constexpr std::size_t two_body_words = angular_b.word_end() - linear_a.word();
static_assert(jacobian.word_end() == angular_b.word_end() && response.word_end() == response_angular_b.word_end());
static_assert(two_body_words == jacobian.count && one_body_words * 2 == two_body_words);

// Byte positions, as the packed friction reference counts them: the row's size and the position
// of the batch sum within it.
inline constexpr std::uint32_t row_bytes = 4 * record_words;
inline constexpr std::uint32_t batch_sum_byte = 4 * batch_sum.word();

}  // namespace quor_world::compact_row
