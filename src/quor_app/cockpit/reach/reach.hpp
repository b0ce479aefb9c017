#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "quor_app/cockpit/interior_anim.hpp"
#include "quor_app/cockpit/reach/lever.hpp"
#include "quor_app/cockpit/reach/reach_setup.hpp"
#include "quor_app/package/car.hpp"
#include "quor_engine/ecs/world.hpp"

namespace quor_app::cockpit {
struct Cockpit;
}

// The driver's reach for the gear lever and the hand-brake: gear changes and hand-brake use of
// the player's car become timed driver and interior clips, blended by cross-fades, with the
// lever travelling between the gates of an H box.
namespace quor_app::reach {

// Blend weights that move towards one target.
struct Crossfade {
  std::vector<float> weights;
  std::vector<float> start_weights;  // when the present fade began
  std::vector<float> durations;      // seconds, per target
  std::size_t target = 0;
  float progress = 1.0f;  // 1: the fade is complete

  bool operator==(const Crossfade&) const = default;

  // Fully on `target` already.
  static Crossfade make(std::vector<float> durations, std::size_t target);
  // Begins a fade to `k` unless `k` is the target already.
  void set(std::size_t k);
  // Fades back to target 0.
  void go() { set(0); }
  void step(float dt);
};

// One timed play of a clip.
struct ClipTimer {
  float elapsed = 0.0f;   // seconds since the play began
  float duration = 0.0f;  // real seconds the play lasts
  float length = 0.0f;    // clip seconds covered; negative when it plays backwards
  float start = 0.0f;     // clip time at the beginning
  bool active = false;

  bool operator==(const ClipTimer&) const = default;

  static ClipTimer of(float clip_length) { return {0.0f, clip_length, clip_length, 0.0f, false}; }
  float time() const;
  // The play's time moves on; it ends once `elapsed` passes `duration`.
  void advance(float dt);
  void restart() {
    elapsed = 0.0f;
    active = true;
  }
  void play_forward();
  void play_backward();
};

// What the driver's hands do, `phase`:
enum Phase : std::uint8_t {
  on_wheel = 0,
  reaching_lever = 1,
  leaving_lever = 2,
  shifting = 3,
  lever_travel = 4,  // the hand on an H box's lever while the lever travels
  reaching_handbrake = 5,
  leaving_handbrake = 6,
  on_handbrake = 7,
};
enum Request : std::uint8_t { none = 0, shift_up = 1, shift_down = 2, pull = 3, release = 4 };

// The hand targets of `State::hands`.
inline constexpr std::size_t follow_animation = 0;
inline constexpr std::size_t wheel_target = 1;
inline constexpr std::size_t lever_target = 2;
inline constexpr std::size_t handbrake_target = 3;

struct State {
  std::array<Crossfade, 2> hands;  // per hand: follow the animation, wheel, lever, hand-brake
  Matrix4 lever_matrix{};          // the lever node relative to its parent
  std::array<float, 2> lever_weights{};  // "change_up", "change_down"
  ClipTimer up, down;                    // the interior's shift clips
  std::vector<interior_anim::Play> lever_plays;
  std::int32_t lever_gear = 0;     // the gate the lever stands in
  std::int32_t pending_gear = -1;  // the gate it is to move to; -1 none
  ClipTimer handbrake;             // the interior's hand-brake clip
  bool travelling = false;
  bool lever_busy = false;  // a lever clip plays
  bool lever_idle = true;
  Crossfade reach;  // the arm's reach clip: none, gear reach, hand-brake reach
  ClipTimer shift_up, shift_down;
  std::uint64_t last_tick = 0;
  ClipTimer gear_reach, handbrake_reach, handbrake_pull;
  std::int32_t last_gear = -1;  // -1 before the first gear is seen
  std::array<float, 2> shift_weights{};
  float pull_weight = 0.0f;
  bool shift_is_up = false;
  bool holding = false;    // the hand held the lever in the previous frame
  bool keep_hand = false;  // the hand is to stay on the lever
  bool release_requested = false;
  bool releasing = false;
  bool approaching = false;
  std::uint8_t phase = on_wheel;
  std::uint8_t request = none;

  bool operator==(const State&) const = default;

  // At rest, hands on the wheel: the interior timers from `lever`, the driver's from
  // `clip_lengths` (gear reach, shift up, shift down, hand-brake reach, hand-brake pull).
  static State make(const Lever& lever, const std::array<float, 5>& clip_lengths);
};

// What a frame's reach reads of the cockpit.
struct Rig {
  const Lever& lever;
  const Setup& setup;
  std::array<float, 5> clip_lengths{};
  bool wheel_grip = false;
};

// The frame at simulation tick `tick` with the player's state words `words`: `state` is made
// anew when empty or when the tick went back.
void advance(std::optional<State>& state, const Rig& rig, std::uint64_t tick, std::span<const std::uint32_t> words);

// The lever's interior plays and, for an H box's lever rig, its animated part with the transform
// the interior animation applies to it.
struct LeverPose {
  std::vector<interior_anim::Play> plays;
  std::optional<std::pair<std::size_t, Matrix4>> part;
};
LeverPose lever_play(const State& state, const Lever& lever, const Setup& setup);

// The reach of the frame (a resource): none without a drive and a cockpit lever.
struct Reaching {
  std::optional<State> state;
};

// Each frame: reads the drive and the cockpit, writes `Reaching`.
void update(quor_engine::ecs::World& world);

}  // namespace quor_app::reach
