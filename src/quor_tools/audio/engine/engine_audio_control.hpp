#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string_view>
#include <vector>

#include "quor_tools/core/result.hpp"

// The engine control state that the continuous engine mixer runs once per 16 ms control frame:
// the car's engine curves, read from its engine ini, the per-frame values the mixer and the
// schedule read, and the controller (`update`) that advances them (docs/ENGINE_SOUND.md).
namespace quor_tools::engine_audio_control {

// The four curves of the engine ini, each 1024 values in 0..2: for the off-throttle ("Idle") and
// on-throttle ("Throttle") recordings, the engine speed over the recording's time and its inverse.
struct Curves {
  std::vector<float> idle_revs_from_time;
  std::vector<float> idle_time_from_revs;
  std::vector<float> throttle_revs_from_time;
  std::vector<float> throttle_time_from_revs;
};

// Sections "Idle" and "Throttle", keys "RevsFromTime" and "TimeFromRevs", in that order; the first
// error of engine_audio::curve.
[[nodiscard]] Result<Curves> read_curves(std::string_view ini);

inline constexpr std::size_t slot_count = 12;

// One playback slot as the schedule sees it: its layer's length and rate (set when the mixer
// resets), then what the schedule publishes each frame.
struct Slot {
  std::size_t length = 0;  // source samples
  std::uint32_t rate = 0;  // Hz
  float ratio = 1.0f;      // playback ratio against the layer's rate
  float level_db = -std::numeric_limits<float>::infinity();
};

struct State {
  std::array<Slot, slot_count> slots{};
  float rpm = 0.0f;        // engine speed of the frame, in the bounds' unit
  float limiter = 0.0f;    // 1 at the limiter
  float pop_factor = 0.0f; // how strongly a lift-off pops
  float load = 0.0f;       // 0 free-revving .. 1 full load
  float turbo = 0.0f;      // the turbo's drive
  float throttle = 0.0f;   // the frame's throttle, 0..1, set by the mixer
  // The gear shift's factors of the frame, set by the mixer.
  float shift_pitch = 1.0f;
  float shift_level = 0.0f;
  float shift_wobble = 1.0f;
  // Set by `update` for the schedule: the engine's highest speed and the frame time.
  float max_rpm = 0.0f;
  float dt = 0.016f;
  // What the schedule keeps between frames, per layer (recording): which of its two slots plays,
  // where in the recording (source samples) and whether it has started.
  std::array<std::uint8_t, 6> voice{};
  std::array<double, 6> position{};
  std::array<bool, 6> started{};
};

// A curve read at `x` in 0..1 (its values spread evenly over it), linearly between values; 0 for
// an empty curve, and x held to 0..1 (not a number as 0).
[[nodiscard]] float lookup(const std::vector<float>& curve, float x) noexcept;

// The engine controller: advances `state` by one frame of `dt` seconds at `rpm` between the
// bounds. The speed is held to the bounds, the limiter value is speed / maximum, the load
// follows the frame's throttle over about a quarter of a second, the turbo's drive is the load
// and the pop factor 1. "engine audio vehicle domain" for a frame time not above 0, a speed or
// bound that is not finite, or a maximum not above 0.
[[nodiscard]] Result<void> update(State& state, const Curves& curves, float dt, float rpm, float max_rpm, float min_rpm);

}  // namespace quor_tools::engine_audio_control
