#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>

#include "quor_base/assert.hpp"
#include "quor_world/core/word_record.hpp"
#include "quor_world/vehicle/image/image_fields.hpp"
#include "quor_world/vehicle/image/standard_image.hpp"

// The car's state record as the damage summaries and the race speech read it: the words of the
// car's Standard image that its runtime publishes for every car, player and opponents alike,
// floats stored as their bit patterns. A published record may be shorter than the image; every
// word past its end reads as 0. Every range read here is named once below; read through `read`.
namespace quor_world::state_record {

using namespace word_record::kinds;

using Record = std::span<const std::uint32_t>;

// The deformation grid: up to `grid_capacity` cells of 20 words each, x fastest, then y, then z.
// Words 0 to 2 and 4 to 6 of a cell are two positions of the same grid point; its displacement
// is the distance between them.
inline constexpr std::size_t grid_cell_words = 20;
inline constexpr std::size_t grid_capacity = 405;
inline constexpr Words<grid_cell_words * grid_capacity> grid_cells{at_word(4640)};
inline constexpr Floats<3> cell_first_point{at_word(0)};   // within a cell
inline constexpr Floats<3> cell_second_point{at_word(4)};  // within a cell
inline constexpr Words<3> grid_counts{at_word(12741)};     // cells along x, y and z (unsigned)

// Ten mechanical damage values in 0 to 1: six for the car's mechanics (engine at 3, radiator at
// 4 and gearbox at 5 of them), then one per wheel in wheel order (front left, front right, rear
// left, rear right).
inline constexpr Floats<6> mechanical{at_word(13180)};
inline constexpr Floats<4> wheel_damage{at_word(13186)};

// The damage of each wheel's suspension and brake, in 0 to 1, in wheel order.
inline constexpr Floats<4> suspension_damage{at_word(13190)};
inline constexpr Floats<4> brake_damage{at_word(13194)};

// The driver's throttle and brake pedals (0 to 1) and steering input as the car's controls took
// them, and the byte that is not 0 while the hand brake is held.
inline constexpr Float throttle_pedal{at_word(903)};
inline constexpr Float brake_pedal{at_word(904)};
inline constexpr Byte hold_request{at_word(910, 0)};
inline constexpr Float steering_input{at_word(908)};

// The steering as the cockpit's wheel shows it: the road-wheel angle at full lock (radians), the
// byte that is not 0 while the wheel's turning rate is limited, and for each front wheel (left,
// then right) its side (below 0 negates the signed angle), its direction (x, y), the angle added
// with the side's sign and the angle added as it stands.
inline constexpr Float steering_lock{at_word(917)};
inline constexpr Byte steering_rate_limited{at_word(923, 0)};
inline constexpr Float left_front_side{at_word(1804)};
inline constexpr Floats<2> left_front_direction{at_word(1812)};
inline constexpr Float left_front_signed_angle{at_word(1862)};
inline constexpr Float left_front_added_angle{at_word(2218)};
inline constexpr Float right_front_side{at_word(1888)};
inline constexpr Floats<2> right_front_direction{at_word(1896)};
inline constexpr Float right_front_signed_angle{at_word(1946)};
inline constexpr Float right_front_added_angle{at_word(2219)};

// Each wheel's share of the record is `wheel_words` long from wheel 0's: its suspension travel
// and the word that is not 0 while the wheel has ground under it.
inline constexpr std::size_t wheel_words = 84;
inline constexpr Float wheel0_suspension_travel{at_word(1652)};
inline constexpr Word wheel0_ground_flag{at_word(1686)};
constexpr Float suspension_travel(std::size_t wheel) noexcept { return {at_word(wheel0_suspension_travel.word() + wheel_words * wheel)}; }
constexpr Word ground_flag(std::size_t wheel) noexcept { return {at_word(wheel0_ground_flag.word() + wheel_words * wheel)}; }

// The mechanical state code: 7 while the car runs normally.
inline constexpr Word mechanical_state{at_word(13453)};
inline constexpr std::uint32_t normal_state = 7;

// The engine and gearbox as the race HUD reads them (floats as bit patterns): the car's speed in
// km/h, the engine's highest and current speed in radians per second, and the selected gear (0
// neutral, 9 reverse, else its number). The damage summary passes the two engine speeds on as
// signed words, as they stand.
inline constexpr Word speed_kmh{at_word(1426)};
inline constexpr Word max_engine_speed{at_word(1513)};
inline constexpr Word engine_speed{at_word(1573)};
inline constexpr Word gear{at_word(1627)};

// Flags the damage summary passes on as they stand (a signed word and one byte).
inline constexpr Word flag_2161{at_word(2161)};
inline constexpr Byte flag_2177{at_word(2177, 0)};

static_assert(word_record::fits(word_record::extents(grid_cells, grid_counts, mechanical, wheel_damage, suspension_damage, brake_damage, throttle_pedal, brake_pedal, hold_request, steering_input, suspension_travel(0), suspension_travel(1), suspension_travel(2), suspension_travel(3), ground_flag(0), ground_flag(1), ground_flag(2), ground_flag(3), mechanical_state, speed_kmh, max_engine_speed, engine_speed, gear, flag_2161, flag_2177),
                                standard_image::image_words));
static_assert(word_record::disjoint(word_record::extents(grid_cells, grid_counts, mechanical, wheel_damage, suspension_damage, brake_damage, throttle_pedal, brake_pedal, hold_request, steering_input, suspension_travel(0), suspension_travel(1), suspension_travel(2), suspension_travel(3), ground_flag(0), ground_flag(1), ground_flag(2), ground_flag(3), mechanical_state, speed_kmh, max_engine_speed, engine_speed, gear, flag_2161, flag_2177)));
static_assert(word_record::fits(word_record::extents(cell_first_point, cell_second_point), grid_cell_words));
static_assert(word_record::disjoint(word_record::extents(cell_first_point, cell_second_point)));

// What the gear whine reads: the wheel count (at most four used) and the byte offset of each
// wheel's record within this record; within a wheel record (in words from its start) the word
// that is not 0 while the wheel touches ground and the two factors whose product is its road
// speed. Then the engine's load, the current gear's speed range (its top, and the values that
// replace a top above 90 in gear), the seconds since the last gear change and the running word.
inline constexpr Word whine_wheel_count{at_word(1596)};
inline constexpr Words<4> whine_wheel_offsets{at_word(1590)};
inline constexpr std::size_t wheel_record_contact = 48;
inline constexpr std::size_t wheel_record_rate = 56;
inline constexpr std::size_t wheel_record_radius = 65;
inline constexpr Float engine_load{at_word(1559)};
inline constexpr Float gear_range_top{at_word(1607)};
inline constexpr Float gear_range_span{at_word(1597)};
inline constexpr Float gear_range_ratio{at_word(1606)};
inline constexpr Float gear_range_bottom{at_word(1617)};
inline constexpr Float since_gear_change{at_word(1629)};
inline constexpr Word engine_running{at_word(2024)};

static_assert(word_record::fits(word_record::extents(whine_wheel_count, whine_wheel_offsets, engine_load, gear_range_top, gear_range_span, gear_range_ratio, gear_range_bottom, since_gear_change, engine_running, gear),
                                standard_image::image_words));
static_assert(word_record::disjoint(word_record::extents(whine_wheel_count, whine_wheel_offsets, engine_load, gear_range_top, gear_range_span, gear_range_ratio, gear_range_bottom, since_gear_change, engine_running, gear, engine_speed, max_engine_speed)));

// What the cockpit's reach for the gear lever reads: per gear (0 to 7) its ratio, 0 for a gear
// without one; per gear (0 to 9) the speed in km/h at which it is left (word 1607, gear 0's, is
// also the whine's `gear_range_top`), and the byte that is set while the gearbox settles after an
// automatic change (image byte 6541). It also reads the pedals, the hold request, the speed, the
// gear and the seconds since the last change named above; the reach compares the record's length
// with these words, so a short record reads as the reach says.
inline constexpr Floats<8> gear_ratios{at_word(1598)};
inline constexpr Floats<10> gear_tops{at_word(1607)};
inline constexpr Byte gearbox_settled{at_word(1635, 1)};

static_assert(word_record::fits(word_record::extents(throttle_pedal, brake_pedal, hold_request, speed_kmh, gear_ratios, gear_tops, gear, since_gear_change, gearbox_settled),
                                standard_image::image_words));
static_assert(word_record::disjoint(word_record::extents(throttle_pedal, brake_pedal, hold_request, speed_kmh, gear_ratios, gear_tops, gear, since_gear_change, gearbox_settled)));
// The same bytes as the image's own names for them.
static_assert(gearbox_settled.extent().begin == standard_image::field::gearbox_settled.offset &&
              hold_request.extent().begin == standard_image::field::hold_request.offset &&
              gear.extent().begin == standard_image::field::gear_index.offset);

// A word of the record, 0 past its end.
constexpr std::uint32_t word_at(Record record, std::size_t at) noexcept { return at < record.size() ? record[at] : 0u; }

inline std::uint32_t read(Record record, Word field) noexcept { return word_at(record, field.word()); }
inline float read(Record record, Float field) noexcept { return std::bit_cast<float>(word_at(record, field.word())); }
// A word holding a float's bit pattern, as that float.
inline float read_float(Record record, Word field) noexcept {
  return std::bit_cast<float>(word_at(record, field.word()));
}
inline std::uint8_t read(Record record, Byte field) noexcept {
  return static_cast<std::uint8_t>(word_at(record, field.word()) >> (8 * field.byte()));
}
template <std::size_t N>
std::array<float, N> read(Record record, Floats<N> field) noexcept {
  std::array<float, N> out{};
  for (std::size_t k = 0; k < N; ++k) out[k] = read(record, field[k]);
  return out;
}
template <std::size_t N>
std::array<std::uint32_t, N> read(Record record, Words<N> field) noexcept {
  std::array<std::uint32_t, N> out{};
  for (std::size_t k = 0; k < N; ++k) out[k] = read(record, field[k]);
  return out;
}
inline std::int32_t read_signed(Record record, Word field) noexcept {
  return std::bit_cast<std::int32_t>(read(record, field));
}

// A grid point of cell `cell` (below `grid_capacity`): `point` is cell_first_point or
// cell_second_point.
inline std::array<float, 3> cell_point(Record record, std::size_t cell, Floats<3> point) noexcept {
  QUOR_ASSERT(cell < grid_capacity);
  return read(record, Floats<3>{at_word(grid_cells.word() + grid_cell_words * cell + point.word())});
}

}  // namespace quor_world::state_record
