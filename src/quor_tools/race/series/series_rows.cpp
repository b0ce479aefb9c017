/*
 * Finds table rows by field value, either by scanning once per call or through an index built once
 * for repeated lookups.
 */
#include "quor_tools/race/series/series_rows.hpp"

namespace quor_tools::series {

using quor_formats::database::Row;
using quor_formats::database::Table;

std::optional<Row> first_with(const Table& table, std::string_view field, RowId value) {
  for (const auto& values : table.rows) {
    const Row row(table, values);
    if (row.int_(field) == value) return row;
  }
  return std::nullopt;
}

std::optional<Row> counting_vehicle(const Table& vehicles, std::string_view stem) {
  for (const auto& values : vehicles.rows) {
    const Row row(vehicles, values);
    // A row with the right stem that does not count is passed over, so a later row of the same
    // stem can still match.
    if (row.text("file_string") == std::optional<std::string_view>(stem) &&
        row.int_("count_towards_achievement") == RowId(1)) {
      return row;
    }
  }
  return std::nullopt;
}

// Keeps a pointer to the table and row positions in it, so the table must outlive this object and
// its rows must not move.
FirstRows::FirstRows(const Table& table, std::string_view field) : table_(&table) {
  for (std::size_t i = 0; i < table.rows.size(); ++i) {
    const auto value = Row(table, table.rows[i]).int_(field);
    if (value) {
      // try_emplace leaves an existing key alone, so the earliest row wins among duplicates.
      rows_.try_emplace(*value, i);
    } else if (!absent_) {
      absent_ = i;
    }
  }
}

std::optional<Row> FirstRows::find(RowId value) const {
  if (!value) return absent_ ? std::optional<Row>(Row(*table_, table_->rows[*absent_])) : std::nullopt;
  const auto found = rows_.find(*value);
  if (found == rows_.end()) return std::nullopt;
  return Row(*table_, table_->rows[found->second]);
}

}  // namespace quor_tools::series
