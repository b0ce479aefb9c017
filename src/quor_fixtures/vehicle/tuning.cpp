/*
 * Joins fields into table text without quoting, and builds a row to feed it; a comma inside a
 * field would read as a column break.
 */
#include "quor_fixtures/vehicle/tuning.hpp"

namespace quor_fixtures::tuning {

std::vector<std::uint8_t> write(const std::vector<Fields>& rows, std::string_view line_end, bool final_line_end) {
  std::string text;
  for (std::size_t r = 0; r < rows.size(); ++r) {
    for (std::size_t f = 0; f < rows[r].size(); ++f) {
      if (f != 0) text += ',';
      text += rows[r][f];
    }
    if (r + 1 < rows.size() || final_line_end) text += line_end;
  }
  return {text.begin(), text.end()};
}

Fields standard_row() {
  Fields row(360);
  row[1] = "Test Car";
  row[2] = "Standard";
  row[3] = "1200";
  // Columns count from 0, so column 0 stays empty.
  for (int c : {4, 5, 6, 146, 84, 86, 88, 90, 96, 94, 80, 145, 83, 85, 87, 89, 95, 93, 79}) row[c] = "1";
  return row;
}

}  // namespace quor_fixtures::tuning
