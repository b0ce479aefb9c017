#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The two texts every frame rewrites from the running drive: the driving text on screen and the
// window title. Both are built whole from a plain description of the drive, so the words and
// number forms live here and nowhere else.
namespace quor_app::driving_text {

// The status the title ends with until something else is remembered.
inline constexpr std::string_view first_help = "Arrows drive; Space handbrake; Esc/P pause; R restart";

// "{minutes}:{seconds:02}.{milliseconds:03}" of round(max(t, 0) x 1000) ms, halves away from
// zero; not-a-number counts as 0.
std::string time_text(double seconds);
// "N" for neutral (0), "R" for reverse (9), else the number.
std::string gear_text(std::uint32_t gear);
// "front-left", "front-right", "rear-left", "rear-right"; "unknown" from index 4 on.
std::string_view wheel_name(std::size_t wheel);

enum class Event : std::uint8_t { practice, time_trial, race, drift, drift_battle };
std::string_view event_word(Event event);

struct Lap {
  bool started = false;        // the start line has been crossed
  bool invalid = false;        // the running lap is invalid
  std::uint32_t counter = 0;   // laps begun before this one
  double current = 0.0;        // the running lap's time
  std::size_t passed = 0;      // sectors passed
  std::size_t required = 0;
  std::optional<double> last;  // the last completed lap
  bool last_invalid = false;
  std::optional<double> best;
};

struct Race {
  bool before_start = false;
  std::size_t position = 1;
  std::size_t cars = 1;
  std::optional<double> ahead;   // the gaps to the cars ahead and behind, seconds
  std::optional<double> behind;
  bool chequered = false;
  bool over = false;
  std::vector<std::string> classification;
  bool racing_on = false;  // driving goes on after the result
  bool yellow = false;     // a yellow flag is out where the player is
};

enum class Damage : std::uint8_t { terminal, lost };

struct Drive {
  std::string car;
  std::string track;
  Event event = Event::practice;
  float speed = 0.0f;  // metres per second
  std::uint32_t gear = 0;
  bool handbrake = false;
  std::optional<Lap> lap;
  std::optional<Race> race;
  std::optional<std::string> trial;         // the time trial's HUD text
  std::optional<std::string> trial_status;  // the title's time-trial words
  std::optional<std::pair<Damage, std::size_t>> damage;
  bool miles = false;     // the pause menu asks for mph
  bool race_hud = false;  // the race HUD shows speed, laps and positions
  std::optional<bool> engine_muted;  // none without engine sound
  std::optional<std::string> stop_message;
  std::vector<std::string> messages;  // the drive's own messages, after the stop message
  bool paused = false;
  std::uint64_t tick = 0;
  std::optional<std::uint64_t> body_count;  // with body geometry
  bool body_events = false;
  bool deforms = false;
};

// The time-trial words of the title: " | READY {label}", " | LAP {lap}/{laps} | EVENT {time}",
// " | FINISHED {time}".
std::string ready_status(std::uint32_t label);
std::string running_status(std::uint32_t lap, std::uint32_t laps, double event_seconds);
std::string finished_status(double event_seconds);

std::string hud(const Drive& drive);
// `help` is the remembered help text the status falls back to.
std::string title(const Drive& drive, std::string_view help);

}  // namespace quor_app::driving_text
