#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Writes car tuning tables: comma-separated rows, one per line.
namespace quor_fixtures::tuning {

using Fields = std::vector<std::string>;

// The rows joined with commas, each followed by `line_end` (the last one too unless
// `final_line_end` is false).
std::vector<std::uint8_t> write(const std::vector<Fields>& rows, std::string_view line_end = "\r\n",
                                bool final_line_end = true);

// A car row of 360 fields that the vehicle readers accept: every field empty except column 1
// (the car's name), column 2 ("Standard"), the mass (column 3 = 1200) and the other required
// columns 4 to 6 and the two per-axle lists (each "1").
Fields standard_row();

}  // namespace quor_fixtures::tuning
