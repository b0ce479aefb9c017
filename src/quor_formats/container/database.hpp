#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "quor_formats/core/error.hpp"

// The source game's record database: "schema.bin", a binary XML list of tables and their typed
// fields, and "database.bin", the rows of every table in schema order. Both are checked
// together and read into named tables whose rows are looked up by field name.
namespace quor_formats::database {

enum class Kind : std::uint8_t { integer = 0, floating = 1, boolean = 2, text = 3 };

// One field of one row. Texts are owned, so a database outlives the buffers it came from.
using Value = std::variant<std::int32_t, float, bool, std::string>;

struct Table {
  std::string name;
  std::vector<std::string> fields;         // in schema order
  std::vector<std::vector<Value>> rows;    // one value per field, in field order
};

struct Database {
  std::vector<Table> tables;  // in schema order

  // The first table named exactly `name`, or null.
  const Table* table(std::string_view name) const noexcept;
};

// A view of one row of a table, for reading its values by field name. A field is the first of
// the table's fields with that name. Lookups never fail: a missing field or a value of another
// kind yields nothing.
struct Row {
  Row(const Table& table, std::span<const Value> values) noexcept : table(&table), values(values) {}

  const Table* table;
  std::span<const Value> values;

  // An integer, or 0 or 1 for a bool.
  std::optional<std::int32_t> int_(std::string_view field) const noexcept;
  // A float; integers are not converted.
  std::optional<float> float_(std::string_view field) const noexcept;
  // A view of a text value.
  std::optional<std::string_view> text(std::string_view field) const noexcept;

 private:
  const Value* value(std::string_view field) const noexcept;
};

// The tables and typed fields that "schema.bin" declares; names are views into it.
struct FieldSchema {
  std::string_view name;
  Kind kind = Kind::integer;
  std::uint32_t size = 0;  // the largest number of bytes of a text field's text
};
struct TableSchema {
  std::string_view name;
  std::vector<FieldSchema> fields;
};
using Schema = std::vector<TableSchema>;

// The width of a field in a row of "database.bin": 4, or for a text of at most `size` bytes its
// text, a zero byte and zero padding, rounded down to a multiple of 4 from size + 5.
std::uint32_t width(Kind kind, std::uint32_t size) noexcept;

// Checks "schema.bin" and "database.bin" together. Errors of the schema's binary XML pass
// through; the schema's own checks give the index of the schema element concerned (or 0); the
// checks of the data give byte offsets in "database.bin".
[[nodiscard]] Result<Database> read(std::span<const std::uint8_t> schema_buffer,
                                    std::span<const std::uint8_t> database_buffer);

// The two stages of `read` on their own: the schema from "schema.bin", and the rows of
// "database.bin" for a schema.
[[nodiscard]] Result<Schema> read_schema(std::span<const std::uint8_t> schema_buffer);
[[nodiscard]] Result<Database> read_rows(const Schema& schema, std::span<const std::uint8_t> database_buffer);

}  // namespace quor_formats::database
