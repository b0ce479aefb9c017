#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "bounds.hpp"
#include "quor_fixtures/container/database_writer.hpp"
#include "quor_formats/container/database.hpp"
#include "quor_formats/core/bytes.hpp"
#include "seeds.hpp"

namespace {

namespace writer = quor_fixtures::database;

// The schema's length, the schema, then the data, as the target splits its input.
std::vector<std::vector<std::uint8_t>> seeds() {
  const std::vector<writer::Table> tables = {
      {"cars",
       {{"name", "string", 6}, {"power", "int"}, {"grip", "float"}, {"dlc", "bool"}},
       {{std::string("rally"), 310, 1.25f, true}, {std::string(""), -4, 0.5f, 2}}},
      {"tracks", {{"id", "int"}}, {{1}, {2}}},
  };
  const auto schema = writer::write_schema(tables);
  const auto data = writer::write_data(tables);
  std::vector<std::uint8_t> input;
  for (int i = 0; i < 4; ++i) input.push_back(static_cast<std::uint8_t>(schema.size() >> (8 * i)));
  input.insert(input.end(), schema.begin(), schema.end());
  input.insert(input.end(), data.begin(), data.end());
  return {input};
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  // The reader takes 64 MiB.
  quor_fuzz::bound_input(argc, argv, 64 * quor_fuzz::mib + 1);
  quor_fuzz::write_seeds(*argc, *argv, seeds());
  return 0;
}

// Any bytes given to the record database reader, split into "schema.bin" and "database.bin":
// the first four bytes (little-endian) are the schema's length, the schema follows, the rest
// is the data. No crash, every row read has one value per field,
// and every text lies inside its table's text block.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto schema_size = quor_formats::load_u32_le({data, size}, 0);
  if (!schema_size) return 0;
  const std::span<const std::uint8_t> rest(data + 4, size - 4);
  if (*schema_size > rest.size()) return 0;
  const auto database = quor_formats::database::read(rest.first(*schema_size), rest.subspan(*schema_size));
  if (!database) return 0;
  for (const auto& table : database->tables) {
    for (const auto& row : table.rows) {
      if (row.size() != table.fields.size()) __builtin_trap();
      const quor_formats::database::Row view(table, row);
      for (const auto& field : table.fields) {
        (void)view.int_(field);
        (void)view.float_(field);
        // A text is a view into its table's own block, never past it.
        if (const auto text = view.text(field)) {
          const std::string_view block(table.texts);
          if (text->data() < block.data() || text->data() + text->size() > block.data() + block.size()) __builtin_trap();
        }
      }
    }
  }
  return 0;
}
