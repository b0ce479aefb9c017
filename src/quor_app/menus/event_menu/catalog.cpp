/*
 * Builds the list of events that the menu can offer from an installation folder, and turns
 * database keys and route paths into display text. The loader reads the record database if it can
 * and takes route names from it, then adds the fixed events, then the disciplines it knows, and
 * last drops the types that lack routes, cars or needed times. The root folder, language table and
 * names travel together in a builder that refers to them without owning them, so they must outlive
 * it. Without a database the fixed events remain and their names come from the route paths.
 */
#include "quor_app/menus/event_menu/catalog.hpp"

#include <algorithm>
#include <array>
#include <tuple>

#include "quor_base/text/ascii.hpp"
#include "quor_base/text/unicode.hpp"
#include "quor_tools/install/read_database.hpp"
#include "quor_tools/race/series/series_catalog.hpp"

namespace quor_app::event_menu {
namespace {

namespace fs = std::filesystem;
using quor_formats::database::Database;
using quor_formats::database::Row;
using quor_formats::database::Table;

// Serves both as the allowed set for the free race and time trial and as their candidate list, so
// its order is the order in which the routes are offered.
constexpr std::array<std::string_view, 11> free_race_routes{
    "tracks/europe/donington/route_0",   "tracks/europe/nurburgring/route_0",
    "tracks/europe/istanbul_park/route_0", "tracks/usa/long_beach/route_0",
    "tracks/europe/jarama/route_1",      "tracks/japan/yokohama_docks/route_0",
    "tracks/europe/spa_francorchamps/route_0", "tracks/europe/milan/route_0",
    "tracks/japan/shibuya/route_0",      "tracks/usa/san_fran/route_0",
    "tracks/europe/le_mans/route_0"};
constexpr std::array<std::string_view, 2> race_cars{"lac", "bmw"};
constexpr std::array<std::string_view, 1> demolition_cars{"stk"};
constexpr std::string_view viper_route = "tracks/usa/washington/route_0";
constexpr std::string_view touge_first = "tracks/japan/haruna/route_1";

struct DisciplineName {
  std::string_view name;
  Kind kind;
};
// Names match exactly, case included: "Free_Drift" is found, "free_drift" is not. The name
// "le_mans_series" is an ordinary series race, while "Le_Mans" has a kind of its own.
constexpr std::array<DisciplineName, 17> discipline_kinds{{
    {"gt1", Kind::SeriesRace},
    {"gt2", Kind::SeriesRace},
    {"touring", Kind::SeriesRace},
    {"gt_club", Kind::SeriesRace},
    {"prestige", Kind::SeriesRace},
    {"pro_tuned", Kind::SeriesRace},
    {"prototype", Kind::SeriesRace},
    {"pro_muscle", Kind::SeriesRace},
    {"open_wheel", Kind::SeriesRace},
    {"le_mans_series", Kind::SeriesRace},
    {"drift_battle", Kind::DriftBattle},
    {"drift_gp", Kind::DriftGrandPrix},
    {"Free_Drift", Kind::FreeDrift},
    {"illegal_touge", Kind::IllegalTouge},
    {"legal_touge", Kind::LegalTouge},
    {"Demolition_D", Kind::Demolition},
    {"Le_Mans", Kind::LeMans},
}};

std::optional<Kind> kind_of(std::string_view name) {
  for (const auto& [n, kind] : discipline_kinds) {
    if (n == name) return kind;
  }
  return std::nullopt;
}

// The overload with an error code returns false for a missing or unreadable path instead of
// throwing.
bool is_dir(const fs::path& path) {
  std::error_code error;
  return fs::is_directory(path, error);
}

// Keeps the order of the given stems and drops those without a folder under cars. It is a template
// because callers pass both strings and string views.
template <class Stems>
std::vector<std::string> installed(const fs::path& root, const Stems& stems) {
  std::vector<std::string> out;
  for (const auto& stem : stems) {
    if (is_dir(root / "cars" / std::string(stem))) out.emplace_back(stem);
  }
  return out;
}

// Judges a route by its name alone; whether its folder is installed is checked separately by
// Builder::layouts.
bool passes(Kind kind, std::string_view route) {
  switch (kind) {
    case Kind::Race:
    case Kind::TimeTrial:
      return std::ranges::find(free_race_routes, route) != free_race_routes.end();
    case Kind::SeriesRace:
    case Kind::DriftBattle:
    case Kind::DriftGrandPrix:
      return quor_tools::series::route_supported(route);
    case Kind::FreeDrift:
      // The prefix with its final slash is 28 characters long, so a route below that track folder
      // passes, while the track folder written without the slash does not.
      return route.size() >= 28 && route.starts_with("tracks/japan/yokohama_docks/");
    case Kind::IllegalTouge:
    case Kind::LegalTouge:
      return route == "tracks/japan/haruna/route_1" || route == "tracks/japan/haruna/route_4" ||
             route == "tracks/japan/haruna/route_9";
    case Kind::Demolition:
      return route == "tracks/usa/detroit/route_8" || route == "tracks/usa/detroit/route_9";
    case Kind::LeMans:
      return route == "tracks/europe/le_mans/route_0";
  }
  // Every enumerator returns above, so only a value outside the enumeration gets here.
  return false;
}

// Holds references to the root and the names, so both must outlive it. The language pointer may be
// null, in which case labels use their fallbacks.
struct Builder {
  const fs::path& root;
  const Language* language;
  const Names& names;

