#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quor_app/menus/pause_menu/labels.hpp"
#include "quor_app/race/presentation/present_resources.hpp"
#include "quor_engine/app/app.hpp"

// The race HUD: a view model of the running drive rebuilt every frame (times, laps, position
// list, gear, speed, rev scale and shift lights, wrong way, flags, panel switches, labels), the
// timers behind its marks, and the plain UI panels that show it when no display scene does.
namespace quor_app {
struct Driving;
}

namespace quor_app::race_hud {

// Present while the race HUD shows speed, laps and positions itself; the driving text then
// leaves them out.
struct Active {};

// The language keys the HUD labels itself with.
inline constexpr std::array<std::string_view, 14> label_keys{
    "osd_lap", "osd_race", "osd_time",      "osd_laptime", "osd_best", "osd_pb",    "osd_wr",
    "osd_pos", "osd_GO",   "osd_wrong_way", "kph",         "mph",      "osd_minor", "osd_major"};

// One line of the position list.
struct Split {
  std::string name;  // the entrant's driver name; empty when the names list has none
  std::string gap;
  std::uint32_t position = 0;  // 1-based
  bool player = false;
  bool operator==(const Split&) const = default;
};

struct Standing {
  std::uint32_t position = 0;
  std::uint32_t field_size = 0;
  std::vector<Split> splits;
  bool operator==(const Standing&) const = default;
};

struct HudView {
  std::optional<double> race_time;
  std::optional<double> lap_time;
  std::optional<double> best_lap;
  bool lap_total_known = false;
  std::uint32_t lap_total = 0;
  std::uint32_t lap = 0;
  std::optional<double> le_mans_remaining;
  std::uint8_t event_kind = 0;  // 1 or 2 a drift event, 3 a touge event, else 0
  std::string gear;
  std::optional<std::string> centre_text;
  std::optional<Standing> standing;
  float engine_rpm = 0.0f;
  float tacho_scale = 8000.0f;
  float redline_start = 6000.0f;
  bool shift_light_early = false;
  std::optional<bool> shift_light_late;  // none only before the first frame
  std::map<std::string, std::string, std::less<>> labels;
  double speed = 0.0;  // kph, or mph when imperial
  double trip_metres = 0.0;
  std::optional<touge_event::Penalty> penalty;
  std::array<float, 2> input_levels{};  // throttle, brake
  bool best_mark_shown = false;
  bool best_mark_record = false;
  bool standing_list_shown = false;
  bool imperial = false;
  bool wrong_way = false;
  bool yellow_flag = false;
  bool show_timing = true;
  bool show_standing = true;
  bool show_speed = true;
  bool show_map = true;
  bool overlay = false;

  // The label of `key`, or the key itself when the map has none.
  std::string label(std::string_view key) const;
};

// What `frame` keeps from frame to frame.
struct HudState {
  struct Best {
    std::optional<double> seen;
    std::optional<double> record;
    std::optional<std::uint32_t> laps_seen;
    float timer = 0.0f;
    bool new_best = false;
    bool beat_record = false;
  };
  struct List {
    std::optional<std::size_t> crossing;
    std::vector<bool> had_crossed;
    float timer = 0.0f;
  };
  struct Trip {
    bool valid = false;
    std::uint64_t run = 0;
    std::uint64_t tick = 0;
    double metres = 0.0;
  };
  struct WrongWay {
    float timer = 0.0f;
    bool shown = false;
  };
  Best best;
  List list;
  Trip trip;
  WrongWay wrong_way;

  // Hides what shows for a while after a moment of the race (the best-lap mark, the standing
  // list, the wrong-way warning): a flashback's resumed race has not met those moments yet. What
  // was seen stays, so the mark does not come back for a lap already shown.
  void clear_marks() noexcept {
    best.timer = 0.0f;
    list.timer = 0.0f;
    wrong_way = WrongWay{};
  }
};

// The world-record lap of the route with the player's car, when the record database has one.
struct WorldRecord {
  double seconds = 0.0;

