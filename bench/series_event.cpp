#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "quor_fixtures/container/free_race_tables.hpp"
#include "quor_fixtures/core/temp_dir.hpp"
#include "quor_tools/install/read_database.hpp"
#include "quor_tools/race/series/series_event.hpp"

// A series event prepared on a record database of 5,000 vehicles, each with its restriction row
// and two liveries, and 5,000 free-race drivers, beside opening that database alone: the
// preparation opens the database itself, so the ratio of the two is what the drawing adds.
namespace {

namespace fx = quor_fixtures::database;

constexpr int vehicles = 5000;

std::string_view text_of(const std::vector<std::uint8_t>& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

const quor_fixtures::TempDir& installation() {
  static quor_fixtures::TempDir dir;
  static const bool written = [] {
    fx::FreeRace f;
    fx::FreeRace::Discipline gt1{1, "gt1", std::nullopt, {}, {fx::pool_route("tracks/europe/milan/route_0", 12)}};
    std::int32_t livery = 0;
    for (int i = 0; i < vehicles; ++i) {
      const std::string stem = "v" + std::to_string(i);
      gt1.cars.push_back(stem);
      f.liveries.push_back({++livery, stem, stem + "_01", true});
      f.liveries.push_back({++livery, stem, stem + "_02", true});
      f.drivers.push_back(i + 1);
    }
    f.disciplines.push_back(std::move(gt1));
    const auto tables = f.tables();
    dir.write("database/schema.bin", text_of(fx::write_schema(tables)));
    dir.write("database/database.bin", text_of(fx::write_data(tables)));
    return true;
  }();
  (void)written;
  return dir;
}

void series_database_open(benchmark::State& state) {
  const auto& root = installation().path();
  for (auto _ : state) {
    auto database = quor_tools::read_database(root);
    if (!database) state.SkipWithError(database.error().text().c_str());
    benchmark::DoNotOptimize(database);
  }
}
BENCHMARK(series_database_open)->Unit(benchmark::kMillisecond);

void series_prepare_on_grid(benchmark::State& state) {
  const auto& root = installation().path();
  quor_tools::series::Request request;
  request.series = "gt1";
  request.layout = "tracks/europe/milan/route_0";
  request.player = *quor_tools::car::Car::make("v0");
  request.seed = 7;
  setenv("QUOR_SERIES_EXPERIMENTAL", "1", 1);  // the synthetic cars are not raceable ones
  for (auto _ : state) {
    auto event = quor_tools::series::Event::prepare_on_grid(root, root, request);
    if (!event) state.SkipWithError(event.error().c_str());
    benchmark::DoNotOptimize(event);
  }
}
BENCHMARK(series_prepare_on_grid)->Unit(benchmark::kMillisecond);

}  // namespace
