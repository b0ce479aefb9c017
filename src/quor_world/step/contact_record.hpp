#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "quor_world/core/word_record.hpp"

// The contact record: one contact between body A and body B (or fixed world geometry), a fixed
// array of 32 u32 words that the vehicle stages, the track world and the geometry providers hand
// to the world. The grouping links the records of an island into a chain and marks their response;
// the frame packs them into the solver's contacts and stores the row counts and applied impulse
// back. Links are 1-based, 0 for none. Read and write through `get` and `set`
// (quor_world/core/word_record.hpp).
namespace quor_world::contact_record {

using namespace word_record::kinds;

inline constexpr std::size_t record_words = 32;
using Record = std::array<std::uint32_t, record_words>;

inline constexpr Word carried{at_word(0)};            // a word of the record's owner, carried unchanged
inline constexpr Word body_a{at_word(1)};             // link, 1 to the number of bodies
inline constexpr Word body_b{at_word(2)};             // link, 0 when none; ignored when side B is fixed
inline constexpr Byte fixed{at_word(3, 0)};           // 1: side B is fixed world geometry
inline constexpr Byte flags_reserved{at_word(3, 1)};  // must be 0
inline constexpr Byte response{at_word(3, 2)};        // set by the grouping: 1 when the contact responds
inline constexpr Byte tag{at_word(3, 3)};             // must be 1
inline constexpr Word next{at_word(4)};               // next record of the island's chain (link)
inline constexpr Word row_count{at_word(5)};          // the contact's solver rows after the last solve
inline constexpr Word row_one{at_word(6)};
inline constexpr Word index_a{at_word(7)};            // body A's index within its island
inline constexpr Word index_b{at_word(8)};            // body B's, 0xFFFFFFFF when side B is not a body
inline constexpr Byte pool_fresh{at_word(9, 0)};      // 1 in a pool record no contact has filled yet
inline constexpr Word shape_a{at_word(10)};           // 1-based index into the shape list, 0 = none
inline constexpr Word shape_b{at_word(11)};
inline constexpr Float depth{at_word(12)};            // penetration depth
inline constexpr Float limit{at_word(13)};            // maximum normal impulse; 3.4028235e38 = none
inline constexpr Byte torque_scaled_a{at_word(14, 0)};  // side A may take the torque scaling
inline constexpr Byte torque_scaled_b{at_word(14, 1)};
inline constexpr Byte rigid{at_word(14, 2)};            // no softness, bias capped by the material
inline constexpr Float impulse{at_word(15)};          // applied normal impulse after a solve; cleared when the island sleeps
inline constexpr Vector local_point{at_word(16)};     // wheel contacts: the contact point in the car's body terms
// The world point; records of the external prefix carry it relative to body A's centre of mass.
inline constexpr Vector point{at_word(20)};
inline constexpr Vector normal{at_word(24)};          // the second contact vector: the normal, from B towards A
inline constexpr Byte group_end{at_word(28, 0)};      // last contact of its manifold (written by the solve)
inline constexpr Byte feature{at_word(28, 1)};        // the contact's feature byte as its collision routine gave it (carried)
inline constexpr Byte shapes_decide{at_word(28, 3)};  // 1: the shapes decide the response; bits 25-31 must be 0
inline constexpr Words<3> owner_tail{at_word(29)};    // words of the record's owner, carried unchanged

inline constexpr auto layout =
    word_record::extents(carried, body_a, body_b, fixed, flags_reserved, response, tag, next, row_count, row_one, index_a,
                         index_b, pool_fresh, shape_a, shape_b, depth, limit, torque_scaled_a, torque_scaled_b, rigid, impulse,
                         local_point, point, normal, group_end, feature, shapes_decide, owner_tail);
static_assert(word_record::fits(layout, record_words), "a contact record field lies outside the record");
static_assert(word_record::disjoint(layout), "two contact record fields overlap");

// Whole words whose bytes are named above, for the checks of their reserved bits.
inline constexpr Word flags{at_word(fixed.word())};              // word 3
inline constexpr Word contact_flags{at_word(rigid.word())};      // word 14
inline constexpr Word shape_rule{at_word(shapes_decide.word())}; // word 28
// The point and the normal, checked together.
inline constexpr word_record::Words<8> vectors{at_word(point.word())};
static_assert(vectors.word_end() == normal.word_end());

}  // namespace quor_world::contact_record