  // Reads the record database under the game root: the route's track model, the car's vehicle
  // grade (the "vehicle" row whose "file_string" is the car's folder stem in any ASCII case) and
  // the "world_record" row of both. None on any failure, or a record not above 0.
  static std::optional<double> load(const std::filesystem::path& game_root, std::string_view route,
                                    std::string_view car);
};

// "osd_record version=1 event=world_record route={route} car={car} seconds={seconds}".
std::string record_line(std::string_view route, std::string_view car, double seconds);

// What one frame reads of the drive and its neighbours; `gather` fills it from the world.
struct Reading {
  struct Trial {
    enum class Phase : std::uint8_t { countdown, running, complete };
    Phase phase = Phase::countdown;
    std::optional<std::uint32_t> countdown_label;
    double elapsed = 0.0;  // running: step x ticks run
    double total = 0.0;    // complete: the run's total
    std::uint32_t lap_index = 0;
    std::uint32_t laps = 1;
    bool plain_timing = false;
  };
  struct Field {
    std::vector<std::size_t> order;              // car indices, leader first; 0 is the player
    std::vector<std::string> names;              // per car
    std::vector<std::vector<double>> crossings;  // per car, the race clock at each lap's end
    bool yellow = false;
  };
  struct Switches {
    bool timing = true;
    bool standing = true;
    bool speed = true;
    bool map = true;
    bool imperial = false;
    bool overlay = false;
  };

  // The player's car.
  std::uint32_t gear = 0;
  float engine_speed = 0.0f;      // rad/s
  float max_engine_speed = 0.0f;  // rad/s
  std::array<float, 3> velocity{};  // m/s
  // The player's lap timing.
  std::optional<double> lap_start;  // none while no lap runs
  double lap_clock = 0.0;
  std::optional<double> last_lap;
  std::optional<double> best_lap;
  std::uint32_t lap_counter = 0;

  std::optional<Trial> trial;
  std::optional<Field> field;  // with a multi-car world
  // The AI line's direction at the player's position; none without a line.
  std::optional<std::array<float, 3>> line_direction;
  std::array<float, 2> input_levels{};
  bool paused = false;
  double frame_step = 0.0;  // real-time seconds since the last frame
  std::uint64_t run = 0;    // the run counter
  std::uint64_t ticks = 0;
  std::optional<Switches> switches;  // none without a pause menu
  bool overlay = false;              // the post-race screen, a replay or the front end covers the race
  std::optional<double> world_record;
  std::uint8_t event_kind = 0;
  std::optional<double> le_mans_scale;  // a Le Mans event whose clock is set
  std::optional<touge_event::Penalty> penalty;
};

// One frame: the timers of `state` advance and `view` is written whole from the reading. The
// labels are filled once from `labels` (the language table's text, else the key, trimmed).
void frame(HudState& state, HudView& view, const Reading& reading, const pause_menu::Labels* labels);

// The reading of the world's `Driving` and neighbours; none without `Driving`.
std::optional<Reading> gather(quor_engine::ecs::World& world, double frame_step);

// "{minutes:02}:{seconds:02}.{hundredths:02}" of the milliseconds rounded half away from zero,
// the gaps' and the list's times.
std::string gap_time(double seconds);
// The timing block of the timing panel.
std::string timing_text(const HudView& view);
// The minimap square of the AI line's points: left, top corner and side.
struct MapFit {
  float x0 = 0.0f;
  float z0 = 0.0f;
  float side = 1.0f;
};
MapFit fit(const std::vector<std::array<float, 3>>& points);
// A point's dot position in the map panel (left, top px); `half` is the dot's half size.
std::array<float, 2> map_position(const MapFit& fit, float x, float z, float half);

// Car `index`'s pose: the player's runtime pose for 0, else that car's in the shared world;
// none without a shared world or past its cars.
std::optional<std::array<float, 16>> car_pose(const Driving& driving, std::size_t index);

// The fallback HUD's roles.
enum class Role : std::uint8_t {
  TimingPanel, TimingText, StandingPanel, PositionText, PositionList, SpeedPanel, SpeedText, GearText,
  RevFill, RevRedline, GearLight, RevLight, InputBarFirst, InputBarSecond, TripText, CentreText,
  WrongWayText, MapPanel, FlagText
};
struct Part {
  Role role = Role::TimingPanel;
};
struct CarDot {
  std::size_t car = 0;
};

// The HUD's chain in the update stage, after the frame presentation: with the display scene
// installed (`osd_scene::Installed`) the speed advice, the frame and the display scene's driver,
// else the fallback HUD's spawn, frame and update; `Active`, `HudView` and `HudState` are inserted.
void install(quor_engine::App& app);
// Spawns the panels once a viewer camera and `Driving` exist; whether it did.
bool spawn(quor_engine::ecs::World& world);
// Writes every part from `HudView`, each component only when its value changes.
void update(quor_engine::ecs::World& world);

}  // namespace quor_app::race_hud
