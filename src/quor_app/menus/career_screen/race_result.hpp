#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "quor_app/core/result.hpp"
#include "quor_app/menus/career_screen/in_progress.hpp"
#include "quor_app/menus/post_race/table.hpp"
#include "quor_engine/app/app.hpp"
#include "quor_tools/vehicle/source_vehicle/assists.hpp"

// The race process's half of a career race: it keeps the player's top speed and, when the race
// leaves for the career screen, writes "career-race.result" for the screen to collect.
namespace quor_app::career_screen {

// The highest speed of the player's car seen so far, m/s.
struct TopSpeed {
  float value = 0.0f;
};

// Where the result goes: the path after "--career-result".
struct ResultPath {
  std::filesystem::path path;
};

inline constexpr std::string_view result_magic = "quor-career-race 1";
// Metres per second to miles per hour.
inline constexpr float mph_per_metre_second = 2.2369363f;

// The driver settings a race ran with: the star level of the career difficulty, the aids the
// player gave up (manual gearbox, no traction control, no stability aid, no braking aid); this
// build has no fixed head camera and no pro mode, so those are never given up.
DriverSettings driver_settings(const quor_tools::source_vehicle::assists::Assists& assists);

// What the result file holds.
struct RaceOutcome {
  quor_tools::career::rules::RaceResult order;
  std::size_t position = 0;  // the player's, from 1
  DriverSettings settings;
  std::optional<double> best;
  std::optional<float> top;  // mph
  std::optional<Flashbacks> flashbacks;
};

// The outcome of the classification rows: the player row is the player, every other row an AI
// entrant (the career screen maps them back to its own field); a row with a time is classified.
// None when no row is the player's.
std::optional<RaceOutcome> outcome(const std::vector<post_race::Row>& rows, const DriverSettings& settings,
                                   float top_speed, std::optional<Flashbacks> flashbacks);

// "quor-career-race 1", "settings ...", "order ...", then "best", "top" and "flashbacks" lines
// when present.
std::string result_text(const RaceOutcome& outcome);

// What "career-race.result" holds, line by line; the career screen checks what must be there.
struct ResultFile {
  std::optional<DriverSettings> settings;
  std::optional<quor_tools::career::rules::RaceResult> order;
  std::optional<double> best;
  std::optional<float> top;  // mph
  std::optional<Flashbacks> flashbacks;
};

// The text of `result_text` back: "not a career race result" when the first line is not the
// magic line, "unknown line {line}" for a line of no known kind, and the errors of the line
// readers ("bad settings", "bad result entry {token}", "bad best lap", "bad top speed", "bad
// flashbacks").
[[nodiscard]] Result<ResultFile> read_result(std::string_view text);

// The per-frame system: the length of the player car's velocity replaces `TopSpeed` when it is
// finite and greater; not while the time trial's countdown holds the car on the grid.
quor_engine::SystemResult track_top_speed(quor_engine::ecs::World& world);

// The last-stage system: once per process, when the application leaves with code 21 (an exit
// message, or a running fade towards it), writes the result of the race (see `outcome`).
quor_engine::SystemFn write_result_system(DriverSettings settings);

// Inserts `ResultPath` and `TopSpeed` and adds both systems.
void install(quor_engine::App& app, std::filesystem::path path, DriverSettings settings);

inline constexpr std::string_view track_top_speed_label = "quor_app::career_screen::track_top_speed";
inline constexpr std::string_view write_result_label = "quor_app::career_screen::write_result";

}  // namespace quor_app::career_screen
