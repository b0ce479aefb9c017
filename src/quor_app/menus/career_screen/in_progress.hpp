#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quor_app/core/result.hpp"
#include "quor_tools/career/rules.hpp"

// The career event under way, as "career-event.txt" keeps it between the career screen's
// processes, and the pieces of it that the race's result file shares: a classification line's
// token, the driver settings of a race and the flashback pair.
namespace quor_app::career_screen {

// One race of the event: its route, laps, the player's 0-based grid slot, its time limit in
// seconds (0 for none) and the field entries (indices into the event's field) that start in it.
struct Race {
  std::string route;
  std::int32_t laps = 0;
  std::uint32_t grid = 0;
  std::int32_t time_limit = 0;
  std::vector<std::uint32_t> starters;
  bool operator==(const Race&) const = default;
};

// One entrant of the event: the player, the team mate or an AI driver of a team with a livery.
// `name` is the driver's name (it may hold blanks), `id` the driver's id, `car` the car's
// folder stem.
struct Entrant {
  enum class Kind : std::uint8_t { player, team_mate, ai };
  Kind kind = Kind::player;
  std::int32_t team = 0;    // AI only
  std::int32_t livery = 0;  // AI only
  std::string name;
  std::int32_t id = 0;
  std::string car;
  bool operator==(const Entrant&) const = default;

  // The entrant as the career's race rules count it: an AI driver by its id and team.
  quor_tools::career::rules::Entrant rules() const;
};

// The driver settings of a race: the star level and the six switches.
struct DriverSettings {
  std::int32_t star = 0;
  bool head = false;
  bool pro = false;
  bool manual = false;
  bool tc = false;
  bool steer = false;
  bool brake = false;
  bool operator==(const DriverSettings&) const = default;
};

// "star={} head={} pro={} manual={} tc={} steer={} brake={}", each switch 0 or 1.
std::string settings_text(const DriverSettings& settings);
// The text of `settings_text`, exactly: the seven fields in that order, blank-separated.
[[nodiscard]] Result<DriverSettings> parse_settings(std::string_view text);

// Flashbacks used and allowed in a race.
struct Flashbacks {
  std::uint32_t used = 0;
  std::uint32_t allowed = 0;
  bool operator==(const Flashbacks&) const = default;
};
// Two unsigned 32-bit numbers, blank-separated: "bad flashbacks" otherwise.
[[nodiscard]] Result<Flashbacks> flashbacks(std::string_view text);

// One classification line as a token without blanks: "p", "t" or "a{driver}.{team}" for the
// entrant, then ":" and two flags as "0" or "1", classified then undamaged ("a12.3:10").
std::string classified_token(const quor_tools::career::rules::Classified& line);
[[nodiscard]] Result<quor_tools::career::rules::Classified> parse_classified(std::string_view token);
// The tokens of a classification joined by a blank, and back ("" for none).
std::string order_text(const quor_tools::career::rules::RaceResult& result);
[[nodiscard]] Result<quor_tools::career::rules::RaceResult> parse_order(std::string_view text);

struct LeMansEntry {
  std::string text;
  std::uint32_t number = 0;
  bool operator==(const LeMansEntry&) const = default;
};

struct InProgress {
  std::int32_t event = 0;
  std::string car;
  std::vector<std::string> field;
  std::vector<Race> races;
  std::vector<Entrant> entrants;
  std::vector<quor_tools::career::rules::RaceResult> results;
  std::optional<Flashbacks> flashbacks;  // of the last result
  std::optional<DriverSettings> settings;
  std::optional<std::int32_t> offer;
  std::optional<double> best;
  std::optional<float> top;  // miles per hour
  std::optional<LeMansEntry> lemans;
  std::optional<std::string> series;
  std::int32_t series_seed = 0;
  // When the event was entered: the wall clock's seconds since 1970. Files written before the
  // stamp was kept have none, and read as before.
  std::optional<std::uint64_t> stamp;
  bool operator==(const InProgress&) const = default;

  // The next race to drive: one past the last result.
  std::size_t race_index() const noexcept { return results.size(); }

  // The whole text of "career-event.txt".
  std::string write() const;
  // The text back; the first failure is the error and nothing of the text survives.
  [[nodiscard]] static Result<InProgress> read(std::string_view text);
};

inline constexpr std::string_view in_progress_magic = "quor-career-event 1";

}  // namespace quor_app::career_screen
