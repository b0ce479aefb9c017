#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quor_fixtures/container/database_writer.hpp"

// The free-race tables of the record database, built discipline by discipline: each discipline
// gets its own track pool, its cars as restriction rows and its routes as track models.
namespace quor_fixtures::database {

struct PoolRoute {
  std::string folder;  // "japan"
  std::string file;    // "haruna"
  std::string route;   // "route_4", written as given
  std::int32_t max_cars = 12;
  std::string name_key;  // the track model's "name_string_id"; empty gives "<file>_<route>"
};

// The pool route of "tracks/FOLDER/FILE/ROUTE".
PoolRoute pool_route(std::string_view route, std::int32_t max_cars = 12);

struct FreeRace {
  struct Discipline {
    std::int32_t id = 0;
    std::string name;
    std::optional<std::int32_t> sort_order;
    std::vector<std::string> cars;
    std::vector<PoolRoute> routes;
    bool match_vehicle_class = false;
  };
  // A "vehicle_livery" row of a car, allowed in free races unless `free_race` is off.
  struct Livery {
    std::int32_t id = 0;
    std::string car;
    std::string file;  // "lac_01"
    bool free_race = true;
  };
  // A "vehicle_class" row and the cars in it; a car in no class has class id 0.
  struct Class {
    std::int32_t id = 0;
    std::string file;
    std::string type;  // "type_string_id"
    std::int32_t lemans_sort_order = 0;
    float lemans_progress_adjustment = 1.0f;
    std::vector<std::string> cars;
  };
  // A "lemans_restrictions" row: an entrant livery (by id) racing against a player's car.
  struct LeMansEntrant {
    std::string player;
    bool twenty_four = false;
    std::int32_t livery = 0;
    std::int32_t driver = 0;
  };
  struct Time {
    std::int32_t discipline = 0;
    std::int32_t minutes = 0;
    std::string key;
  };
  std::vector<Discipline> disciplines;
  std::vector<Time> times;
  std::vector<Livery> liveries;
  std::vector<std::int32_t> drivers;  // "free_race_drivers"
  std::vector<Class> classes;
  std::vector<LeMansEntrant> le_mans;

  // "free_race_discipline", "free_race_restrictions", "vehicle", "free_race_track_pool",
  // "track_model", "track" and "free_race_times"; then "vehicle_livery", "free_race_drivers",
  // "vehicle_class" and "lemans_restrictions" when they have rows. Every vehicle counts towards
  // achievements and is its own model (vehicle_model_id = id).
  std::vector<Table> tables() const;
};

}  // namespace quor_fixtures::database
