/*
 * Turns the rows of the vehicle_livery table into file and number pairs, and looks up one number
 * by file text. The schema is decoded first because the rows are read with it. One walk over the
 * schema then finds the table and its byte position, the two columns are picked by name, and each
 * row's text is copied out. The lookup works on that list alone.
 */
#include "quor_formats/render/livery_numbers.hpp"

#include <cstdint>

#include "quor_base/result.hpp"
#include "quor_formats/container/database.hpp"

namespace quor_formats::livery_numbers {

Result<std::vector<Entry>> read(std::span<const std::uint8_t> schema_bytes, std::span<const std::uint8_t> database_bytes) {
  namespace db = quor_formats::database;
  QUOR_TRY(const db::Schema schema, db::read_schema(schema_bytes));
  if (schema.empty()) return fail(0, "unsupported database framing/bounds");
  QUOR_TRY(const db::Database database, db::read_rows(schema, database_bytes));

  // Where each table's rows start in "database.bin", for the errors that name a row's end.
  std::uint64_t at = 4;
  const db::Table* livery = nullptr;
  std::uint64_t rows_at = 0;
  std::uint64_t row_width = 0;
  // The schema and the decoded tables share one index, so schema[t] describes database.tables[t].
  for (std::size_t t = 0; t < schema.size(); ++t) {
    std::uint64_t width = 0;
    for (const auto& field : schema[t].fields) width += db::width(field.kind, field.size);
    const std::uint64_t count = database.tables[t].rows.size();
    if (schema[t].name == "vehicle_livery") {
      if (livery != nullptr) return fail(at, "duplicate vehicle_livery table");
      livery = &database.tables[t];
      rows_at = at + 8;
      row_width = width + 4;
    }
    // Steps over 8 bytes ahead of the rows, then 4 bytes per row beyond its fields: two rows with
    // 12 bytes of fields take 8 + 2 * 16 = 40.
    at += 8 + count * (width + 4);
  }
  if (livery == nullptr) return fail(database_bytes.size(), "vehicle_livery table absent");

  std::optional<std::size_t> file_column;
  std::optional<std::size_t> number_column;
  bool duplicate = false;
  for (std::size_t c = 0; c < livery->fields.size(); ++c) {
    const std::string& name = livery->fields[c];
    if (name != "file_string" && name != "number_on_livery") continue;
    if (livery->kinds[c] != db::Kind::text) return fail(rows_at, "livery number columns must be strings");
    auto& column = name == "file_string" ? file_column : number_column;
    if (column) duplicate = true;
    column = c;
  }
  std::vector<Entry> out;
  out.reserve(livery->rows.size());
  for (std::size_t r = 0; r < livery->rows.size(); ++r) {
    const std::uint64_t row_end = rows_at + (r + 1) * row_width;
    // Column faults are raised per row, so a table without rows gives an empty list instead.
    if (duplicate) return fail(rows_at + r * row_width, "duplicate livery number column");
    if (!file_column) return fail(row_end, "livery file column absent");
    if (!number_column) return fail(row_end, "livery number column absent");
    const auto cells = livery->rows[r];
    const auto text = [&](std::size_t c) {
      return std::string_view(livery->texts).substr(cells[c].word, cells[c].length);
    };
    Entry entry{std::string(text(*file_column)), std::nullopt};
    const std::string_view number = text(*number_column);
    if (!number.empty() && number != "-1") {
      QUOR_TRY(entry.number, car_decals::Number::parse(number));
    }
    out.push_back(std::move(entry));
  }
  return out;
}

Result<std::optional<car_decals::Number>> select(std::span<const Entry> entries, std::string_view file) {
  const Entry* first = nullptr;
  // Scanning goes on after a match to compare later entries; two without a number agree, but none
  // against 12 does not.
  for (const Entry& entry : entries) {
    if (entry.file != file) continue;
    if (first == nullptr) {
      first = &entry;
    } else if (entry.number != first->number) {
      return fail(0, "ambiguous livery number selection");
    }
  }
  if (first == nullptr) return fail(0, "livery number selection absent");
  return first->number;
}

}  // namespace quor_formats::livery_numbers
