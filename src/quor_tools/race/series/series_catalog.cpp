/*
 * Builds a series by following ids through the record database, and decides which cars and routes
 * can be driven. The discipline's id selects restriction rows; these lead to the cars and to one
 * pool name, and the pool rows of that name lead through their track models to the layouts. The
 * first missing link ends the read with an error, so no partial series is returned. The driving
 * checks use fixed lists instead and are not applied while a series is read.
 */
#include "quor_tools/race/series/series_catalog.hpp"

#include <algorithm>
#include <array>
#include <optional>

#include <unordered_set>

#include "quor_base/result.hpp"
#include "quor_base/text/ascii.hpp"
#include "quor_tools/race/series/series_rows.hpp"

namespace quor_tools::series {
namespace {

using quor_formats::database::Database;
using quor_formats::database::Row;
using quor_formats::database::Table;

// The size must match the number of stems: with fewer, the array would end in empty views, and an
// empty stem would then count as raceable.
constexpr std::array<std::string_view, 42> raceable_cars_list{
    "lac", "bmw", "sup", "sky", "nsx", "350", "dbr", "c6r", "sal", "ccg", "c5r", "lam", "spk", "esp",
    "911", "c65", "b05", "cre", "lc7", "b06", "r10", "787", "390", "je4", "ply", "cha", "gtr", "vip",
    "cam", "df3", "fmj", "tch", "ccx", "zon", "bos", "cor", "imp", "mop", "gto", "soa", "s15", "rx7"};

// A track listed here is accepted with any route, whatever its entry in single_routes() says.
constexpr std::array<std::string_view, 5> whole_tracks{"tracks/europe/donington", "tracks/europe/nurburgring",
                                                       "tracks/europe/istanbul_park", "tracks/usa/long_beach",
                                                       "tracks/europe/jarama"};

struct TrackRoutes {
  std::string_view track;
  std::vector<int> routes;
};

const std::vector<TrackRoutes>& single_routes() {
  // Built on the first call and kept for the rest of the run, so the returned reference stays
  // valid.
  static const std::vector<TrackRoutes> routes{
      {"tracks/europe/milan", {0, 1, 2, 3, 4, 5}},
      {"tracks/usa/san_fran", {0, 1, 4, 5, 6}},
      {"tracks/europe/jarama", {1}},
      {"tracks/japan/shibuya", {0, 1, 2, 3, 4, 5, 6, 7}},
      {"tracks/usa/long_beach", {0}},
      {"tracks/europe/le_mans", {0, 1}},
      {"tracks/europe/donington", {0}},
      {"tracks/europe/nurburgring", {0}},
      {"tracks/europe/istanbul_park", {0}},
      {"tracks/japan/yokohama_docks", {0, 1, 2, 7, 8, 9}},
      {"tracks/europe/spa_francorchamps", {0, 1, 2, 3}},
      {"tracks/usa/washington", {0, 1, 4, 6, 9}},
      {"tracks/japan/haruna", {4, 9}},
      {"tracks/usa/detroit", {1, 3, 4, 5, 6, 7}},
      {"tracks/japan/okutama", {0, 1, 2, 3, 4, 5}},
  };
  return routes;
}

}  // namespace

std::expected<const Table*, std::string> table(const Database& database, std::string_view name) {
  // The pointer leads into the database, which must outlive its use.
  if (const Table* found = database.table(name)) return found;
  return std::unexpected("database table " + std::string(name) + " absent");
}

std::expected<Series, std::string> Series::from_database(const Database& database, std::string_view id) {
  QUOR_TRY(auto disciplines, table(database, "free_race_discipline"));
  std::optional<std::int32_t> discipline;
  bool found = false;
  for (const auto& values : disciplines->rows) {
    const Row row(*disciplines, values);
    const auto name = row.text("name_string_id");
    if (name && quor_base::ascii::iequals(*name, id)) {
      // The first row with the name settles the search. If that row has no id, the result is the
      // same error as for an unknown name, and later rows are not tried.
      found = true;
      discipline = row.int_("id");
      break;
    }
  }
  if (!found || !discipline) return std::unexpected("no free-race discipline `" + std::string(id) + "`");

  QUOR_TRY(auto pools, table(database, "free_race_track_pool"));
  QUOR_TRY(auto vehicles, table(database, "vehicle"));
  QUOR_TRY(auto restrictions, table(database, "free_race_restrictions"));

  Series series;
  series.id = std::string(id);
  const FirstRows vehicle_rows(*vehicles, "id");
  const FirstRows pool_rows(*pools, "id");
  std::unordered_set<std::string> stems;
  std::optional<std::string> pool_name;
  for (const auto& values : restrictions->rows) {
    const Row restriction(*restrictions, values);
    const auto owner = restriction.int_("free_race_discipline_id");
    // Rows of other disciplines, and rows that name none, are passed over before their vehicle or
    // pool is looked at.
    if (!owner || *owner != *discipline) continue;
    const auto vehicle = vehicle_rows.find(restriction.int_("vehicle_id"));
    const auto stem = vehicle ? vehicle->text("file_string") : std::nullopt;
    if (!stem) return std::unexpected(std::string("restriction vehicle absent"));
    // A vehicle whose file name is no valid stem fails the whole series instead of being left out.
    QUOR_TRY(auto car, car::Car::make(*stem));
    // A car may be named by several restrictions; the first one sets its place, so lac, bmw, lac,
    // stk gives lac, bmw, stk. The stem is copied into the set before the car is moved away.
    if (stems.insert(car.stem()).second) series.cars.push_back(std::move(car));
    const auto pool = pool_rows.find(restriction.int_("free_race_track_pool_id"));
    const auto name = pool ? pool->text("name") : std::nullopt;
    if (!name) return std::unexpected(std::string("restriction track pool absent"));
    // Pools are compared by name, not by id, since several pool rows can share a name, each giving
    // one layout. Restrictions may therefore point to different rows of the same pool.
    if (!pool_name) {
      pool_name = std::string(*name);
    } else if (*pool_name != *name) {
      return std::unexpected("series " + std::string(id) + " names two pools");
    }
  }
  // Every matching restriction either sets the name or returns an error, so an unset name means
  // that none matched.
  if (!pool_name) return std::unexpected("series " + std::string(id) + " has no restrictions");

  QUOR_TRY(auto models, table(database, "track_model"));
  const FirstRows model_rows(*models, "id");
  for (const auto& values : pools->rows) {
    const Row pool(*pools, values);
    // A pool row without a name compares as an empty optional and never matches.
    if (pool.text("name") != std::optional<std::string_view>(*pool_name)) continue;
    const auto model = model_rows.find(pool.int_("track_model_id"));
    if (!model) return std::unexpected(std::string("pool track model absent"));
    const auto pool_id = pool.int_("id");
    if (!pool_id) return std::unexpected(std::string("pool id absent"));
    std::array<std::string_view, 4> texts;
    constexpr std::array<std::string_view, 4> fields{"name_string_id", "folder_string", "file_string", "route_string"};
    for (std::size_t i = 0; i < fields.size(); ++i) {
      const auto text = model->text(fields[i]);
      if (!text) return std::unexpected("track_model " + std::string(fields[i]) + " absent");
      texts[i] = *text;
    }
    const auto max_cars = pool.int_("max_cars");
    if (!max_cars) return std::unexpected(std::string("max_cars absent"));
    // Only the route part is lowered; folder and file keep the database's spelling. The car limit
    // is raised to 1 before the cast, because a negative value would otherwise turn into a huge
    // unsigned one.
    series.layouts.push_back(Layout{
        .name = std::string(texts[0]),
        .route = "tracks/" + std::string(texts[1]) + "/" + std::string(texts[2]) + "/" + quor_base::ascii::lower(texts[3]),
        .max_cars = static_cast<std::uint32_t>(std::max(*max_cars, std::int32_t{1})),
        .pool_id = *pool_id,
        .sort_order = pool.int_("sort_order").value_or(0),
    });
  }
  // Rows equal in both keys keep their order from the pool table.
  std::ranges::stable_sort(series.layouts, {}, [](const Layout& layout) {
    return std::pair(layout.sort_order, layout.pool_id);
  });
  return series;
}

std::vector<car::Car> Series::raceable_cars() const {
  std::vector<car::Car> out;
  for (const auto& car : cars) {
    if (raceable(car.stem())) out.push_back(car);
  }
  return out;
}

std::span<const std::string_view> raceable_stems() noexcept { return raceable_cars_list; }

bool raceable(std::string_view stem) noexcept {
  return std::ranges::find(raceable_cars_list, stem) != raceable_cars_list.end();
}

bool route_supported(std::string_view route) noexcept {
  for (const auto track : whole_tracks) {
    // The slash check keeps "donington_x" from passing as "donington", and the size check comes
    // first so that the index is in range. The bare track path is refused.
    if (route.size() > track.size() && route.starts_with(track) && route[track.size()] == '/') return true;
  }
  constexpr std::string_view middle = "/route_";
  for (const auto& [track, numbers] : single_routes()) {
    if (!route.starts_with(track) || !route.substr(track.size()).starts_with(middle)) continue;
    const auto number = route.substr(track.size() + middle.size());
    for (const int n : numbers) {
      // The rest of the path is compared as text, so route 4 accepts neither "40" nor "04".
      if (number == std::to_string(n)) return true;
    }
  }
  return false;
}

}  // namespace quor_tools::series
