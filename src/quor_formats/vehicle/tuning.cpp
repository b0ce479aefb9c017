/*
 * Splits comma-separated text into rows of field views, and converts single fields to doubles on
 * request. The whole input is checked for size, encoding and refused characters before any
 * splitting, and the limits are then applied row by row. Splitting never looks at numbers, so a
 * non-numeric field is refused only when a caller asks for its value.
 */
#include "quor_formats/vehicle/tuning.hpp"

#include <cmath>

#include "quor_base/text/parse.hpp"
#include "quor_base/text/utf8.hpp"

namespace quor_formats::tuning {

std::expected<std::optional<double>, Error> field_number(std::string_view text, std::uint64_t column) {
  if (text.empty()) return std::optional<double>{};
  const auto value = quor_base::parse::f64(text);
  if (!value) return fail(column, "tuning field is not numeric");
  if (!std::isfinite(*value)) return fail(column, "nonfinite tuning field");
  return std::optional<double>{*value};
}

std::expected<std::optional<double>, Error> Row::number(std::size_t column) const {
  if (column >= fields.size()) return fail(column, "tuning column out of bounds");
  return field_number(fields[column], column);
}

std::expected<Table, Error> read(std::span<const std::uint8_t> bytes) {
  if (bytes.size() > max_file_bytes) return fail("tuning file exceeds limit");
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (!quor_base::utf8::valid(text)) return fail("invalid tuning UTF-8");
  // The explicit length of 2 keeps the NUL in the search set; without it the literal would end
  // after the quote.
  if (text.find_first_of(std::string_view("\"\0", 2)) != std::string_view::npos) {
    return fail("quoted or NUL tuning variant unsupported");
  }

  Table table;
  std::size_t total_fields = 0;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t feed = text.find('\n', start);
    const std::size_t stop = feed == std::string_view::npos ? text.size() : feed;
    std::string_view line = text.substr(start, stop - start);
    start = feed == std::string_view::npos ? text.size() : feed + 1;
    // Drops a single CR, and only before a line feed. "7,8\r" at the end of the text keeps its CR
    // and is refused below.
    if (feed != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);

    if (line.empty()) {
      ++table.empty_lines;
      continue;
    }
    if (line.find('\r') != std::string_view::npos) {
      return fail("bare carriage return in tuning row");
    }

    Row row;
    std::size_t field_start = 0;
    for (;;) {
      const std::size_t comma = line.find(',', field_start);
      // Tested ahead of both pushes, so a row may hold exactly max_row_fields.
      if (row.fields.size() == max_row_fields) {
        return fail("tuning row/field count limit");
      }
      if (comma == std::string_view::npos) {
        row.fields.push_back(line.substr(field_start));
        break;
      }
      row.fields.push_back(line.substr(field_start, comma - field_start));
      // After a trailing comma this equals the line length, and the next round adds an empty
      // field: "a," gives "a" and "".
      field_start = comma + 1;
    }
    total_fields += row.fields.size();
    // The total already includes this row but the row count does not, so both maxima are
    // themselves allowed. Empty lines count toward neither.
    if (total_fields > max_table_fields || table.rows.size() == max_rows) {
      return fail("tuning row/field count limit");
    }
    table.rows.push_back(std::move(row));
  }
  if (table.rows.empty()) return fail("tuning table has no populated rows");
  return table;
}

}  // namespace quor_formats::tuning
