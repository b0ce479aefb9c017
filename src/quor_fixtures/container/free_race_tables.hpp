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
  };
  struct Time {
    std::int32_t discipline = 0;
    std::int32_t minutes = 0;
    std::string key;
  };
  std::vector<Discipline> disciplines;
  std::vector<Time> times;

  // "free_race_discipline", "free_race_restrictions", "vehicle", "free_race_track_pool",
  // "track_model", "track" and "free_race_times".
  std::vector<Table> tables() const;
};

}  // namespace quor_fixtures::database
