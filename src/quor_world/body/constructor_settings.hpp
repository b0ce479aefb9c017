#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "quor_world/core/word_record.hpp"

// The constructor settings: the 88-word input from which `physical_constructor::initialize` builds
// a body. Floats unless stated; every float must be finite and, apart from the "no limit" words
// (sleep time, speed limits, wake distance, which may hold 3.4028235e38), of magnitude at most
// 1,000,000. Read through `get` (quor_world/core/word_record.hpp).
namespace quor_world::constructor_settings {

using namespace word_record::kinds;

inline constexpr std::size_t record_words = 88;
using Record = std::array<std::uint32_t, record_words>;

inline constexpr Float mass{at_word(0)};                  // kg, > 0
inline constexpr Words<3> carried_1{at_word(1)};          // copied into the state unchanged
// 4x4 rows: Ixx at element (0, 0), Iyy at (1, 1), Izz at (2, 2), 1.0 at (3, 3), every other 0.
inline constexpr Matrix inertia{at_word(4)};
inline constexpr Floats<3> centre_offset{at_word(20)};    // x, y, z in body coordinates (w taken as 0)
inline constexpr Word carried_23{at_word(23)};            // copied unchanged
inline constexpr Word format{at_word(24)};                // integer, must be 1
inline constexpr Words<11> reserved{at_word(25)};         // integers, must be 0
inline constexpr Float sleep_force{at_word(36)};          // thresholds for sleeping; the state keeps their squares
inline constexpr Float sleep_torque{at_word(37)};
inline constexpr Float sleep_linear{at_word(38)};
inline constexpr Float sleep_angular{at_word(39)};
inline constexpr Float sleep_time{at_word(40)};           // 3.4028235e38 = never sleeps
inline constexpr Floats<3> max_angular{at_word(41)};      // about x, y, z; 3.4028235e38 = no limit
inline constexpr Float max_linear{at_word(44)};           // 3.4028235e38 = no limit
inline constexpr Floats<3> angular_damping{at_word(45)};
inline constexpr Floats<3> drag_positive{at_word(48)};    // along +x, +y, +z
inline constexpr Floats<3> drag_negative{at_word(51)};    // along -x, -y, -z
inline constexpr Float linear_damping{at_word(54)};
inline constexpr Float gravity_scale{at_word(55)};
inline constexpr Floats<3> carried_56{at_word(56)};       // copied into the state
inline constexpr Float wake_distance{at_word(59)};        // maximum sleep distance; 3.4028235e38 = unlimited
// Initial published pose, rows x axis, y axis, z axis, position; the w lanes (63, 67, 71, 75) are
// replaced by 0, 0, 0, 1. Used when `use_initial_pose` is set.
inline constexpr Matrix initial_pose{at_word(60)};
inline constexpr Byte use_initial_pose{at_word(76, 0)};   // each flag byte 0 or 1
inline constexpr Byte start_awake{at_word(76, 1)};
inline constexpr Byte wall_guard{at_word(76, 2)};         // copied to the body's step flags, byte 3 of word 259
inline constexpr Byte torque_scaled{at_word(76, 3)};      // copied to byte 0 of word 260
inline constexpr Word zero_77{at_word(77)};               // must be 0
inline constexpr Floats<2> carried_78{at_word(78)};       // copied into the state
inline constexpr Vector angular_velocity{at_word(80)};    // initial
inline constexpr Vector linear_velocity{at_word(84)};

inline constexpr auto layout = word_record::extents(
    mass, carried_1, inertia, centre_offset, carried_23, format, reserved, sleep_force, sleep_torque, sleep_linear,
    sleep_angular, sleep_time, max_angular, max_linear, angular_damping, drag_positive, drag_negative,
    linear_damping, gravity_scale, carried_56, wake_distance, initial_pose, use_initial_pose, start_awake,
    wall_guard, torque_scaled, zero_77, carried_78, angular_velocity, linear_velocity);
static_assert(word_record::fits(layout, record_words), "a constructor settings field lies outside the record");
static_assert(word_record::disjoint(layout), "two constructor settings fields overlap");
static_assert(linear_velocity.word_end() == record_words, "the settings end with the initial velocities");

// Views over the fields above.
inline constexpr Word flags{at_word(use_initial_pose.word())};             // word 76, four flag bytes
inline constexpr Words<8> velocities{at_word(angular_velocity.word())};    // angular, then linear
// Words 40-58 in order, copied into the state (see `physical_constructor`).
inline constexpr Words<19> copied{at_word(sleep_time.word())};
static_assert(copied.word_end() == carried_56.word_end());

}  // namespace quor_world::constructor_settings
