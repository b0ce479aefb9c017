#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "quor_world/body/body_record.hpp"
#include "quor_world/core/error.hpp"
#include "quor_world/vehicle/image/image_fields.hpp"

// After each vehicle step the car's damage and wear become handling effects: wheel damage from bent
// wheels, brake wear, gearbox wear, landings hard enough to damage, and the effects the later
// stages read (power, misfire, shake, lock limits, misalignment, drag, brake loss). The reset
// restores a car's handling block from its handling-damage record.
namespace quor_world::vehicle_handling {

using Block = std::array<std::uint32_t, standard_image::handling_words>;

// A collision query: a kind and a value. Kinds 31 (exhaust off), 69 and 70 (a spoiler lost) take
// part with the value 4 or 5; the first query of a kind is the one tested.
struct Query {
  std::uint32_t kind = 0;
  std::uint32_t value = 0;
};
using Queries = std::optional<std::span<const Query>>;
inline constexpr std::size_t max_queries = 64;

// Notification modes: bit 0 on lets the calculation raise its events and gives the per-wheel effects.
inline constexpr std::uint8_t notifications_on = 1;

// The event word: byte 0 the pending flag, byte 2 notifications on.
inline constexpr std::uint32_t pending_flag = 0x000000FFu;
inline constexpr std::uint32_t notifications_enabled = 0x00010000u;
inline constexpr std::uint32_t notifications_byte = 0x00FF0000u;

// Event codes in the block.
inline constexpr std::uint32_t no_event = 7;
inline constexpr std::uint32_t wheel_damage_event = 3;
inline constexpr std::uint32_t wheel_off_event = 4;
inline constexpr std::uint32_t other_event = 6;

// The head's two words: non-zero first, hard landings damage the car; second, the car's damage
// random state.
inline constexpr std::size_t collision_damage_word = 0;
inline constexpr std::size_t damage_random_word = 1;

// The published state: the Standard image, the head's two words and the solver's body record.
struct State {
  std::vector<std::uint32_t> image;
  std::array<std::uint32_t, 2> words{};
  body_record::Record head{};
};

[[nodiscard]] Result<State> calculate_owned(const State& state, Queries queries, std::uint8_t mode, float delta);
// `calculate_owned` on the caller's state itself, which a failure may leave partly updated.
[[nodiscard]] Result<void> calculate_in_place(State& state, Queries queries, std::uint8_t mode, float delta);
// `calculate_owned` with notifications on.
[[nodiscard]] Result<State> calculate_with_empty_notification_receiver_owned(const State& state, Queries queries,
                                                                             float delta);
// The publication of the vehicle step, then `calculate_owned` with notifications on.
[[nodiscard]] Result<State> publish_with_empty_notification_receiver(const State& state, Queries queries,
                                                                     float delta);
// The same on the caller's state itself, which a failure may leave partly updated.
[[nodiscard]] Result<void> publish_in_place(State& state, Queries queries, float delta);

// Writes the effects into `block`; on failure the block is left as it was.
[[nodiscard]] Result<void> effects(Block& block, Queries queries, std::uint8_t mode);

struct Reset {
  Block block{};
  std::uint32_t seed = 0;  // the damage random state after the steering reset's draws
};
// The block with the handling-damage record's 90 values in place and every damage cleared.
[[nodiscard]] Result<Reset> reset(const Block& block, std::span<const float, 90> parameters, std::uint32_t seed,
                                  std::uint8_t mode);

// Every f32 of the block's bytes [first, end) finite and of magnitude at most 1,000,000.
bool bounded(standard_image::ConstHandlingView block, std::uint32_t first, std::uint32_t end);
// (a, b) scaled by 1 / (a + b) when a + b exceeds 1.
std::array<float, 2> normalize(float a, float b);

}  // namespace quor_world::vehicle_handling
