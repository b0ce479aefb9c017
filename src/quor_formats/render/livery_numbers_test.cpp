/*
 * Checks the livery reader and the lookup on databases built in memory by the fixture writer. A
 * shared set of tables is written to schema and data bytes and read back, either as it stands or
 * after one change that should cause a refusal. The accepted rows are also compared with what the
 * general database reader gives for the same bytes. The lookup is tested on hand-made entries,
 * without a database.
 */
#include "quor_formats/render/livery_numbers.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quor_fixtures/container/database_writer.hpp"
#include "quor_formats/container/database.hpp"

namespace quor_formats::livery_numbers {
namespace {

namespace fdb = quor_fixtures::database;
using N = car_decals::Number;

fdb::Field text(std::string name, std::uint32_t size = 16) { return {std::move(name), "string", size}; }
fdb::Field integer(std::string name) { return {std::move(name), "int", 0}; }

// The liveries as the sample's database holds them: the career's columns, the number and the
// driver's suit, after an unrelated table.
std::vector<fdb::Table> tables() {
  // The vehicle table in front has a file_string column too, so its "lac" turning up in a result
  // would mean the wrong table was read. The four livery rows cover a plain number, "-1", leading
  // zeros and an empty text.
  return {{"vehicle", {integer("id"), text("file_string")}, {{1, std::string("lac")}}},
          {"vehicle_livery",
           {integer("id"), integer("vehicle_id"), text("file_string"), text("number_on_livery", 3), text("file_stringid"),
            integer("driver_suit_id")},
           {{1, 1, std::string("lac_00"), std::string("7"), std::string("lac_00"), 1},
            {2, 1, std::string("lac_01"), std::string("-1"), std::string("lac_01"), 2},
            {3, 1, std::string("lac_02"), std::string("007"), std::string("lac_02"), 1},
            {4, 1, std::string("lac_03"), std::string(""), std::string("lac_03"), 0}}}};
}

Result<std::vector<Entry>> read_tables(const std::vector<fdb::Table>& t) {
  const auto schema = fdb::write_schema(t);
  const auto data = fdb::write_data(t);
  return read(schema, data);
}

TEST(LiveryNumbers, RowsInOrderAgreeingWithTheDatabaseReader) {
  const auto t = tables();
  const auto got = read_tables(t);
  ASSERT_TRUE(got.has_value()) << got.error().text();
  const std::vector<Entry> want{{"lac_00", *N::parse("7")}, {"lac_01", std::nullopt}, {"lac_02", *N::parse("007")}, {"lac_03", std::nullopt}};
  EXPECT_EQ(*got, want);

  const auto schema = fdb::write_schema(t);
  const auto data = fdb::write_data(t);
  const auto general = quor_formats::database::read(schema, data);
  ASSERT_TRUE(general.has_value());
  const auto* table = general->table("vehicle_livery");
  ASSERT_NE(table, nullptr);
  ASSERT_EQ(table->rows.size(), got->size());
  for (std::size_t r = 0; r < got->size(); ++r) {
    const quor_formats::database::Row row(*table, table->rows[r]);
    EXPECT_EQ(row.text("file_string"), (*got)[r].file) << r;
    // Having no number is written as an empty text here, and a raw "-1" is turned into the same
    // below, so both spellings of no number compare equal. Row three must give back "007", which
    // holds only if the digits keep their leading zeros.
    const std::string number = (*got)[r].number ? std::string((*got)[r].number->digits()) : "";
    const auto raw = row.text("number_on_livery");
    ASSERT_TRUE(raw.has_value());
    EXPECT_EQ(*raw == "-1" ? "" : std::string(*raw), number) << r;
  }
}

TEST(LiveryNumbers, StringWidthsFollowTheDeclaredSize) {
  // Writer and reader have to agree on these widths, because the reader finds a row's later fields
  // by them. Going from size 2 to size 3 takes the field from 4 to 8 bytes.
  EXPECT_EQ(fdb::width(text("a", 3)), 8u);
  EXPECT_EQ(fdb::width(text("a", 2)), 4u);
  EXPECT_EQ(quor_formats::database::width(quor_formats::database::Kind::text, 3), 8u);
  EXPECT_EQ(quor_formats::database::width(quor_formats::database::Kind::text, 2), 4u);
  // A size-2 number column holds "12" exactly in its four bytes.
  auto t = tables();
  t[1].fields[3].size = 2;
  // Each row is rewritten, since "007" in the third one is longer than the new size of 2.
  for (auto& row : t[1].rows) row[3] = std::string("12");
  const auto got = read_tables(t);
  ASSERT_TRUE(got.has_value()) << got.error().text();
  EXPECT_EQ((*got)[0].number, *N::parse("12"));
}

TEST(LiveryNumbers, Refusals) {
  struct Case {
    const char* what;
    std::vector<fdb::Table> t;
    std::string_view message;
  };
  std::vector<Case> cases;
  {
    auto t = tables();
    // Only the third row is bad, yet the whole read must fail: the two good rows before it are not
    // handed back as a partial list.
    t[1].rows[2][3] = std::string("7a");
    cases.push_back({"a number that is not digits", t, "race number needs 1..3 decimal digits"});
  }
  {
    auto t = tables();
    t[1].fields[3] = integer("number_on_livery");
    // The cells change along with the field, so that the written values match the declared int
    // kind and the refusal comes from the column check.
    for (auto& row : t[1].rows) row[3] = 7;
    cases.push_back({"an integer number column", t, "livery number columns must be strings"});
  }
  {
    auto t = tables();
    t[1].fields[3].name = "number";
    cases.push_back({"no number column", t, "livery number column absent"});
  }
  {
    auto t = tables();
    t[1].fields[2].name = "file";
    cases.push_back({"no file column", t, "livery file column absent"});
  }
  {
    auto t = tables();
    // The column at index 4 is already a text, so renaming it passes the kind check and reaches
    // the check for repeats.
    t[1].fields[4].name = "file_string";
    cases.push_back({"the file column twice", t, "duplicate livery number column"});
  }
  {
    auto t = tables();
    t.push_back(t[1]);
    cases.push_back({"two livery tables", t, "duplicate vehicle_livery table"});
  }
  {
    auto t = tables();
    // The vehicle table stays behind, so the schema is not empty and the failure comes from the
    // search by name.
    t.erase(t.begin() + 1);
    cases.push_back({"no livery table", t, "vehicle_livery table absent"});
  }
  for (const Case& c : cases) {
    const auto got = read_tables(c.t);
    ASSERT_FALSE(got.has_value()) << c.what;
    EXPECT_EQ(got.error().message, c.message) << c.what;
  }

  // Rows cut short.
  const auto t = tables();
  const auto schema = fdb::write_schema(t);
  auto data = fdb::write_data(t);
  // One missing byte at the end is enough. The message comes from the database reader and is
  // passed on unchanged.
  data.resize(data.size() - 1);
  const auto cut = read(schema, data);
  ASSERT_FALSE(cut.has_value());
  EXPECT_EQ(cut.error().message, "truncated database rows");
}

TEST(LiveryNumbers, SelectionTakesTheFirstAndRefusesDisagreement) {
  // "a" repeats the same number and is accepted. "c" sets a number against none, and "d" sets "12"
  // against "012", which count as different numbers although their value is equal.
  const std::vector<Entry> entries{{"a", *N::parse("12")}, {"b", std::nullopt}, {"a", *N::parse("12")},
                                   {"c", *N::parse("12")}, {"c", std::nullopt}, {"d", *N::parse("12")},
                                   {"d", *N::parse("012")}};
  EXPECT_EQ(select(entries, "a").value(), std::optional<N>(*N::parse("12")));
  EXPECT_EQ(select(entries, "b").value(), std::optional<N>());
  EXPECT_EQ(select(entries, "c").error().message, "ambiguous livery number selection");
  EXPECT_EQ(select(entries, "d").error().message, "ambiguous livery number selection");
  // File texts are compared exactly, so "A" does not find "a".
  EXPECT_EQ(select(entries, "A").error().message, "livery number selection absent");
}

}  // namespace
}  // namespace quor_formats::livery_numbers
