#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quor_app::input {
struct Actions;
}

namespace quor_app::replay {
enum class Kind : std::uint8_t;
enum class Origin : std::uint8_t;
}  // namespace quor_app::replay

// The replay's playback clock: playing, paused or scrubbing, driven each frame by the replay
// controls, and the texts and times of starting a playback.
namespace quor_app::replay::player {

// A playback time maps to ticks through the fixed step widened from float.
inline constexpr double tick_seconds = static_cast<double>(0.016f);
inline constexpr double frame_step = 1.0 / 60.0;
// How far back an instant replay starts.
inline constexpr double look_back = 10.0;

enum class Mode : std::uint8_t { playing = 0, paused = 1, scrubbing = 2 };

// The replay controls of one frame.
struct PlayerInput {
  float rewind = 0.0f;   // held rewind trigger, 0..1
  float forward = 0.0f;  // held forward trigger, 0..1
  bool pause = false;
  bool next_lap = false;
  bool previous_lap = false;
  bool slow = false;
  bool step_back = false;
  bool step_forward = false;

  // Whether any control was used this frame (the help line's idle clock starts again).
  bool any() const noexcept;
  static PlayerInput from(const input::Actions& actions);
};

// A trigger rescaled from 0.1..1 to 0..1; at or below 0.1 it is not held and counts 0.
float trigger(float value) noexcept;

struct Player {
  double time = 0.0;     // seconds since tick 0
  double start = 0.0;    // the oldest frame held
  double end = 0.0;      // the newest frame
  double loop_to = 0.0;  // where forward play wraps to at the end
  float speed = 1.0f;
  Mode mode = Mode::playing;
  bool slow = false;  // slow motion: a tenth of the rate while playing

  // Advances the clock by the frame's real delta `dt` (seconds) under `in`; `laps` are the lap
  // start times, ascending. True when forward play wrapped at the end.
  bool step(const PlayerInput& in, std::span<const double> laps, double dt);
};

// Where a playback of `kind` from `origin` starts within [start, end]: the whole record for a
// full replay, 10 s before the pause menu's race time, else 10 s before the end.
double start_time(Kind kind, Origin origin, std::optional<double> origin_time, double start, double end);

std::string_view kind_name(Kind kind);
std::string_view origin_name(Origin origin);

// The start record's values.
struct Start {
  Kind kind{};
  Origin origin{};
  std::uint64_t segment = 0;
  std::uint64_t tick = 0;
  double from = 0.0;
  double start = 0.0;
  double end = 0.0;
  bool slow = false;
  bool terminal = false;
  std::size_t frames = 0;
  std::size_t memory_bytes = 0;
  std::uint64_t spooled_bytes = 0;
};
std::string start_line(const Start& s);
std::string empty_line(Kind kind);
std::string exit_line(Origin origin, double time);
std::string loop_line(double time);

// The panel's state word: "PLAY" at speed 1, "PAUSED", else the speed as "2.50x".
std::string state_text(const Player& p);

}  // namespace quor_app::replay::player
