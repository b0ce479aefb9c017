#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "quor_fixtures/container/database_writer.hpp"
#include "quor_formats/container/database.hpp"
#include "ratio.hpp"

// The record database reader on a generated file of about 40 MB: eight tables of 100,000 rows
// of an int, a float, a bool and a 28-byte text, 52 bytes a row with its marker. A copy of
// the same bytes is measured beside it, in the same run, for scale.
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

// "of_memcpy" is the read's speed as a fraction of copying the same bytes; "memory_x_input"
// is what the result holds over the size of "database.bin".
void database_read(benchmark::State& state) {
  const Files& input = files();
  std::size_t held = 0;
  quor_bench::read_against_copy(state, input.data, [&] {
    auto database = quor_formats::database::read(input.schema, input.data);
    if (!database) {
      state.SkipWithError(database.error().text().c_str());
      return;
    }
    held = database->footprint();
    benchmark::DoNotOptimize(database);
  });
  state.counters["memory_x_input"] = static_cast<double>(held) / static_cast<double>(input.data.size());
}
BENCHMARK(database_read)->Unit(benchmark::kMillisecond)->UseManualTime();

}  // namespace
