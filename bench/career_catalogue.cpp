#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "quor_fixtures/container/career_tables.hpp"
#include "quor_formats/container/database.hpp"
#include "quor_tools/career/data.hpp"

// The career catalogue built from a record database of 5,000 rows in each large table (tiers,
// events, their races, drivers and sponsor offers, vehicles, liveries, teams, drivers and team
// mates), beside reading that database alone. Every tier is a Le Mans tier and every driver a
// team mate, so the first-row lookups of the Le Mans lists and of the team mates run over
// every row.
namespace {

namespace fx = quor_fixtures::database;

constexpr std::int32_t rows = 5000;

struct Files {
  std::vector<std::uint8_t> schema;
  std::vector<std::uint8_t> data;
};

const Files& files() {
  static const Files generated = [] {
    fx::CareerTables c;
    c.ranks = {{1, "rank_a", 0}, {2, "rank_b", 100}, {3, "rank_c", 300}, {4, "rank_d", 600}};
    for (std::int32_t i = 1; i <= rows; ++i) {
      c.tiers.push_back({i, "tier_" + std::to_string(i), 1 + i % 2, 1, i, false, 5});
      c.events.push_back({i, 1 + (i * 7) % rows, "event_" + std::to_string(i), i % 5});
      c.races.push_back({i, 1 + (i * 13) % rows, 1, 3, i % 3, "1, 2, 3"});
      c.event_drivers.push_back({1 + (i * 17) % rows, 1 + (i * 19) % rows, i});
      c.event_vehicles.push_back({i, i});
      c.sponsor_offers.push_back({i, 1 + (i * 23) % rows, 1, 1 + i % 4, 1000});
      c.vehicles.push_back({i, "car_" + std::to_string(i), true, 1000 * i, 500 * i, 1 + i % 6});
      c.liveries.push_back({i, i, "car_" + std::to_string(i) + "_01", "", -1, "-1"});
      c.teams.push_back({i, "team_" + std::to_string(i), 1 + i % 4, i % 50});
      c.drivers.push_back({i, "first", "last", i, 0.5f, i % 40, i % 2 == 0, 1, 1 + i % 5, 1000, 10});
      c.team_mates.push_back(rows + 1 - i);
    }
    const auto tables = c.tables();
    return Files{fx::write_schema(tables), fx::write_data(tables)};
  }();
  return generated;
}

void career_database_read(benchmark::State& state) {
  const Files& input = files();
  for (auto _ : state) {
    auto database = quor_formats::database::read(input.schema, input.data);
    if (!database) state.SkipWithError(database.error().text().c_str());
    benchmark::DoNotOptimize(database);
  }
}
BENCHMARK(career_database_read)->Unit(benchmark::kMillisecond);

void career_from_database(benchmark::State& state) {
  const Files& input = files();
  const auto database = quor_formats::database::read(input.schema, input.data);
  if (!database) {
    state.SkipWithError(database.error().text().c_str());
    return;
  }
  for (auto _ : state) {
    auto catalogue = quor_tools::career::data::Catalogue::from_database(*database);
    if (!catalogue) state.SkipWithError(catalogue.error().text().c_str());
    benchmark::DoNotOptimize(catalogue);
  }
}
BENCHMARK(career_from_database)->Unit(benchmark::kMillisecond);

}  // namespace
