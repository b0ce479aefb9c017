#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quor_app/menus/event_menu/choice.hpp"
#include "quor_formats/display/language.hpp"

// The event types that the event menu offers, built once per menu start from the installation:
// the free race, the time trial, the demonstration race and every free-race discipline of the
// database that can run, each with its routes, cars, laps, opponents and times.
namespace quor_app::event_menu {

using quor_formats::language::Language;

enum class Kind : std::uint8_t {
  Race = 0,
  TimeTrial = 1,
  SeriesRace = 2,
  DriftBattle = 3,
  DriftGrandPrix = 4,
  FreeDrift = 5,
  IllegalTouge = 6,
  LegalTouge = 7,
  Demolition = 8,
  LeMans = 9,
};

// One offered route with its display names.
struct Layout {
  std::string route;       // "tracks/REGION/TRACK/ROUTE"
  std::string track;       // the "Location" row
  std::string route_name;  // the "Route" row; may be empty
  bool operator==(const Layout&) const = default;
};

struct Opponents {
  std::uint64_t max = 0;
  std::uint64_t default_ = 0;
  bool operator==(const Opponents&) const = default;
};

struct Time {
  std::uint32_t minutes = 0;
  std::string label;
  bool operator==(const Time&) const = default;
};

struct EventType {
  std::optional<Opponents> opponents;
  std::string id;
  std::string title;
  std::vector<Layout> layouts;  // no two with the same route
  std::vector<std::string> cars;
  std::vector<Time> times;  // ascending minutes; only free drift and Le Mans have any
  bool has_laps = false;
  std::uint32_t default_laps = 0;
  bool stand_in_cars = false;
  bool directions = false;
  Kind kind = Kind::Race;

  // `saved` fitted to this type: a route and car it offers, laps, opponents and time in its
  // ranges (carried over only from the same type id), uphill only where it has directions.
  Choice choice(const Choice& saved) const;

  bool operator==(const EventType&) const = default;
};

// The language table's text for `key` trimmed; `fallback` when there is no table, no such key,
// or the text is the key itself.
std::string label(const Language* language, std::string_view key, std::string_view fallback);

// Route identity to its (track key, route key) of the database's track models.
struct Names {
  std::map<std::string, std::pair<std::string, std::string>, std::less<>> keys;

  Layout layout(const Language* language, std::string_view route) const;
};

struct Catalog {
  std::vector<EventType> types;
  // Why the record database was left out, for a warning: its reader's error, naming the file;
  // empty when it was read, or when the installation simply has none.
  std::string database_unavailable;

  // Never fails: without a readable database only the fixed event types are offered.
  static Catalog load(const std::filesystem::path& game_root, const Language* language);
};

}  // namespace quor_app::event_menu
