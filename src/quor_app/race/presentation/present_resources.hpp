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

namespace quor_app::race_hud {

// Present while the race HUD shows speed, laps and positions itself.
struct Active {};

}  // namespace quor_app::race_hud

namespace quor_app::drift_event {

struct DriftEvent {
  bool single_car = true;  // false: a drift battle
};

}  // namespace quor_app::drift_event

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

