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
inline constexpr Word first_record{0};     // first contact record of the island (chain through record word 4)
inline constexpr Word last_record{1};      // last contact record
inline constexpr Word first_member{2};     // first member (chain through `next_member`)
inline constexpr Word last_member{3};      // last member
inline constexpr Word next_island{4};      // island list
inline constexpr Word previous_island{5};
inline constexpr Word island_head{6};      // every member: its island's head
inline constexpr Word solve_previous{7};   // previous island in solve order
inline constexpr Word member_count{8};
inline constexpr Word record_count{9};
inline constexpr Word frame_zero{10};      // 0 in a body the frame accepts
inline constexpr Word island_flag{11};     // bit 0: in an island this frame; bits 1-15 must be 0
inline constexpr Word sleep_status{12};    // the island's sleep status from the last frame

inline constexpr Words<4> kind_codes{32};  // 0x71, 0x41, 0x51, 0x61

// Tensors and poses, 4x4 rows. The world tensors are the local ones rotated by the physical pose.
inline constexpr Matrix inertia{36};                // local inertia tensor
inline constexpr Matrix world_inertia{52};
inline constexpr Matrix world_inverse_inertia{68};
inline constexpr Matrix inverse_inertia{84};        // local inverse inertia tensor
inline constexpr Matrix physical_pose{100};         // centre-of-mass frame: rows 0-2 axes, row 3 the centre
inline constexpr Matrix published_pose{116};        // the body's own origin frame

inline constexpr Vector angular_velocity{132};
inline constexpr Vector linear_velocity{136};
inline constexpr Vector centre_offset{140};         // centre of mass in body coordinates (x, y, z, 0)
// Accumulated during the frame; 0 at construction, cleared when the body falls asleep.
inline constexpr Vector force{144};
inline constexpr Vector torque{148};
inline constexpr Vector contact_impulse{152};

// Both poses as they were before the last prediction.
inline constexpr Matrix old_physical_pose{156};
inline constexpr Matrix old_published_pose{172};

// Chains (links).
inline constexpr Word dirty_next{188};
inline constexpr Word dirty_previous{189};
inline constexpr Word next_member{191};             // next member of the same island
inline constexpr Word active_next{192};
inline constexpr Word active_previous{193};
inline constexpr Word candidate_next{194};          // sleeping-candidate chain
inline constexpr Word candidate_previous{195};
inline constexpr Word predecessor{198};             // predecessor in the active order the last frame started with

// Placement: a world body has words 200-203 zero and the marker 448 (0x1C0) at 205; the
// constructor writes its own constants to 203-208 and the caller replaces 200-208 on placement.
inline constexpr Words<4> world_zero{200};
inline constexpr Word placement_204{204};
inline constexpr Word marker{205};
inline constexpr Words<3> frame_zero_tail{206};     // 0 in a body the frame accepts

inline constexpr Vector prediction_move{216};       // cleared by every prediction; the sweep's correction move
inline constexpr Vector pending_translation{224};   // applied to the pose at the end of the island's frame
inline constexpr Byte pending{228, 0};              // 1: apply the pending translation
inline constexpr Floats<3> constructor_copies{229}; // constructor settings 56-58, carried

// Sleep: the timer counts seconds at rest; the thresholds are squared.
inline constexpr Float sleep_timer{232};
inline constexpr Float sleep_linear{233};
inline constexpr Float sleep_angular{234};
inline constexpr Float sleep_force{235};
inline constexpr Float sleep_torque{236};
inline constexpr Float sleep_time{237};             // rest time after which the body sleeps; 3.4028235e38 = never

// Limits, damping and drag, per axis of the pose (3.4028235e38 = no limit).
inline constexpr Floats<3> max_angular{238};
inline constexpr Float max_linear{241};
inline constexpr Floats<3> angular_damping{242};
inline constexpr Float linear_damping{245};
inline constexpr Floats<3> drag_positive{246};      // along +x, +y, +z
inline constexpr Floats<3> drag_negative{249};      // along -x, -y, -z
inline constexpr Float mass{252};
inline constexpr Float inverse_mass{253};
inline constexpr Float gravity_scale{254};          // 0 = no gravity
inline constexpr Float wake_distance{255};          // squared; 3.4028235e38 = never

inline constexpr Word chain{256};                   // active chain 0 or 1; 0xFFFFFFFF when asleep
inline constexpr Word island_index{257};            // index within the island, 0-based

// Step-body flags: bytes 0-2 of word 259 are written by the island's solve, byte 3 is a setting.
inline constexpr Byte touched{259, 0};
inline constexpr Byte has_torque{259, 1};
inline constexpr Byte has_force{259, 2};
inline constexpr Byte wall_guard{259, 3};           // one-sided wall friction
inline constexpr Byte torque_scaled{260, 0};        // the body may take the torque scaling
inline constexpr Byte flag_260_1{260, 1};           // 1 at construction
inline constexpr Byte dirty_flag{260, 2};
inline constexpr Byte candidate_flag{260, 3};       // on the sleeping-candidate chain
inline constexpr Byte fill_low{261, 0};             // the constructor's fill pattern
inline constexpr Byte completion_guard{261, 1};     // a world is refused while it is set
inline constexpr Byte unjointed{261, 2};            // 1 at construction, cleared when the track world joints the body
inline constexpr Byte fill_high{261, 3};
inline constexpr Words<3> tail_zero{262};           // 0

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
inline constexpr Words<32> poses{physical_pose.at};          // both poses, as one block
inline constexpr Words<32> old_poses{old_physical_pose.at};
inline constexpr Words<8> velocities{angular_velocity.at};   // angular, then linear
inline constexpr Words<12> accumulators{force.at};           // force, torque and contact impulse
inline constexpr Words<6> constructor_placement{203};        // the constructor's constants at 203-208
inline constexpr Word step_flags{touched.at};                // word 259
inline constexpr Word flags{dirty_flag.at};                  // word 260
inline constexpr Word guard_word{completion_guard.at};       // word 261
static_assert(poses.at + poses.count == published_pose.at + published_pose.count);
static_assert(old_poses.at + old_poses.count == old_published_pose.at + old_published_pose.count);
static_assert(velocities.at + velocities.count == linear_velocity.at + linear_velocity.count);
static_assert(accumulators.at + accumulators.count == contact_impulse.at + contact_impulse.count);
static_assert(constructor_placement.at == world_zero.at + 3 &&
              constructor_placement.at + constructor_placement.count == frame_zero_tail.end());

}  // namespace quor_world::body_record
