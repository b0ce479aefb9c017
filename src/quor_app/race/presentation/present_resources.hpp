#pragma once

#include <cstdint>
#include <optional>

#include "quor_engine/scene/math.hpp"
#include "quor_world/core/vector.hpp"

// The resources of the modules around the drive that its frame chain reads: each holds only what
// the driving keys, the driving text and the frame's record look at. Their modules own them and
// insert them; a missing one means the module is not in the run.
namespace quor_app::engine_sound {

struct EngineSound {
  bool muted = false;
};

}  // namespace quor_app::engine_sound

namespace quor_app::pause_menu {

// The pause menu's display options.
struct PauseMenu {
  bool miles = false;  // speeds in mph
  std::uint8_t hud_volume = 100;  // the HUD sounds' volume, per cent
};

}  // namespace quor_app::pause_menu

namespace quor_app::drift_event {

struct DriftEvent {
  bool single_car = true;  // false: a drift battle
  std::uint8_t mode = 0;   // the event's mode value; the HUD tells mode 2 apart
};

}  // namespace quor_app::drift_event

namespace quor_app::touge_event {

// The duel's current penalty notice, as the HUD copies it.
struct Penalty {
  std::uint32_t serial = 0;
  float seconds = 0.0f;
  bool major = false;
  bool operator==(const Penalty&) const = default;
};

struct TougeEvent {
  std::optional<Penalty> penalty;
};

}  // namespace quor_app::touge_event

namespace quor_app::le_mans_event {

struct LeMansEvent {
  std::optional<double> time_scale;  // present once the event's clock is set
};

}  // namespace quor_app::le_mans_event

namespace quor_app::post_race {

// The post-race screen's state; 3: not showing.
struct PostRace {
  std::uint8_t state = 3;
};

}  // namespace quor_app::post_race

namespace quor_app::replay {

enum class Mode : std::uint8_t { recording, playback };
enum class Playback : std::uint8_t { idle, starting, playing, leaving };

// The replay's state as the driving keys see it: they count only while it plainly records.
struct Replay {
  Mode mode = Mode::recording;
  bool paused = false;
  Playback playback = Playback::idle;

  bool plainly_recording() const noexcept {
    return mode == Mode::recording && !paused && playback == Playback::idle;
  }
};

}  // namespace quor_app::replay

namespace quor_app::front_end {

struct FrontEnd {
  bool withhold_keys = false;  // a front-end screen has the keyboard
};

}  // namespace quor_app::front_end

