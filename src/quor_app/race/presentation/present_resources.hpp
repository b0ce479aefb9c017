#pragma once

#include <cstdint>
#include <optional>

#include "quor_app/menus/pause_menu/pause_menu.hpp"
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

enum class Kind : std::uint8_t { instant, full };
enum class Origin : std::uint8_t { race, pause_menu, results };

// A replay asked for: its kind, who asks and the race time (seconds) it is centred on, if any.
struct Request {
  Kind kind = Kind::instant;
  Origin origin = Origin::race;
  std::optional<double> at;
};

// The replay's state as the driving keys and the menus see it: the keys count only while it
// plainly records; the menus wait while it is not idle, and ask for a replay through `request`.
struct Replay {
  Mode mode = Mode::recording;
  bool paused = false;
  Playback playback = Playback::idle;
  std::optional<Request> request;  // waiting for the replay to start it

  bool plainly_recording() const noexcept {
    return mode == Mode::recording && !paused && playback == Playback::idle;
  }
  bool idle() const noexcept { return plainly_recording() && !request; }
};

}  // namespace quor_app::replay

namespace quor_app::front_end {

struct FrontEnd {
  bool withhold_keys = false;  // a front-end screen has the keyboard
};

}  // namespace quor_app::front_end

namespace quor_app::frame_pacing {

// One drawn frame as the presentation reports it.
struct Frame {
  quor_world::Mat4 pose = quor_world::Mat4::identity();  // the player's shown pose
  std::uint64_t tick = 0;
  float alpha = 1.0f;
  quor_engine::math::Quat camera_rotation{};
  quor_engine::math::Vec3 camera_translation{};
};

// The frames drawn so far and the last of them.
struct Drawn {
  std::uint64_t frames = 0;
  std::optional<Frame> last;
};

inline void drawn(Drawn& drawn, const Frame& frame) {
  ++drawn.frames;
  drawn.last = frame;
}

}  // namespace quor_app::frame_pacing
