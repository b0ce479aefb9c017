#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "quor_app/core/result.hpp"
#include "quor_app/menus/career_screen/field_profile.hpp"
#include "quor_app/menus/career_screen/in_progress.hpp"
#include "quor_app/settings/settings.hpp"
#include "quor_tools/career/data.hpp"
#include "quor_tools/career/state.hpp"

// The career screen's state: the catalogue and the career it acts on, the data directory the
// hand-over files live in, the screen's own settings and the career event under way.
namespace quor_app::career_screen {

// The catalogue disciplines that race alone (no field, no AI).
inline constexpr std::int32_t solo_disciplines[] = {4};

// The planned field of the next race of an event with a drawn field: one entry per field car
// that starts in it (a race that names no starters races the whole field), in grid order, and
// whether the team mate is among them. Field car k belongs to the event's k-th entrant that is
// not the player.
struct Plan {
  std::vector<FieldEntry> field;
  bool team_mate_races = false;
};
[[nodiscard]] Result<Plan> career_plan(const InProgress& event, const Race& race);

// What seeds a season: the season counter's value and the table of the season's events (key to
// event id). The catalogue has no such table of its own; the caller gives it.
struct SeasonSeed {
  std::int32_t season = 1;
  std::map<std::int32_t, std::int32_t> events;
};
// Marks the season seeded, raises the career's season number to at least the seed's, and counts
// each of the table's events into the season in ascending order of the keys.
void seed_season(const SeasonSeed& seed, quor_tools::career::state::Career& career, bool& seeded);

struct Screen {
  quor_tools::career::data::Catalogue catalogue;
  quor_tools::career::state::Career career;
  std::filesystem::path data_dir;
  settings::Settings settings;  // the screen's own, for the race's private files
  std::optional<InProgress> event;
  bool season_seeded = false;

  // The text of "career-race.ini" for the next race of the event under way: "no event", "event
  // finished", or a text the file cannot hold (see `check_item`).
  [[nodiscard]] Result<std::string> race_settings() const;
  // Writes that text to "career-race.ini" in the data directory and prints "drive_career
  // version=1 event=go event_id={} race={} route={} laps={} grid={}"; the write's error otherwise.
  [[nodiscard]] Result<> go() const;
};

}  // namespace quor_app::career_screen
