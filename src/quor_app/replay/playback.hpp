#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quor_app/camera/cameras.hpp"
#include "quor_app/replay/replay.hpp"

namespace quor_engine {
class App;
}
namespace quor_engine::ecs {
class World;
}
namespace quor_app::pause_menu {
struct Labels;
}

// Instant replay playback: starting a session, driving its clock from the replay controls each
// frame, the interpolated snapshot it shows, and the panel's texts.
namespace quor_app::replay::playback {

inline constexpr std::string_view help_line =
    "F1 pause   F2/F3 hold: rewind/forward   F7/F8 camera   F4/F5 lap   Esc exit";
inline constexpr float help_seconds = 6.0f;
inline constexpr std::uint32_t most_advanced_ticks = 8;

// What the drive and the screens around it say this frame, and the controls read.
struct Frame {
  player::PlayerInput input{};
  bool replay_key = false;  // the instant replay action while driving
  bool exit = false;
  bool next_camera = false;
  bool previous_camera = false;
  double dt = 0.0;  // the real frame delta, at most 0.1 s
  bool menu_open = false;
  bool post_race_shown = false;
  bool race_over = false;
  bool reset_pending = false;
  bool slow = false;      // slow motion from the start (a diagnostic switch)
  bool terminal = false;  // a scripted start comes from a terminal screen
};

// A driving view as the camera list sees it.
struct ViewEntry {
  std::string name;
  bool hidden = false;
};

// The director first when it is loaded, then the hidden "replay_" views, then every view offered.
std::vector<CameraEntry> camera_list(bool director, const std::vector<ViewEntry>& views);

// Starts a session of `kind` from `origin` when the stream holds frames (writing the start
// record), else writes the empty record; whether it started.
bool start(Replay& replay, Driving& driving, const Request& request, const Frame& frame,
           const std::vector<ViewEntry>& views);

// One frame of the replay: starts a session on a request or the replay key, or moves the running
// one (camera choice, idle clock, clock step, loop record, snapshot); ends it on exit.
void control(Replay& replay, Driving& driving, const Frame& frame, const std::vector<ViewEntry>& views);

// Ends the session: the drive's paused flag back, the exit record, recording again.
void exit(Replay& replay, Driving& driving);

// The panel's texts: the title, the time and state line, and the help line while idle.
struct Panel {
  std::string title;
  std::string status;
  std::optional<std::string> help;
  std::optional<std::string> flashback;
  std::string text() const;
};
Panel panel(const Session& session, const pause_menu::Labels* labels, std::optional<std::uint32_t> flashbacks_left);

// The director's shot for the session's snapshot: the camera of the zone the leading car last
// entered, started on a new cut and stepped on within it; none when a driving view is selected,
// without the director, or before the first cut.
std::optional<director::Shot> frame_shot(Replay& replay);

// What a driving view follows while a replay shows: the replayed pose and velocity of the
// player's car (no spin, `car_box` as the drive gives it); none without a session or its car.
std::optional<camera::Sample> view_sample(const Replay& replay,
                                          std::optional<quor_tools::body_geometry::CarBox> car_box);

// Shows the panel of the session under way (its nodes made on first use), hides it otherwise.
void present(quor_engine::ecs::World& world);

// The per-frame systems: `control`, then the panel's presentation and the view camera.
void install(quor_engine::App& app);

}  // namespace quor_app::replay::playback