  // Offers the candidates in their given order, keeping those that suit the kind and have a folder
  // in the installation.
  template <class Routes>
  std::vector<Layout> layouts(Kind kind, const Routes& candidates) const {
    std::vector<Layout> out;
    for (const auto& candidate : candidates) {
      const std::string_view route = candidate;
      if (!passes(kind, route) || !is_dir(root / fs::path(route))) continue;
      // The first of equal routes stays. Legal touge needs this, since its opening route is put in
      // front and may come again from the series.
      if (std::ranges::any_of(out, [&](const Layout& l) { return l.route == route; })) continue;
      out.push_back(names.layout(language, route));
    }
    return out;
  }
};

// Joins each track model to its track by id. If either table is missing the result is empty, and
// layouts are then named from their paths.
Names read_names(const Database& database) {
  Names names;
  const Table* models = database.table("track_model");
  const Table* tracks = database.table("track");
  if (!models || !tracks) return names;
  for (const auto& values : models->rows) {
    const Row model(*models, values);
    const auto folder = model.text("folder_string");
    const auto file = model.text("file_string");
    const auto route = model.text("route_string");
    const auto name = model.text("name_string_id");
    if (!folder || !file || !route || !name) continue;
    // The file name stands in as the track key when no track has the id or the one found has no
    // name.
    std::string track_key(*file);
    for (const auto& track_values : tracks->rows) {
      const Row track(*tracks, track_values);
      if (track.int_("id") != model.int_("track_id")) continue;
      if (const auto key = track.text("name_string_id")) track_key = std::string(*key);
      // The first track with the id settles the search, even when it has no name key.
      break;
    }
    // Only the route part is lowered: europe, milan and ROUTE_0 give
    // "tracks/europe/milan/route_0". A later model for the same route replaces the earlier one.
    names.keys.insert_or_assign("tracks/" + std::string(*folder) + "/" + std::string(*file) + "/" +
                                    quor_base::ascii::lower(*route),
                                std::pair(std::move(track_key), std::string(*name)));
  }
  return names;
}

// Gives the discipline's times in ascending minutes, one for each number of minutes: rows of 5, 5
// and 2 give 2 and 5.
std::vector<Time> times_of(const Database& database, const Language* language, std::int32_t discipline) {
  std::vector<Time> times;
  const Table* table = database.table("free_race_times");
  if (!table) return times;
  for (const auto& values : table->rows) {
    const Row row(*table, values);
    const auto minutes = row.int_("minutes");
    const auto key = row.text("time_string_id");
    // Negative minutes are dropped here because the cast to unsigned below would turn them into
    // huge values; zero is kept.
    if (row.int_("free_race_discipline_id") != std::optional(discipline) || !minutes || *minutes < 0 || !key) continue;
    const auto m = static_cast<std::uint32_t>(*minutes);
    times.push_back(Time{m, label(language, "db_" + std::string(*key), std::to_string(m) + " min")});
  }
  // Sorting by label within equal minutes brings duplicates together and decides which one
  // survives, as unique keeps the first of each run.
  std::ranges::stable_sort(times, {}, [](const Time& t) { return std::tie(t.minutes, t.label); });
  const auto [first, last] = std::ranges::unique(times, {}, &Time::minutes);
  times.erase(first, last);
  return times;
}

struct DisciplineRow {
  std::int32_t sort = 0;
  std::int32_t id = 0;
  std::string name;
};

// Appends the known disciplines in database sort order. Unknown names and series that cannot be
// built are skipped one by one, so the rest still get in; types left without routes or cars are
// removed later by the loader.
void add_disciplines(const Database& database, const Builder& builder, std::vector<EventType>& out) {
  const Table* table = database.table("free_race_discipline");
  if (!table) return;
  std::vector<DisciplineRow> rows;
  for (const auto& values : table->rows) {
    const Row row(*table, values);
    const auto id = row.int_("id");
    const auto name = row.text("name_string_id");
    if (id && name) rows.push_back({row.int_("sort_order").value_or(0), *id, std::string(*name)});
  }
  // A missing sort_order counts as 0 and comes before positive ones; id and then name settle ties.
  std::ranges::stable_sort(rows, {}, [](const DisciplineRow& r) { return std::tie(r.sort, r.id, r.name); });
  for (const auto& row : rows) {
    const auto kind = kind_of(row.name);
    if (!kind) continue;
    auto series = quor_tools::series::Series::from_database(database, row.name);
    if (!series) continue;
    EventType type;
    type.kind = *kind;
    type.id = row.name;
    type.title = label(builder.language, "db_" + row.name, row.name);

    std::vector<std::string> candidates;
    // Goes in ahead of the series' own routes so that it is offered first, even when the series
    // does not list it.
    if (*kind == Kind::LegalTouge) candidates.emplace_back(touge_first);
    for (const auto& layout : series->layouts) candidates.push_back(layout.route);
    type.layouts = builder.layouts(*kind, candidates);

    std::vector<std::string> stems;
    for (const auto& car : series->raceable_cars()) stems.push_back(car.stem());
    switch (*kind) {
      case Kind::IllegalTouge:
      case Kind::LegalTouge:
        // Touge puts lac in front and keeps whichever cars are installed. A series of bmw and sky
        // without a sky folder still gives lac and bmw.
        stems.insert(stems.begin(), "lac");
        type.cars = installed(builder.root, stems);
        type.stand_in_cars = true;
        break;
      case Kind::Demolition:
        // The cars of the series are not used here; the fixed list decides.
        type.cars = installed(builder.root, demolition_cars);
        break;
      default:
        type.cars = installed(builder.root, stems);
        // All or nothing: with lac and sky listed and only lac installed, the sizes are 1 and 2,
        // the list is emptied and the loader drops the whole type.
        if (type.cars.size() != stems.size()) type.cars.clear();
        break;
    }

    if (*kind == Kind::DriftBattle) {
      // One car of the field is the player's, so 5 cars leave 4 opponents. A field of 1 leaves 0,
      // which is raised to 1, and a field of 20 leaves 19, which is cut to 11. The series' first
      // layout counts, whether or not its folder is installed.
      std::uint64_t n = 11;
      if (!series->layouts.empty()) n = series->layouts.front().max_cars - 1;  // max_cars is at least 1
      const std::uint64_t count = n == 0 ? 1 : std::min<std::uint64_t>(n, 11);
      type.opponents = Opponents{count, count};
    } else if (*kind == Kind::Demolition) {
      type.opponents = Opponents{11, 11};
    }

    switch (*kind) {
      case Kind::SeriesRace: type.has_laps = true, type.default_laps = 3; break;
      case Kind::DriftBattle:
      case Kind::DriftGrandPrix: type.has_laps = true, type.default_laps = 2; break;
      case Kind::Demolition: type.has_laps = true, type.default_laps = 6; break;
      case Kind::LeMans: type.has_laps = true, type.default_laps = 8; break;
      default: type.has_laps = false, type.default_laps = 2; break;
    }
    type.directions = *kind == Kind::IllegalTouge;
    // Times belong to the discipline's id, not its name. The other kinds keep an empty list, which
    // the loader accepts for them.
    if (*kind == Kind::FreeDrift || *kind == Kind::LeMans) type.times = times_of(database, builder.language, row.id);
    out.push_back(std::move(type));
  }
}

}  // namespace

// The comparison with the key comes after trimming, so a padded copy of the key also falls back. A
// text of blanks trims to an empty label and does not fall back.
std::string label(const Language* language, std::string_view key, std::string_view fallback) {
  if (language) {
    if (const auto text = language->get(key)) {
      const auto trimmed = quor_base::unicode::trim(*text);
      if (trimmed != key) return std::string(trimmed);
    }
  }
  return std::string(fallback);
}

// Takes the names from the database keys when the route is known, else from the path:
// "tracks/usa/long_beach/route_0" gives "long beach" and "route 0".
Layout Names::layout(const Language* language, std::string_view route) const {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  // The last piece is stored before the loop ends, so there is at least one piece even for a route
  // without a slash.
  while (true) {
    const auto slash = route.find('/', start);
    pieces.push_back(route.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  // With fewer than three pieces the whole route serves as the track name, with fewer than four
  // the route name stays empty, and pieces after the fourth are ignored.
  std::string_view track_part = route;
  std::string_view route_part;
  if (pieces.size() >= 3) track_part = pieces[2];
  if (pieces.size() >= 4) route_part = pieces[3];

  Layout layout{std::string(route), {}, {}};
  // The map's transparent comparison lets the view be looked up without building a string.
  if (const auto found = keys.find(route); found != keys.end()) {
    const auto& [track_key, route_key] = found->second;
    layout.track = label(language, "db_" + track_key, track_key);
    layout.route_name = label(language, "db_" + route_key, route_key);
  } else {
    layout.track = std::string(track_part);
    layout.route_name = std::string(route_part);
    // Only names made from the path lose their underscores; a database key shown for want of a
    // text keeps them.
    std::ranges::replace(layout.track, '_', ' ');
    std::ranges::replace(layout.route_name, '_', ' ');
  }
  return layout;
}

Catalog Catalog::load(const fs::path& game_root, const Language* language) {
  std::optional<Database> database;
  std::string unavailable;
  if (auto read = quor_tools::read_database(game_root)) {
    database = std::move(*read);
  } else {
    // No database at all is an installation without one; anything else is worth a word.
    std::error_code error;
    // symlink_status does not follow links, so a dangling link counts as present and is reported.
    // Silence needs both files to be absent.
    const bool none = fs::symlink_status(game_root / "database/schema.bin", error).type() == fs::file_type::not_found &&
                      fs::symlink_status(game_root / "database/database.bin", error).type() == fs::file_type::not_found;
    if (!none) {
      // Reads a second time to get an error that names the file. Should this read succeed, the
      // first read's error is used instead.
      const auto named = quor_tools::read_database_named(game_root);
      unavailable = named ? read.error().text() : named.error();
    }
  }
  const Names names = database ? read_names(*database) : Names{};
  const Builder builder{game_root, language, names};

  Catalog catalog;
  catalog.database_unavailable = std::move(unavailable);
  EventType race;
  race.id = "race";
  race.title = "Race";
  race.layouts = builder.layouts(Kind::Race, free_race_routes);
  race.cars = installed(game_root, race_cars);
  race.opponents = Opponents{11, 11};
  race.has_laps = true;
  race.default_laps = 3;
  race.kind = Kind::Race;
  catalog.types.push_back(std::move(race));

  EventType trial;
  trial.id = "time_trial";
  trial.title = label(language, "main_menu_time_trial_button_title", "Time Trial");
  trial.layouts = builder.layouts(Kind::TimeTrial, free_race_routes);
  // The time trial offers every car that can race.
  trial.cars = installed(game_root, quor_tools::series::raceable_stems());
  trial.has_laps = true;
  trial.default_laps = 3;
  trial.kind = Kind::TimeTrial;
  catalog.types.push_back(std::move(trial));

  // Needs both its route and its car folder. The layout is made directly, since this route is not
  // in the free race list and would be filtered out by Builder::layouts.
  if (is_dir(game_root / fs::path(viper_route)) && is_dir(game_root / "cars" / "vip")) {
    EventType viper;
    viper.id = "race_viper";
    viper.title = "Race - Dodge Viper";
    viper.layouts = {names.layout(language, viper_route)};
    viper.cars = {"vip"};
    viper.opponents = Opponents{11, 11};
    viper.has_laps = true;
    viper.default_laps = 3;
    viper.kind = Kind::Race;
    catalog.types.push_back(std::move(viper));
  }

  // Runs after the fixed events so that they head the list.
  if (database) add_disciplines(*database, builder, catalog.types);

  // One last pass covers fixed events and disciplines alike. Le Mans with a route and cars but no
  // times goes too, as it has no duration to offer.
  std::erase_if(catalog.types, [](const EventType& t) {
    return t.layouts.empty() || t.cars.empty() ||
           ((t.kind == Kind::FreeDrift || t.kind == Kind::LeMans) && t.times.empty());
  });
  return catalog;
}

}  // namespace quor_app::event_menu
