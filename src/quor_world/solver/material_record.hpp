#pragma once

#include <algorithm>
#include <array>
#include <cstddef>

// The material record: 13 f32, m0 to m12, of one contact material. The contact rows mix the two
// materials of a contact and read its restitution, friction and softness from the mixture.
namespace quor_world::material_record {

inline constexpr std::size_t record_floats = 13;
using Record = std::array<float, record_floats>;

inline constexpr std::size_t carried = 0;            // m0: not used by the contact rows, never mixed
inline constexpr std::size_t restitution = 1;        // m1
inline constexpr std::size_t friction = 2;           // m2
inline constexpr std::size_t compliance = 3;         // m3: when no softness applies
inline constexpr std::size_t bias_cap = 4;           // m4: of rigid contacts
inline constexpr std::size_t restitution_speed = 5;  // m5: threshold speed of a bounce
inline constexpr std::size_t rest_stiffness = 6;     // m6, m7: at rest
inline constexpr std::size_t rest_damping = 7;
inline constexpr std::size_t speed_stiffness = 8;    // m8, m9: at speed
inline constexpr std::size_t speed_damping = 9;
inline constexpr std::size_t full_speed = 10;        // m10: where m8, m9 are reached
inline constexpr std::size_t pair_first = 11;        // m11, m12: carried as a pair, not used by the rows
inline constexpr std::size_t pair_second = 12;

// Mixing groups: m1-m5 take the root of the product, m6-m10 mix zero-aware, both must stay finite.
inline constexpr std::size_t first_rooted = restitution, last_rooted = restitution_speed;
inline constexpr std::size_t first_soft = rest_stiffness, last_soft = full_speed;

inline constexpr std::array<std::size_t, record_floats> layout{
    carried,        restitution,     friction,      compliance, bias_cap,   restitution_speed, rest_stiffness,
    rest_damping,   speed_stiffness, speed_damping, full_speed, pair_first, pair_second};
static_assert(std::all_of(layout.begin(), layout.end(), [](std::size_t i) { return i < record_floats; }));
static_assert([] {
  auto sorted = layout;
  std::sort(sorted.begin(), sorted.end());
  return std::adjacent_find(sorted.begin(), sorted.end()) == sorted.end();
}(), "two material fields share a slot");
static_assert(last_rooted + 1 == first_soft && last_soft + 1 == pair_first);

}  // namespace quor_world::material_record
