/*
 * Runs the tuning reader on small texts and on inputs built right at its limits, then reads single
 * fields as numbers. Tables hold views into the input, so each test keeps its bytes in a variable
 * that outlives the table. Refusals are compared as whole Errors: position 0 from read, the column
 * from Row::number.
 */
#include "quor_formats/vehicle/tuning.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quor_fixtures/vehicle/tuning.hpp"

namespace quor_formats::tuning {
namespace {

std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

using Rows = std::vector<std::vector<std::string>>;

// Copies the views into strings, so that a table can be compared with literal rows.
Rows fields_of(const Table& table) {
  Rows rows;
  for (const auto& row : table.rows) rows.emplace_back(row.fields.begin(), row.fields.end());
  return rows;
}

TEST(TuningRead, SplitsRowsAndFields) {
  struct Case {
    std::string text;
    Rows rows;
    std::uint64_t empty_lines;
  };
  const Case cases[] = {
      {"1,2,3\r\n4,5", {{"1", "2", "3"}, {"4", "5"}}, 0},
      {"a\n\n", {{"a"}}, 1},                         // the text after the last line feed is no line
      {"\r\na,,b\na,\n", {{"a", "", "b"}, {"a", ""}}, 1},  // CR LF alone is an empty line
      {" x , y \n", {{" x ", " y "}}, 0},            // spaces are kept
      {"\n\n,\n", {{"", ""}}, 2},
  };
  for (const auto& c : cases) {
    const auto bytes = bytes_of(c.text);
    const auto table = read(bytes);
    ASSERT_TRUE(table.has_value()) << c.text << ": " << table.error().text();
    EXPECT_EQ(fields_of(*table), c.rows) << c.text;
    EXPECT_EQ(table->empty_lines, c.empty_lines) << c.text;
  }
}

TEST(TuningRead, RefusesWithTheFixedMessages) {
  struct Case {
    std::string text;
    std::string_view message;
  };
  // "1\r\r\n" loses just the CR next to the line feed; the other one makes the row invalid. The
  // NUL case gives its length of 5, since the string would otherwise end after "1,".
  const Case cases[] = {
      {"7,8\r", "bare carriage return in tuning row"},
      {"1,2\n7,8\r", "bare carriage return in tuning row"},
      {"a\rb\n", "bare carriage return in tuning row"},
      {"1\r\r\n", "bare carriage return in tuning row"},
      {"", "tuning table has no populated rows"},
      {"\n\r\n\n", "tuning table has no populated rows"},
      {"1,\"2\"\n", "quoted or NUL tuning variant unsupported"},
      {"\"", "quoted or NUL tuning variant unsupported"},
      {std::string("1,\0,2", 5), "quoted or NUL tuning variant unsupported"},
      {"1,\xFF\n", "invalid tuning UTF-8"},
      {"\xC3\n", "invalid tuning UTF-8"},
  };
  for (const auto& c : cases) {
    const auto bytes = bytes_of(c.text);
    const auto table = read(bytes);
    ASSERT_FALSE(table.has_value()) << c.text;
    EXPECT_EQ(table.error(), (Error{0, c.message})) << c.text;
  }
}

// Pairs an input at a limit with one just past it, for fields per row, fields per table, rows and
// bytes in turn.
TEST(TuningRead, LimitsHoldAtTheirEdges) {
  const auto row_of = [](std::size_t fields) { return std::vector<std::string>(fields, "1"); };
  struct Case {
    std::vector<std::uint8_t> bytes;
    bool accepted;
  };
  std::vector<Case> cases;
  cases.push_back({quor_fixtures::tuning::write({row_of(max_row_fields)}), true});
  cases.push_back({quor_fixtures::tuning::write({row_of(max_row_fields + 1)}), false});
  // 61 full rows and one of 576 fields make exactly a million fields; one more is too many.
  std::vector<std::vector<std::string>> rows(61, row_of(max_row_fields));
  rows.push_back(row_of(max_table_fields - 61 * max_row_fields));
  cases.push_back({quor_fixtures::tuning::write(rows, "\n"), true});
  rows.back().push_back("1");
  cases.push_back({quor_fixtures::tuning::write(rows, "\n"), false});
  // Alternates '1' and a line feed: 200,000 bytes make exactly 100,000 rows. The extra "1" then
  // starts row 100,001 without needing a line feed of its own.
  std::string many(2 * max_rows, '\n');
  for (std::size_t i = 0; i < many.size(); i += 2) many[i] = '1';
  cases.push_back({bytes_of(many), true});
  cases.push_back({bytes_of(many + "1"), false});
  // One field fills the whole file, so a field has no length limit besides the file's.
  std::string big(max_file_bytes, '1');
  cases.push_back({bytes_of(big), true});
  cases.push_back({bytes_of(big + "1"), false});

  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto table = read(cases[i].bytes);
    EXPECT_EQ(table.has_value(), cases[i].accepted) << "case " << i;
    if (!table && !cases[i].accepted) {
      // The size check runs before any splitting, so an oversized input must report the size
      // whatever its fields are.
      const std::string_view expected =
          cases[i].bytes.size() > max_file_bytes ? "tuning file exceeds limit" : "tuning row/field count limit";
      EXPECT_EQ(table.error(), (Error{0, expected})) << "case " << i;
    }
  }
}

TEST(TuningRow, NumberReadsOneField) {
  // Nine fields, columns 0 to 8, which makes 9 the first column out of bounds. Column 2 keeps its
  // leading space and is therefore not numeric, while inf and NaN do parse and are refused for not
  // being finite.
  const auto bytes = bytes_of(",1.5, 1.5,inf,NaN,x,-2e3,+.5,5.\n");
  const auto table = read(bytes);
  ASSERT_TRUE(table.has_value());
  // Refers into the table, and its views into bytes, so both must stay alive through the loop.
  const Row& row = table->rows.at(0);
  struct Case {
    std::size_t column;
    std::expected<std::optional<double>, Error> expected;
  };
  const Case cases[] = {
      {0, std::optional<double>{}},
      {1, std::optional<double>{1.5}},
      {2, std::unexpected(Error{2, "tuning field is not numeric"})},
      {3, std::unexpected(Error{3, "nonfinite tuning field"})},
      {4, std::unexpected(Error{4, "nonfinite tuning field"})},
      {5, std::unexpected(Error{5, "tuning field is not numeric"})},
      {6, std::optional<double>{-2000.0}},
      {7, std::optional<double>{0.5}},
      {8, std::optional<double>{5.0}},
      {9, std::unexpected(Error{9, "tuning column out of bounds"})},
  };
  for (const auto& c : cases) EXPECT_EQ(row.number(c.column), c.expected) << "column " << c.column;
}

}  // namespace
}  // namespace quor_formats::tuning
