/*
 * Flattens the nested description of free races into relational tables whose rows refer to each
 * other by number. Cars and tracks are named by strings in the description; their ids come from
 * two name lists that grow while the tables are built, in order of first mention. The vehicle and
 * track rows are made from those lists, so they can only be written once the names they must hold
 * have been collected. The remaining tables follow, with the optional ones last.
 */
#include "quor_fixtures/container/free_race_tables.hpp"

#include <algorithm>

namespace quor_fixtures::database {
namespace {

// Ids are one-based positions in the list: with "a" and "b" known, "b" gives 2 and a new "c" is
// appended and gives 3. Names are never removed or reordered, so an id stays valid as the list
// grows.
std::int32_t index_of(std::vector<std::string>& names, const std::string& name) {
  auto found = std::ranges::find(names, name);
  if (found == names.end()) {
    names.push_back(name);
    return static_cast<std::int32_t>(names.size());
  }
  return static_cast<std::int32_t>(found - names.begin()) + 1;
}

}  // namespace

// Cuts at the slashes and relies on all three being there. For "tracks/japan/haruna/route_4" the
// pieces start at 7, 13 and 20, giving "japan", "haruna" and "route_4"; the last piece is whatever
// remains, further slashes included.
PoolRoute pool_route(std::string_view route, std::int32_t max_cars) {
  std::vector<std::string> pieces;
  std::size_t start = route.find('/') + 1;  // after "tracks/"
  for (int i = 0; i < 2; ++i) {
    const std::size_t slash = route.find('/', start);
    pieces.emplace_back(route.substr(start, slash - start));
    start = slash + 1;
  }
  return PoolRoute{pieces[0], pieces[1], std::string(route.substr(start)), max_cars, {}};
}

std::vector<Table> FreeRace::tables() const {
  // The cells of the rows below must follow the field order given here, because the data writer
  // pairs cells and fields by position.
  Table discipline{"free_race_discipline",
                   {{"id", "int", 0}, {"name_string_id", "string", 32}, {"sort_order", "int", 0},
                    {"match_vehicle_class", "int", 0}},
                   {}};
  Table restrictions{"free_race_restrictions",
                     {{"free_race_discipline_id", "int", 0}, {"vehicle_id", "int", 0}, {"free_race_track_pool_id", "int", 0}},
                     {}};
  Table vehicle{"vehicle",
                {{"id", "int", 0}, {"file_string", "string", 16}, {"count_towards_achievement", "int", 0},
                 {"vehicle_model_id", "int", 0}, {"vehicle_class_id", "int", 0}},
                {}};
  Table pool{"free_race_track_pool",
             {{"id", "int", 0}, {"track_model_id", "int", 0}, {"max_cars", "int", 0}, {"sort_order", "int", 0},
              {"name", "string", 32}},
             {}};
  Table model{"track_model",
              {{"id", "int", 0}, {"track_id", "int", 0}, {"name_string_id", "string", 32}, {"folder_string", "string", 32},
               {"file_string", "string", 32}, {"route_string", "string", 32}},
              {}};
  Table track{"track", {{"id", "int", 0}, {"name_string_id", "string", 32}}, {}};
  Table times_table{"free_race_times",
                    {{"free_race_discipline_id", "int", 0}, {"minutes", "int", 0}, {"time_string_id", "string", 32}},
                    {}};

  std::vector<std::string> cars;
  std::vector<std::string> tracks;
  // Runs on across disciplines, so pool and track model ids are unique in the whole database.
  std::int32_t pool_id = 0;
  for (const auto& d : disciplines) {
    discipline.rows.push_back({d.id, d.name, d.sort_order.value_or(0), std::int32_t{d.match_vehicle_class ? 1 : 0}});
    const std::string pool_name = "pool_" + std::to_string(d.id);
    // The id the first route below will get, which the restriction rows of the discipline's cars
    // refer to. With two routes in the first discipline and three in the second, the pool ids are
    // 1 to 2 and 3 to 5, and the cars point at 1 and 3.
    const std::int32_t first_pool = pool_id + 1;
    for (const auto& r : d.routes) {
      ++pool_id;
      // Keyed by folder and file without the route, so two routes of one location share a track
      // row but have a track model each.
      const std::int32_t track_id = index_of(tracks, r.folder + "/" + r.file);
      model.rows.push_back({pool_id, track_id, r.name_key.empty() ? r.file + "_" + r.route : r.name_key, r.folder, r.file,
                            r.route});
      // Pool row and track model are made in pairs with the same id. The rows of one discipline
      // are tied together by the shared name, such as "pool_3" for discipline 3.
      pool.rows.push_back({pool_id, pool_id, r.max_cars, std::int32_t{0}, pool_name});
    }
    for (const auto& car : d.cars) restrictions.rows.push_back({d.id, index_of(cars, car), first_pool});
  }
  // Cars mentioned only by a livery, a class or an entrant need a vehicle row too. They are
  // entered before the vehicle rows are built; the lookups further down then find each name and
  // add nothing. Leaving out one of these loops would give ids without a vehicle row.
  for (const auto& l : liveries) index_of(cars, l.car);
  for (const auto& c : classes) {
    for (const auto& car : c.cars) index_of(cars, car);
  }
  for (const auto& e : le_mans) index_of(cars, e.player);
  for (std::size_t i = 0; i < cars.size(); ++i) {
    const auto id = static_cast<std::int32_t>(i + 1);
    std::int32_t class_id = 0;
    // The search goes on after a match, so a car listed in several classes gets the id of the last
    // one.
    for (const auto& c : classes) {
      if (std::ranges::find(c.cars, cars[i]) != c.cars.end()) class_id = c.id;
    }
    // The name goes into a text field of size 16, which is 20 bytes wide, so the data writer
    // accepts at most 19 bytes.
    vehicle.rows.push_back({id, cars[i], std::int32_t{1}, id, class_id});
  }
  for (std::size_t i = 0; i < tracks.size(); ++i) {
    const std::string& t = tracks[i];
    // Drops the folder: "japan/haruna" becomes "haruna_track". Equal file names in two folders
    // keep separate ids but get the same string.
    track.rows.push_back({static_cast<std::int32_t>(i + 1), t.substr(t.find('/') + 1) + "_track"});
  }
  for (const auto& t : times) times_table.rows.push_back({t.discipline, t.minutes, t.key});
  // These seven are present even without rows, so their positions 0 to 6 do not depend on which
  // optional tables follow.
  std::vector<Table> out{discipline, restrictions, vehicle, pool, model, track, times_table};
  if (!liveries.empty()) {
    Table livery{"vehicle_livery",
                 {{"id", "int", 0}, {"vehicle_id", "int", 0}, {"file_string", "string", 32}, {"not_in_free_race", "int", 0}},
                 {}};
    for (const auto& l : liveries) {
      livery.rows.push_back({l.id, index_of(cars, l.car), l.file, std::int32_t{l.free_race ? 0 : 1}});
    }
    out.push_back(std::move(livery));
  }
  // The ids are written as given and are not matched against the drivers of the entrants.
  if (!drivers.empty()) {
    Table driver{"free_race_drivers", {{"driver_id", "int", 0}}, {}};
    for (const std::int32_t d : drivers) driver.rows.push_back({d});
    out.push_back(std::move(driver));
  }
  if (!classes.empty()) {
    Table kind{"vehicle_class",
               {{"id", "int", 0}, {"file_string", "string", 32}, {"type_string_id", "string", 32},
                {"lemans_sort_order", "int", 0}, {"lemans_progress_adjustment", "float", 0}},
               {}};
    for (const auto& c : classes) kind.rows.push_back({c.id, c.file, c.type, c.lemans_sort_order, c.lemans_progress_adjustment});
    out.push_back(std::move(kind));
  }
  if (!le_mans.empty()) {
    Table entrants{"lemans_restrictions",
                   {{"player_vehicle_id", "int", 0}, {"lemans_24", "int", 0}, {"entrant_vehicle_livery_id", "int", 0},
                    {"driver_id", "int", 0}},
                   {}};
    for (const auto& e : le_mans) {
      // Only the player's car is translated from name to id; livery and driver are already ids and
      // go in unchanged.
      entrants.rows.push_back({index_of(cars, e.player), std::int32_t{e.twenty_four ? 1 : 0}, e.livery, e.driver});
    }
    out.push_back(std::move(entrants));
  }
  return out;
}

}  // namespace quor_fixtures::database
