/*
 * Keeps the replay clock: it turns the controls into a mode, a speed and a new time within the
 * recording, and formats the session's log lines and state text. PlayerInput::from reads the
 * actions, start_time picks where playback begins, and Player::step then moves the clock once per
 * call. Mode, speed and slow motion persist between steps, so a step's result depends on the
 * earlier ones.
 */
#include "quor_app/replay/player.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "quor_app/input/actions.hpp"
#include "quor_app/replay/replay.hpp"

namespace quor_app::replay::player {

namespace {

constexpr float threshold = 0.1f;
constexpr float rescale = 1.1111112f;  // 1 / (1 - threshold)

bool held(float value) noexcept { return value > threshold; }

}  // namespace

float trigger(float value) noexcept { return held(value) ? (value - threshold) * rescale : 0.0f; }

bool PlayerInput::any() const noexcept {
  return held(rewind) || held(forward) || pause || next_lap || previous_lap || slow || step_back || step_forward;
}

PlayerInput PlayerInput::from(const input::Actions& actions) {
  using A = input::Action;
  // Only the press itself counts, so holding a toggle such as pause does not flip it again every
  // frame; rewind and forward keep their analogue value.
  const auto pressed = [&](A a) { return actions.state(a).just_pressed; };
  PlayerInput in;
  in.rewind = actions.state(A::replay_rewind).value;
  in.forward = actions.state(A::replay_fast_forward).value;
  in.pause = pressed(A::replay_pause);
  in.next_lap = pressed(A::replay_next_lap);
  in.previous_lap = pressed(A::replay_previous_lap);
  in.slow = pressed(A::replay_slow_motion);
  in.step_back = pressed(A::replay_step_back);
  in.step_forward = pressed(A::replay_step_forward);
  return in;
}

// Returns true only when playback ran into the end and looped. The laps must be in ascending
// order, as both jumps rely on it.
bool Player::step(const PlayerInput& in, std::span<const double> laps, double dt) {
  if (in.pause) {
    mode = mode == Mode::playing ? Mode::paused : Mode::playing;
    speed = 1.0f;
  }
  if (in.slow) slow = !slow;
  if (in.step_back || in.step_forward) {
    mode = Mode::paused;
    speed = 1.0f;
    time = std::clamp(time + (in.step_forward ? frame_step : -frame_step), start, end);
    // Leaves before the lap jumps and the dt advance, so a step moves exactly one frame_step.
    return false;
  }
  const bool any_held = held(in.forward) || held(in.rewind);
  const float g = trigger(in.forward) - trigger(in.rewind);
  switch (mode) {
    // Full forward gives 4x and full rewind -4x; a light touch starts near 1x or -1x. With both
    // held equally g is 0 and playback stays at 1x.
    case Mode::playing: speed = !any_held ? 1.0f : g >= 0.0f ? 3.0f * g + 1.0f : 3.0f * g - 1.0f; break;
    case Mode::paused:
      if (any_held) {
        mode = Mode::scrubbing;
        speed = g;
      }
      break;
    case Mode::scrubbing:
      if (any_held) {
        speed = g;
      } else {
        mode = Mode::paused;
        speed = 1.0f;
      }
      break;
  }
  if (in.next_lap) {
    // The small margin keeps a clock standing on a lap start from finding that same lap.
    const auto later = std::ranges::find_if(laps, [&](double t) { return t > time + 0.000001 && t <= end; });
    if (later != laps.end()) time = *later;
  }
  if (in.previous_lap) {
    double to = start;
    // Only laps more than 1 s back count. With laps at 1.6 and 4.0, a press at 4.5 goes to 1.6,
    // but at 5.5 to 4.0.
    for (const double t : laps)
      if (t < time - 1.0 && t >= start) to = t;
    time = to;
  }
  double rate = 0.0;
  if (mode == Mode::scrubbing) rate = speed;
  if (mode == Mode::playing) rate = static_cast<double>(speed) * (slow ? 0.1 : 1.0);
  const double next = time + std::max(dt, 0.0) * rate;
  // Only forward playback loops, and the overshoot is dropped; scrubbing stops at the end instead.
  if (mode == Mode::playing && rate > 0.0 && next >= end) {
    time = loop_to;
    return true;
  }
  time = std::clamp(next, start, std::max(start, end));
  return false;
}

double start_time(Kind kind, Origin origin, std::optional<double> origin_time, double start, double end) {
  double at = end - look_back;
  if (kind == Kind::full) {
    at = start;
  } else if (origin == Origin::pause_menu) {
    at = origin_time.value_or(end) - look_back;
  }
  // With a 10 s look-back, an end of 16.0 starts at 6.0, while an end of 4.8 falls before the
  // recording and starts at its first frame.
  return std::clamp(at, start, std::max(start, end));
}

std::string_view kind_name(Kind kind) { return kind == Kind::full ? "Full" : "Instant"; }

std::string_view origin_name(Origin origin) {
  switch (origin) {
    case Origin::race: return "Race";
    case Origin::pause_menu: return "PauseMenu";
    case Origin::results: return "Results";
  }
  return "Race";
}

std::string start_line(const Start& s) {
  return fmt::format(
      "drive_race_replay version=1 event=start kind={} origin={} segment={} tick={} from={:.3f} start={:.3f} "
      "end={:.3f} slow={} terminal={} frames={} memory_bytes={} spooled_bytes={}",
      kind_name(s.kind), origin_name(s.origin), s.segment, s.tick, s.from, s.start, s.end, s.slow, s.terminal,
      s.frames, s.memory_bytes, s.spooled_bytes);
}

std::string empty_line(Kind kind) { return fmt::format("drive_race_replay version=1 event=empty kind={}", kind_name(kind)); }

std::string exit_line(Origin origin, double time) {
  return fmt::format("drive_race_replay version=1 event=exit origin={} time={:.3f}", origin_name(origin), time);
}

std::string loop_line(double time) { return fmt::format("drive_race_replay version=1 event=loop time={:.3f}", time); }

std::string state_text(const Player& p) {
  if (p.mode == Mode::paused) return "PAUSED";
  // The exact comparison works because step assigns 1.0f itself. Slow motion leaves speed alone,
  // so it still reads PLAY.
  if (p.mode == Mode::playing && p.speed == 1.0f) return "PLAY";
  return fmt::format("{:.2f}x", p.speed);
}

}  // namespace quor_app::replay::player
