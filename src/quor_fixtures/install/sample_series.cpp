/*
 * Fills one free-race description, lets it build its tables, then appends by hand the rows of a
 * second discipline before everything is merged into the caller's tables.
 */
#include "quor_fixtures/install/sample_series.hpp"

#include <algorithm>
#include <cstdint>

#include "quor_fixtures/container/free_race_tables.hpp"
#include "quor_fixtures/install/sample_career.hpp"

namespace quor_fixtures::sample_install {

void add_series_tables(std::vector<database::Table>& tables) {
  database::FreeRace f;
  auto route = database::pool_route("tracks/europe/donington/route_0", 3);
  route.name_key = "donington_gp";
  f.disciplines.push_back({1, "gt1", std::nullopt, {"lac"}, {route}});
  // The career's livery rows, by their ids.
  f.liveries = {{1, "lac", "lac_01", true}, {2, "lac", "lac_02", true}, {3, "lac", "lac_00", true}};
  f.drivers = {1, 2, 3, 4, 5};
  f.classes = {{1, "class_b", "class_b", 1, 1.0f, {"lac"}}};
  f.le_mans = {{"lac", true, 1, 1}, {"lac", true, 2, 2}, {"lac", false, 1, 1}, {"lac", false, 2, 2}};
  auto extras = f.tables();
  // The 24-hour race races on the gt1 pool.
  using Cell = database::Cell;
  auto table = [&](std::string_view name) -> database::Table& {
    // The name must be one of the tables that f.tables() made, because the iterator is
    // dereferenced without a test against the end.
    return *std::ranges::find(extras, name, &database::Table::name);
  };
  table("free_race_discipline").rows.push_back({std::int32_t{2}, std::string("le_mans"), std::int32_t{0}, std::int32_t{0}});
  table("free_race_restrictions").rows.push_back({Cell{std::int32_t{2}}, Cell{std::int32_t{1}}, Cell{std::int32_t{1}}});
  // This gives extras away, so it has to stay after the last use of the table lambda, which hands
  // out references into it.
  add_tables(tables, std::move(extras));
}

}  // namespace quor_fixtures::sample_install
