#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "quor_world/core/word_record.hpp"

// The body record: each body of the physics world is a fixed image of 265 u32 words, floats
// stored as their bit patterns. The constructor fills it, the grouping keeps its island and chain
// links in it, the frame packs and stores the solver's bodies from it, and words that no module
// names are carried unchanged. "Link" means a 1-based body or record index, 0 for none. Every range
// any module reads or writes is named here; read and write through `get` and `set`
// (quor_world/core/word_record.hpp).
namespace quor_world::body_record {

using namespace word_record::kinds;

inline constexpr std::size_t record_words = 265;
using Record = std::array<std::uint32_t, record_words>;

// Island words; the links are valid on an island head, `island_head` on every member.
inline constexpr Word first_record{at_word(0)};     // first contact record of the island (chain through record word 4)
inline constexpr Word last_record{at_word(1)};      // last contact record
inline constexpr Word first_member{at_word(2)};     // first member (chain through `next_member`)
inline constexpr Word last_member{at_word(3)};      // last member
inline constexpr Word next_island{at_word(4)};      // island list
inline constexpr Word previous_island{at_word(5)};
inline constexpr Word island_head{at_word(6)};      // every member: its island's head
inline constexpr Word solve_previous{at_word(7)};   // previous island in solve order
inline constexpr Word member_count{at_word(8)};
inline constexpr Word record_count{at_word(9)};
inline constexpr Word frame_zero{at_word(10)};      // 0 in a body the frame accepts
inline constexpr Word island_flag{at_word(11)};     // bit 0: in an island this frame; bits 1-15 must be 0
inline constexpr Word sleep_status{at_word(12)};    // the island's sleep status from the last frame

inline constexpr Words<4> kind_codes{at_word(32)};  // 0x71, 0x41, 0x51, 0x61

// Tensors and poses, 4x4 rows. The world tensors are the local ones rotated by the physical pose.
inline constexpr Matrix inertia{at_word(36)};                // local inertia tensor
inline constexpr Matrix world_inertia{at_word(52)};
inline constexpr Matrix world_inverse_inertia{at_word(68)};
inline constexpr Matrix inverse_inertia{at_word(84)};        // local inverse inertia tensor
inline constexpr Matrix physical_pose{at_word(100)};         // centre-of-mass frame: rows 0-2 axes, row 3 the centre
inline constexpr Matrix published_pose{at_word(116)};        // the body's own origin frame

inline constexpr Vector angular_velocity{at_word(132)};
inline constexpr Vector linear_velocity{at_word(136)};
inline constexpr Vector centre_offset{at_word(140)};         // centre of mass in body coordinates (x, y, z, 0)
// Accumulated during the frame; 0 at construction, cleared when the body falls asleep.
inline constexpr Vector force{at_word(144)};
inline constexpr Vector torque{at_word(148)};
inline constexpr Vector contact_impulse{at_word(152)};

// Both poses as they were before the last prediction.
inline constexpr Matrix old_physical_pose{at_word(156)};
inline constexpr Matrix old_published_pose{at_word(172)};

// Chains (links).
inline constexpr Word dirty_next{at_word(188)};
inline constexpr Word dirty_previous{at_word(189)};
inline constexpr Word next_member{at_word(191)};             // next member of the same island
inline constexpr Word active_next{at_word(192)};
inline constexpr Word active_previous{at_word(193)};
inline constexpr Word candidate_next{at_word(194)};          // sleeping-candidate chain
inline constexpr Word candidate_previous{at_word(195)};
inline constexpr Word predecessor{at_word(198)};             // predecessor in the active order the last frame started with

// Placement: a world body has words 200-203 zero and the marker 448 (0x1C0) at 205; the
// constructor writes its own constants to 203-208 and the caller replaces 200-208 on placement.
inline constexpr Words<4> world_zero{at_word(200)};
inline constexpr Word placement_204{at_word(204)};
inline constexpr Word marker{at_word(205)};
inline constexpr Words<3> frame_zero_tail{at_word(206)};     // 0 in a body the frame accepts

inline constexpr Vector prediction_move{at_word(216)};       // cleared by every prediction; the sweep's correction move
inline constexpr Vector pending_translation{at_word(224)};   // applied to the pose at the end of the island's frame
inline constexpr Byte pending{at_word(228, 0)};              // 1: apply the pending translation
inline constexpr Floats<3> constructor_copies{at_word(229)}; // constructor settings 56-58, carried

// Sleep: the timer counts seconds at rest; the thresholds are squared.
inline constexpr Float sleep_timer{at_word(232)};
inline constexpr Float sleep_linear{at_word(233)};
inline constexpr Float sleep_angular{at_word(234)};
inline constexpr Float sleep_force{at_word(235)};
inline constexpr Float sleep_torque{at_word(236)};
inline constexpr Float sleep_time{at_word(237)};             // rest time after which the body sleeps; 3.4028235e38 = never

// Limits, damping and drag, per axis of the pose (3.4028235e38 = no limit).
inline constexpr Floats<3> max_angular{at_word(238)};
inline constexpr Float max_linear{at_word(241)};
inline constexpr Floats<3> angular_damping{at_word(242)};
inline constexpr Float linear_damping{at_word(245)};
inline constexpr Floats<3> drag_positive{at_word(246)};      // along +x, +y, +z
inline constexpr Floats<3> drag_negative{at_word(249)};      // along -x, -y, -z
inline constexpr Float mass{at_word(252)};
inline constexpr Float inverse_mass{at_word(253)};
inline constexpr Float gravity_scale{at_word(254)};          // 0 = no gravity
inline constexpr Float wake_distance{at_word(255)};          // squared; 3.4028235e38 = never

inline constexpr Word chain{at_word(256)};                   // active chain 0 or 1; 0xFFFFFFFF when asleep
inline constexpr Word island_index{at_word(257)};            // index within the island, 0-based

// Step-body flags: bytes 0-2 of word 259 are written by the island's solve, byte 3 is a setting.
inline constexpr Byte touched{at_word(259, 0)};
inline constexpr Byte has_torque{at_word(259, 1)};
inline constexpr Byte has_force{at_word(259, 2)};
inline constexpr Byte wall_guard{at_word(259, 3)};           // one-sided wall friction
inline constexpr Byte torque_scaled{at_word(260, 0)};        // the body may take the torque scaling
inline constexpr Byte flag_260_1{at_word(260, 1)};           // 1 at construction
inline constexpr Byte dirty_flag{at_word(260, 2)};
inline constexpr Byte candidate_flag{at_word(260, 3)};       // on the sleeping-candidate chain
inline constexpr Byte fill_low{at_word(261, 0)};             // the constructor's fill pattern
inline constexpr Byte completion_guard{at_word(261, 1)};     // a world is refused while it is set
inline constexpr Byte unjointed{at_word(261, 2)};            // 1 at construction, cleared when the track world joints the body
inline constexpr Byte fill_high{at_word(261, 3)};
inline constexpr Words<3> tail_zero{at_word(262)};           // 0

inline constexpr auto layout = word_record::extents(
    first_record, last_record, first_member, last_member, next_island, previous_island, island_head,
    solve_previous, member_count, record_count, frame_zero, island_flag, sleep_status, kind_codes, inertia,
    world_inertia, world_inverse_inertia, inverse_inertia, physical_pose, published_pose, angular_velocity,
    linear_velocity, centre_offset, force, torque, contact_impulse, old_physical_pose, old_published_pose,
    dirty_next, dirty_previous, next_member, active_next, active_previous, candidate_next, candidate_previous,
    predecessor, world_zero, placement_204, marker, frame_zero_tail, prediction_move, pending_translation,
    pending, constructor_copies, sleep_timer, sleep_linear, sleep_angular, sleep_force, sleep_torque, sleep_time,
    max_angular, max_linear, angular_damping, linear_damping, drag_positive, drag_negative, mass, inverse_mass,
    gravity_scale, wake_distance, chain, island_index, touched, has_torque, has_force, wall_guard, torque_scaled,
    flag_260_1, dirty_flag, candidate_flag, fill_low, completion_guard, unjointed, fill_high, tail_zero);
static_assert(word_record::fits(layout, record_words), "a body record field lies outside the record");
static_assert(word_record::disjoint(layout), "two body record fields overlap");

// Views over the fields above: parts of them, or whole words whose bytes are named.
inline constexpr Vector centre_of_mass = physical_pose.row(3);
inline constexpr Vector old_centre_of_mass = old_physical_pose.row(3);
inline constexpr Words<32> poses{at_word(physical_pose.word())};          // both poses, as one block
inline constexpr Words<32> old_poses{at_word(old_physical_pose.word())};
inline constexpr Words<8> velocities{at_word(angular_velocity.word())};   // angular, then linear
inline constexpr Words<12> accumulators{at_word(force.word())};           // force, torque and contact impulse
inline constexpr Words<6> constructor_placement{at_word(203)};        // the constructor's constants at 203-208
inline constexpr Word step_flags{at_word(touched.word())};                // word 259
inline constexpr Word flags{at_word(dirty_flag.word())};                  // word 260
inline constexpr Word guard_word{at_word(completion_guard.word())};       // word 261
static_assert(poses.word() + poses.count == published_pose.word() + published_pose.count);
static_assert(old_poses.word() + old_poses.count == old_published_pose.word() + old_published_pose.count);
static_assert(velocities.word() + velocities.count == linear_velocity.word() + linear_velocity.count);
static_assert(accumulators.word() + accumulators.count == contact_impulse.word() + contact_impulse.count);
static_assert(constructor_placement.word() == world_zero.word() + 3 &&
              constructor_placement.word() + constructor_placement.count == frame_zero_tail.word_end());

}  // namespace quor_world::body_record
