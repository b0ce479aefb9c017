#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "quor_formats/core/error.hpp"

// Per-car tuning data: plain comma-separated text, one row per line, no header, no quoting.
namespace quor_formats::tuning {

inline constexpr std::size_t max_file_bytes = 4'194'304;
inline constexpr std::size_t max_row_fields = 16'384;
inline constexpr std::size_t max_table_fields = 1'000'000;
inline constexpr std::size_t max_rows = 100'000;

struct Row {
  // Field texts in column order, views into the file text (possibly empty).
  std::vector<std::string_view> fields;

  // The field's decimal value; absent when the field is empty. Errors carry the column.
  [[nodiscard]] Result<std::optional<double>> number(std::size_t column) const;
};

struct Table {
  std::vector<Row> rows;
  std::uint64_t empty_lines = 0;
};

// The rows refer to `bytes`, which must outlive the table.
[[nodiscard]] Result<Table> read(std::span<const std::uint8_t> bytes);

// The number rule of one field, shared with the readers that take a row apart by column:
// absent for empty text, else the correctly rounded value or the refusal at `column`.
[[nodiscard]] Result<std::optional<double>> field_number(std::string_view text, std::uint64_t column);

}  // namespace quor_formats::tuning
