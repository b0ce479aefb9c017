#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quor_app/race/presentation/osd_race/scene.hpp"

namespace quor_engine {
class App;
namespace ecs {
class World;
}
}  // namespace quor_engine

namespace quor_app::race_hud {
struct HudView;
}

// The race display-scene driver: each frame it writes the race HUD's view model into the race
// display scene (panel visibility, the lap-time stack, the big lap counter, times, the record and
// penalty pills, the position board, the rev dial with its needle, lamps, gear, speed and
// odometer digits and pedal gauges, the brake warning light, the message box, the wrong-way pill
// and the flag), and fits the layout to the screen's shape and to touch play. It never reads the
// race itself. Scene names are fixed; a name the scene lacks is skipped.
namespace quor_app::race_osd {

// One group of the lap-time stack: the row named `name` with its title and time texts.
struct Group {
  enum class Kind : std::uint8_t { lap_counter, race_time, clock, lap_time, best_lap };
  std::string_view name;
  Kind kind = Kind::lap_counter;
  bool flash = false;        // a best lap shows only for a while after it improves
  bool short_clock = false;  // the clock shows minutes and seconds
  bool operator==(const Group&) const = default;
};

// The groups of the stack, top first, for an event kind (0 a race, 1 or 2 a drift event, 3 a
// touge event) with or without a 24-hour clock.
std::vector<Group> groups(std::uint8_t event_kind, bool clock);

// "mm:ss.hh" of a time (at most 99:59.99), "--:--.--" without one.
std::string time_text(std::optional<double> seconds);
// The 24-hour clock: hours and minutes rounded up, or minutes and seconds.
std::string clock_text(std::optional<double> remaining, bool short_clock);
// The digits of the speed in three right-aligned places (none for an empty place).
std::array<std::optional<std::uint32_t>, 3> speed_digits(double speed);
// The odometer's seven digits, tenths of a kilometre (or a mile) last.
std::array<std::uint32_t, 7> odometer_digits(double metres, bool imperial);
// The layout's key: the first three characters of width / height with two decimals ("1.7").
std::optional<std::string> layout_key(std::uint32_t width, std::uint32_t height);
// How far the side panels move out on a screen wider than 16:9.
float side_offset(std::uint32_t width, std::uint32_t height);

// The lap stack's rows re-stacked for a list of groups: the listed rows close up from the top
// in list order, each taking the gap below it; every other row keeps its base height.
struct StackRow {
  std::string name;
  float base = 0.0f;
  float target = 0.0f;
  bool listed = false;
};
std::vector<StackRow> stack(const std::vector<Child>& rows, const std::vector<Group>& list);

// What the driver keeps from frame to frame, to act on changes only.
struct Driver {
  bool initialised = false;
  bool best_known = false;
  double best = 0.0;
  float best_countdown = 0.0f;
  std::string splits_key;
  std::vector<std::string> last_groups;
  std::optional<std::string> aspect_key;
  std::optional<std::string> last_message;
  std::optional<std::vector<Child>> rows;
  bool face_known = false;
  float face_scale = 0.0f;
  bool penalty_known = false;
  std::uint32_t penalty_serial = 0;
  std::array<bool, 4> revealed{};
  float needle = 0.0f;
  float brake_timer = 0.0f;
  bool gear_lamp = false;
  bool rev_lamp = false;
  bool wrong_way = false;
  bool brake_flashing = false;
  enum class Units : std::uint8_t { unknown, kilometres, miles };
  Units units = Units::unknown;
};

// What one frame reads beside the view model.
struct Frame {
  bool touch = false;    // touch play
  float dt = 0.0f;       // real seconds since the last frame
  float severity = 0.0f;  // the speed advice's level
};

// One frame of the driver over `scene`; returns the trace records this frame wrote.
std::vector<std::string> run(Driver& driver, Scene& scene, const race_hud::HudView& view, const Frame& frame);

// The system: `HudView` (required), the display-scene player, touch play, the real-time clock and
// the speed advice, each optional; the records go to standard output.
void drive(quor_engine::ecs::World& world, Driver& driver);

// Places and styles the driving help text box of every entity that gained `DrivingHud`: centred
// along the bottom at the desktop, near the top in touch play.
void place_help(quor_engine::ecs::World& world);

// Adds `drive` to the per-frame update stage after the system named `after` (the HUD frame),
// and `place_help` beside it.
void install(quor_engine::App& app, const std::string& after);

}  // namespace quor_app::race_osd
