#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "quor_fixtures/container/database_writer.hpp"
#include "quor_formats/container/database.hpp"

// The record database reader on a generated file of about 40 MB: eight tables of 100,000 rows
// of an int, a float, a bool and a 28-byte text, 52 bytes a row with its marker. A copy of
// the same bytes is measured beside it for scale.
namespace {

namespace writer = quor_fixtures::database;

struct Files {
  std::vector<std::uint8_t> schema;
  std::vector<std::uint8_t> data;
};

const Files& files() {
  static const Files generated = [] {
    std::vector<writer::Table> tables;
    for (int t = 0; t < 8; ++t) {
      writer::Table table{"table" + std::to_string(t),
                          {{"id", "int"}, {"grip", "float"}, {"dlc", "bool"}, {"name", "string", 28}},
                          {}};
      table.rows.reserve(100'000);
      for (int r = 0; r < 100'000; ++r) {
        table.rows.push_back({r, 0.25f * static_cast<float>(r), r % 3 == 0, "row name number " + std::to_string(r)});
      }
      tables.push_back(std::move(table));
    }
    return Files{writer::write_schema(tables), writer::write_data(tables)};
  }();
  return generated;
}

void database_read(benchmark::State& state) {
  const Files& input = files();
  for (auto _ : state) {
    auto database = quor_formats::database::read(input.schema, input.data);
    if (!database) state.SkipWithError(database.error().text().c_str());
    benchmark::DoNotOptimize(database);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input.data.size()));
}
BENCHMARK(database_read)->Unit(benchmark::kMillisecond);

void memory_copy(benchmark::State& state) {
  const Files& input = files();
  std::vector<std::uint8_t> copy(input.data.size());
  for (auto _ : state) {
    std::memcpy(copy.data(), input.data.data(), input.data.size());
    benchmark::DoNotOptimize(copy.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input.data.size()));
}
BENCHMARK(memory_copy)->Unit(benchmark::kMillisecond);

}  // namespace
