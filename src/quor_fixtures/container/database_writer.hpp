#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "quor_fixtures/container/binxml_writer.hpp"

// Writes the record database from plain tables: "schema.bin", the binary XML list of tables
// and typed fields, and "database.bin", the magic "SBDN" and one block of rows per table in
// schema order, all little-endian.
namespace quor_fixtures::database {

struct Field {
  std::string name;
  std::string type;        // "int", "float", "bool" or "string", written as given
  std::uint32_t size = 0;  // the largest text of a "string" field, in bytes
};

// A value as it is written: an int32 in a "bool" field is written as that word, so files can
// hold bools other than 0 and 1.
using Cell = std::variant<std::int32_t, float, bool, std::string>;

struct Table {
  std::string name;
  std::vector<Field> fields;
  std::vector<std::vector<Cell>> rows;  // one cell per field
};

// A field element of the schema; "size" is written for "string" fields only.
binxml::Element schema_field(const Field& field);
// The schema as a binary XML element tree, for tests that change it before writing.
binxml::Element schema_tree(const std::vector<Table>& tables);

std::vector<std::uint8_t> write_schema(const std::vector<Table>& tables);
std::vector<std::uint8_t> write_data(const std::vector<Table>& tables);

// Removes the field `field` of the table `table` with its cells, for tests of rows without it;
// a table or field not there is left alone.
void drop_field(std::vector<Table>& tables, std::string_view table, std::string_view field);

// The width of a field in a row: 4, or (size + 5) rounded down to a multiple of 4 for a text.
std::uint32_t width(const Field& field);

}  // namespace quor_fixtures::database
