#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "quor_tools/audio/tyre_audio.hpp"

namespace quor_tools::audio_mix {
struct Table;
struct ModeMix;
}  // namespace quor_tools::audio_mix

// The game side of the tyre sound: once a simulation tick, each wheel's speed, slip, spin and the
// audio material under it become six looped voices (rolling, peeling, sliding, skidding,
// scrubbing and the kick-up knock) with a level in dB, a pitch and a sample of the tyre bank.
// Used on the game thread only; the voices cross to the tyre mixer by copy.
namespace quor_tools::tyre_audio {

using Vec3 = std::array<float, 3>;

// What one slot is asked to play. `starts` counts the slot's starts: a change restarts it.
struct Voice {
  std::uint8_t state = 0;  // 0 nothing chosen, 1 a sample chosen
  std::size_t sample = 0;
  std::uint32_t starts = 0;
  float level = -48.0f;  // dB, -48..0
  float pitch = 1.0f;    // 0.5..2
  bool operator==(const Voice&) const = default;
};

inline constexpr std::size_t slot_count = 6;
inline constexpr std::size_t kick_slot = 5;
using WheelVoices = std::array<Voice, slot_count>;
using Voices = std::array<WheelVoices, 4>;

// One wheel's state for the tick, from the car's wheel record:
// - the rolling speed is the wheel's angle change since the last tick plus `ground_speed`;
// - the slip ratio is the body speed over the smoothed |`rim_speed`|;
// - the wheel-spin measure is max(slip ratio - 1, 0) x `load` x `axle_share` x 4.905;
// - the scrub target is the sideways factor (x 0.2 x speed below 5 m/s) plus the angle change,
//   the skid target the sideways factor (x speed / 30 below 30 m/s) plus the angle change, both
//   x 0.1 x |rim speed| below a rim speed of 10.
struct WheelInput {
  std::uint32_t material = 0;  // 0: none; else the material table's entry `material`
  float angle = 0.0f;          // the wheel's rotation angle, radians, accumulated
  float ground_speed = 0.0f;   // the contact point's speed over the ground, m/s
  float rim_speed = 0.0f;      // spin x radius, m/s
  float slip_sign = 0.0f;      // -1, 0 or 1: the sign of the wheel's longitudinal slip
  float load = 0.0f;           // the wheel's share of the car's weight, 0..1
  float axle_share = 0.5f;     // the front or rear axle's share of the grip
};

struct TickInput {
  Vec3 velocity{};  // the body's, m/s
  Vec3 heading{};   // the body's forward axis
  float load = 0.0f;  // the body's load value (its pitch correction follows its changes)
  std::array<WheelInput, 4> wheels{};
  std::span<const std::string> materials;  // material numbers to audio material names
  float dt = 0.016f;
};

class Driver {
 public:
  // A player's driver sounds all four wheels; an opponent's only the first, without its rolling,
  // scrubbing and kick-up.
  static Driver player(std::shared_ptr<const Bank> bank);
  static Driver opponent(std::shared_ptr<const Bank> bank);

  void tick(const TickInput& input);
  Voices voices() const;

  struct Wheel {
    WheelVoices voices{};
    std::array<std::optional<std::size_t>, slot_count> last{};
    std::array<bool, slot_count> started{};
    std::optional<ModeSet> set;
    std::optional<Kick> kick;
    float roll_memory = -48.0f;
    float speed_memory = 0.01f;
    float previous_sideways = 0.0f;
    float slide_jitter = 0.0f;
    float skid_jitter = 0.0f;
    float dip_timer = 0.0f;
    float dip = 0.0f;
    float kick_timer = 0.0f;
    float kick_chance = 0.0f;
    float spin_energy = 0.0f;
    float scrub_input = 0.0f;
    float skid_input = 0.0f;
    std::optional<float> previous_angle;
    std::uint32_t seed = 0;
  };

  // Chooses the slot's sample from the info's and starts it: with two samples the other one than
  // last time, with three or more a random one that is not the last.
  static void start(const Bank& bank, Wheel& wheel, std::size_t slot, std::size_t info);

  const std::array<Wheel, 4>& wheels() const { return wheels_; }

 private:
  Driver(std::shared_ptr<const Bank> bank, bool player);
  void wheel_tick(std::size_t w, const TickInput& in, float sideways, float correction);

  std::shared_ptr<const Bank> bank_;
  bool player_ = true;
  std::optional<float> load_;
  std::array<Wheel, 4> wheels_{};
};

// The step of a wheel's random state: x = x x 214013 + 2531011, giving (x >> 16) & 0x7FFF.
std::uint32_t next_random(std::uint32_t& state);

// The four wheels' bus levels in dB: for each wheel the group level of the mix ("Wheels" for the
// player, "AI" for the others) plus `offset`, less the distance fade of the wheel from the
// listener (none within 10 m, -48 x ((d - 10) / 165)^2 dB out to 175 m, silent beyond); without a
// mix table the group level is -9 dB.
std::array<float, 4> bus_levels(const audio_mix::Table* table, const audio_mix::ModeMix& modes, std::uint8_t camera,
                                bool player, const std::array<float, 4>& distances, float offset);

// The wheels' world positions: the pose's position plus right x, up y and forward z of each
// wheel's body-space position. `pose` holds the columns right, up, forward, position.
std::array<Vec3, 4> wheel_positions(const std::array<Vec3, 4>& pose, const std::array<Vec3, 4>& wheels);

}  // namespace quor_tools::tyre_audio
