#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "quor_app/replay/director.hpp"
#include "quor_app/replay/frame.hpp"
#include "quor_app/replay/player.hpp"
#include "quor_app/replay/stream.hpp"

namespace quor_engine {
class App;
}
namespace quor_app {
struct Driving;
}

// The replay: the recorder that samples the running race into the stream at 30 samples a second,
// and the playback state that the driving keys, the menus, the HUD and the render capture read.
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
  bool terminal = false;  // asked for by a terminal screen (the camera choice reads it)
};

// The one-shot events made since the last sample; the next sample takes them all.
struct PendingShots {
  std::vector<frame::Shot> shots;
};

// A director zone the leading car crossed, at the sample's tick.
struct Cut {
  std::uint64_t tick = 0;
  std::size_t zone = 0;
};

// The drive being recorded: a restart raises the segment, a new drive has a new start.
struct Recording {
  std::uint64_t segment = 0;
  std::chrono::steady_clock::time_point started;
  bool operator==(const Recording&) const = default;
};

// An entry of a playback's camera list: the director, or a driving view by its index.
struct CameraEntry {
  bool director = false;
  std::size_t view = 0;
  bool operator==(const CameraEntry&) const = default;
};

// A playback under way.
struct Session {
  Kind kind = Kind::instant;
  Origin origin = Origin::race;
  bool race_over = false;  // the drive's state at the start
  bool paused = false;     // the drive's paused flag at the start, put back at the exit
  bool terminal = false;
  bool scripted = false;  // started by the drive's scripted replay tick
  frame::Snapshot snapshot;
  std::vector<CameraEntry> cameras;
  std::size_t camera = 0;
  float idle = 0.0f;                // seconds since the last control
  std::uint32_t advanced_ticks = 0;  // this frame, at most 8
  std::vector<frame::Shot> shots;    // the shots of the records played through in this frame
  std::vector<double> laps;          // lap start times, ascending
  player::Player player;
  // The director's running shot: the cut it films and the shot it gave last.
  std::optional<std::size_t> shot_cut;
  std::optional<director::Shot> shot;
};

// The stream's limits as the replay installs them.
inline constexpr stream::Limits limits{0x380000, 0x100000, 0x7D000000};

struct Replay {
  // As the driving keys and the menus see it: the keys count only while it plainly records; the
  // menus wait while it is not idle, and ask for a replay through `request`.
  Mode mode = Mode::recording;
  bool paused = false;
  Playback playback = Playback::idle;
  std::optional<Request> request;  // waiting for the replay to start it

  // As the render capture waits on playback.
  bool playing = false;         // in playback
  double playback_time = 0.0;   // the current playback time, seconds
  double playback_began = 0.0;  // the playback time at which playback began

  // The recorder; none recording without its stream.
  std::optional<stream::Stream> stream;
  frame::Encoder encoder;
  std::optional<Recording> session;
  std::uint64_t last_tick_seen = 0;
  std::optional<std::uint64_t> last_sample_tick;
  std::vector<std::uint64_t> impact_ticks;  // a tick once for each impact of the player's car in it
  std::vector<Cut> director_cuts;
  // The ticks at which the player began a lap (crossing the start, then each line after), and
  // the lap state of the last tick seen.
  std::vector<std::uint64_t> lap_ticks;
  std::optional<std::pair<std::uint32_t, bool>> last_lap;  // completed laps, started
  std::optional<std::array<float, 3>> last_leader;
  bool trimmed = false;  // a sample was cut down to what a record holds (warned once)

  // Playback: the session under way, and the route's TV cameras when they could be read.
  std::optional<Session> showing;
  std::optional<director::Director> director;
  // The driving view the player had chosen, while a replay shows another; put back at its end.
  std::optional<std::size_t> driving_view;
  // What the flashback says each frame for the panel: flashbacks left (none without flashbacks),
  // whether one can be had now, and the white-out's stage while one runs.
  std::optional<std::uint32_t> flashbacks_left;
  bool flashback_possible = false;
  std::optional<std::uint64_t> whiteout_stage;
  std::optional<std::uint64_t> scripted_tick;      // a scripted run starts a replay here by itself
  std::optional<double> scripted_length;           // and ends it after this much playback

  bool plainly_recording() const noexcept {
    return mode == Mode::recording && !paused && playback == Playback::idle;
  }
  bool idle() const noexcept { return plainly_recording() && !request; }
  double advanced() const noexcept { return playback_time - playback_began; }

  // The whole sample of stream entry `entry`: decoded from the nearest keyframe at most 64
  // records back, its references resolved through the earlier entries; none when the entry is
  // no longer held or does not decode.
  std::optional<frame::Snapshot> snapshot(std::size_t entry);

  // Cuts the recording back to `tick` (a flashback): later records, impact ticks and director
  // cuts go, and recording goes on from there with a keyframe. False, changing nothing, when the
  // records at `tick` are no longer in memory.
  bool cut(std::uint64_t tick);

  // The replayed pose and velocity of the player's car while a playback shows; none otherwise.
  std::optional<std::pair<frame::Pose, std::array<float, 3>>> player_in() const;

  // Restarts the recording from nothing.
  void restart();

  // Decoded frames of earlier entries that references name (see `held`).
  std::vector<std::pair<std::uint32_t, frame::Frame>> held_frames;
};

// The frame of earlier entry `entry`, for resolving references: from `cache` when decoded before,
// else read from the stream and decoded; none when the read or the decode fails.
const frame::Frame* held(std::vector<std::pair<std::uint32_t, frame::Frame>>& cache, std::uint32_t entry,
                         stream::Stream& stream);

// The sample of the drive's cars (the player first) at its current tick, with `shots` and the
// breakable props' state.
frame::Snapshot sample(const Driving& driving, std::vector<frame::Shot> shots);

// The contact impacts the player's car reported in the drive's last tick, in the shared world.
std::size_t player_impacts(const Driving& driving);

// Cuts `snapshot` down to what a record holds (cars, parts, lattice, props, pieces); whether
// anything was dropped.
bool fit(frame::Snapshot& snapshot);

// One call of the recorder after a tick: samples when the 30 Hz clock has advanced, taking the
// pending shots into the sample. A sample cut down to what a record holds warns once.
void record(Replay& replay, const Driving& driving, PendingShots* pending);

// The install line and the director's failure, for the trace.
std::string install_line(bool spool, std::size_t cameras, std::size_t zones);
inline constexpr std::string_view director_unavailable = "Replay director unavailable; car views only: ";

// "drive_race_replay version=1 event=cut tick={} zone={} camera={}": a director cut as recorded.
std::string cut_line(std::uint64_t tick, std::size_t zone, const std::vector<std::string>& names,
                     const director::Director& director);

// Creates `Replay` with its stream (spooled under `data_dir`/"replay-cache"/"replay.spool") and
// the route's director, `PendingShots` if absent, the recorder after the drive's tick and the
// playback systems.
void install(quor_engine::App& app, const std::filesystem::path& data_dir, const std::filesystem::path& game_root,
             const quor_tools::route::Route& route);

}  // namespace quor_app::replay
