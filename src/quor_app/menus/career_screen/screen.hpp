#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "quor_app/core/result.hpp"
#include "quor_app/menus/career_screen/action.hpp"
#include "quor_app/menus/career_screen/field_profile.hpp"
#include "quor_app/menus/career_screen/in_progress.hpp"
#include "quor_app/menus/career_screen/page.hpp"
#include "quor_app/menus/pause_menu/labels.hpp"
#include "quor_app/settings/settings.hpp"
#include "quor_tools/career/data.hpp"
#include "quor_tools/career/ebay.hpp"
#include "quor_tools/career/state.hpp"
#include "quor_tools/audio/hud_audio.hpp"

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

// The field of a Le Mans event, which the race draws from its series: the series ("le_mans" for
// the 24-hour race of the Le Mans class, "le_mans_series" otherwise), the seed the race draws
// with, and the names of the catalogue's Le Mans drivers in its order.
struct LeMansPlan {
  std::string series;
  std::int32_t seed = 0;
  std::vector<std::string> field;
};
struct Screen;
LeMansPlan lemans_plan(const Screen& s, const quor_tools::career::data::Tier& tier);

// What seeds a season: the season counter's value and the table of the season's events (key to
// event id). The catalogue has no such table of its own; the caller gives it.
struct SeasonSeed {
  std::int32_t season = 1;
  std::map<std::int32_t, std::int32_t> events;
};
// Marks the season seeded, raises the career's season number to at least the seed's, and counts
// each of the table's events into the season in ascending order of the keys.
void seed_season(const SeasonSeed& seed, quor_tools::career::state::Career& career, bool& seeded);

// The decimal digits of the magnitude with a comma before every group of three counted from
// the right, and "-" ahead of a negative value: "1,234,567", "-5,000", "0".
std::string thousands(std::int64_t value);

// The name a team given no name is stored with.
inline constexpr std::string_view default_team_name = "My Team";

// The wall clock as seconds since 1970; the screen reads it only through `Screen::clock`.
std::uint64_t wall_clock();

struct Screen {
  quor_tools::career::data::Catalogue catalogue;
  quor_tools::career::state::Career career;
  std::filesystem::path data_dir;
  settings::Settings settings;  // the screen's own, for the race's private files
  std::optional<InProgress> event;
  bool season_seeded = false;
  pause_menu::Labels labels;               // no table: every label shows its fallback
  std::map<std::int32_t, std::string> stems;  // vehicle id to the car's folder stem
  Page page;
  std::vector<std::int32_t> planned;  // the events on offer, by catalogue event id
  std::vector<std::int32_t> offers;   // the driver offers on offer, by offer id
  std::string message;                // the last action's outcome or error, shown under the menu
  std::function<std::uint64_t()> clock = wall_clock;
  std::map<std::int32_t, std::string> routes;  // track model id to the route it races on
  std::int8_t mate_filter = -1;                // the team-mate search's region, -1 for any
  std::size_t mate_index = 0;                  // the candidate on show
  std::vector<quor_tools::career::ebay::UsedCar> used;  // the Ebay page's listings
  std::size_t selection = 0;  // the selected entry of the page on show
  // The repeat of a held direction (0 up, 1 down, 2 left, 3 right): held, which, and the seconds
  // until it fires again.
  bool held = false;
  std::uint8_t direction = 0;
  float timer = 0.35f;
  std::vector<quor_tools::hud_audio::Cue> cues;  // interface cues waiting to be sent

  // The career's season stage: the number of entries of the running season.
  std::size_t season_stage() const noexcept { return career.season.size(); }
  // The season stage is 4 and the Le Mans entry is not settled yet.
  bool lemans_stage() const noexcept;

  // The page that "back" leads to from `p`, none for a page without a way back.
  std::optional<Page> parent(const Page& p) const;
  // The page to open when the screen starts on `p`: only `Home` changes, and only while no
  // event is under way (a team without a name, then the season stage decide).
  Page landing(const Page& p) const;
  // The language table's text for `key`, trimmed; `fallback` without a table, for an empty key
  // or a key the table does not hold.
  std::string text(std::string_view key, std::string_view fallback) const;
  // The car's folder stem, or "car {id}" when the vehicle map has none.
  std::string stem(std::int32_t vehicle) const;
  // The entries of the page on show, in menu order.
  std::vector<Entry> actions() const;
  // The planned events (every open event, by id) and the driver offers (every offer of an open
  // tier not yet completed, by id).
  void refresh_offers();
  // The used cars on offer: those of the planned event's cars, or of every car for sale.
  void refresh_used(std::optional<std::size_t> planned_event);
  // The team mates the search finds: of the filter's region (any for -1), by driver id.
  std::vector<const quor_tools::career::data::TeamMate*> mate_candidates() const;
  // The route a track model races on: the routes map's, else "track {id}".
  std::string route_of(std::int32_t track_model) const;

  // Writes the career to "career.save" in the data directory; the store's error as text.
  [[nodiscard]] Result<> save() const;

  // The text of "career-race.ini" for the next race of the event under way: "no event", "event
  // finished", or a text the file cannot hold (see `check_item`).
  [[nodiscard]] Result<std::string> race_settings() const;
  // Writes that text to "career-race.ini" in the data directory and prints "drive_career
  // version=1 event=go event_id={} race={} route={} laps={} grid={}"; the write's error otherwise.
  [[nodiscard]] Result<> go() const;

  // Takes "career-race.result" into the career (docs/CAREER_SCREEN.md has the steps): nothing
  // without the file; an error, with the career unchanged, for a result that cannot be taken.
  // A result taken in is removed once the career holds it, so that it counts once.
  [[nodiscard]] Result<> collect();

  // The tier's display name: the text of "db_{name}" with the fallback "tier {id}".
  std::string tier_name(std::int32_t tier) const;
  // The driver's first name and surname, or "driver {id}".
  std::string driver_name(std::int32_t driver) const;
  // The sponsor's name, or "sponsor {id}".
  std::string sponsor_name(std::int32_t sponsor) const;
  // The news lines of the used-car market: each car an event sold, then the team's listings.
  std::vector<std::string> ebay_lines(std::span<const quor_tools::career::ebay::Outcome> settled) const;
  // The season totals: event wins, money won and reputation earned.
  std::vector<std::string> totals_lines(std::uint32_t wins, std::int64_t money, std::int64_t reputation) const;
  // One sponsor with its pay and condition; one sponsor slot ("empty" without a sponsor).
  std::string sponsor_row(std::int32_t sponsor, bool major) const;
  std::string slot_row(std::size_t slot) const;
  // One garage car; the same with its sale price.
  std::string garage_row(std::size_t index) const;
  std::string sell_row(std::size_t index) const;
  // The planned event's lines for the Details page.
  std::vector<std::string> details_lines(std::size_t planned_index) const;
  // The information pane of the page on show, line by line.
  std::vector<std::string> info() const;
};

}  // namespace quor_app::career_screen
