/*
 * Checks how database rows become a `Setup`, using small databases built in memory. The helpers
 * write vehicle and interior tables with the fixture writer and read them back with the real
 * reader, so the rows under test are looked up as in a loaded database. One table of cases covers
 * the clip numbers, another the failures and empty results of `Setup::read`; `set_index` and
 * `interior_id` are also called directly.
 */
#include "quor_app/cockpit/reach/reach_setup.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quor_fixtures/container/database_writer.hpp"

namespace quor_app::reach {
namespace {

namespace fx = quor_fixtures::database;
namespace db = quor_formats::database;
using Cell = fx::Cell;

db::Database database(const std::vector<fx::Table>& tables) {
  return db::read(fx::write_schema(tables), fx::write_data(tables)).value();
}

fx::Table vehicles(std::vector<std::vector<Cell>> rows) {
  return {"vehicle", {{"file_string", "string", 32}, {"vehicle_interior_id", "int", 0}}, std::move(rows)};
}

// One interior row of id 7 with the given texts (in the order of `interior_fields`) and small
// flag.
const std::vector<fx::Field> interior_fields{{"id", "int", 0},
                                             {"drive", "string", 16},
                                             {"h_pattern_type", "string", 16},
                                             {"gearstick", "string", 16},
                                             {"gearstick_placement", "string", 16},
                                             {"handbrake_placement", "string", 16},
                                             {"handbrake_type", "string", 16},
                                             {"small_cockpit", "int", 0}};
fx::Table interiors(std::vector<std::vector<Cell>> rows) { return {"vehicle_interior", interior_fields, std::move(rows)}; }
// Cells are matched to `interior_fields` by position, so the order in the returned list must
// follow that list; the id goes first although it is the last parameter. The default id 7 is the
// one `read_one` puts in its vehicle row.
std::vector<Cell> interior(std::string drive, std::string pattern = "", std::string gearstick = "set_01",
                           std::string placement = "set_01", std::string handbrake_placement = "set_01",
                           std::string handbrake_type = "set_01", std::int32_t small = 0, std::int32_t id = 7) {
  return {id, drive, pattern, gearstick, placement, handbrake_placement, handbrake_type, small};
}

// Reads `row` as the interior of the car "lac". The row must keep id 7, or the lookup finds
// nothing and the second expectation fails.
Setup read_one(std::vector<Cell> row) {
  const auto got = Setup::read(database({vehicles({{std::string("lac"), std::int32_t{7}}}), interiors({std::move(row)})}), "lac");
  EXPECT_TRUE(got.has_value()) << got.error();
  EXPECT_TRUE(got.has_value() && got->has_value());
  // After a failed read the caller gets a default `Setup`, so its comparisons still run without
  // dereferencing an empty result.
  return got && *got ? **got : Setup{};
}

TEST(ReachSetup, TheDriveSidesPatternsAndClipSets) {
  struct Case {
    std::vector<Cell> row;
    bool gear_right, handbrake_right;
    std::uint8_t kind;
    std::array<std::uint32_t, 2> shift;
    std::uint32_t gear_reach, handbrake_reach, handbrake_pull;
    bool small = false;
  };
  // The row with every set at "set_05" shows the differing counts: gear stick and hand-brake type
  // stop at 4 and fall back to the first set (22 and 88), while the placements go up to 5 and give
  // 17 + 7 * 4 = 45 and 83 + 6 * 4 = 107. "Right" and "6Speed" show that the texts are compared
  // with case: the first counts as neither side's exception, the second as no gate.
  const std::vector<Case> cases{
      {interior("right"), false, false, 0, {55, 56}, 50, 112, 117},
      {interior("mid_left"), false, true, 0, {55, 56}, 50, 83, 88},
      {interior("mid_right"), true, false, 0, {22, 23}, 17, 112, 117},
      {interior("left", "5speed"), true, true, 2, {22, 23}, 17, 83, 88},
      {interior("Right", "4speed"), true, true, 1, {22, 23}, 17, 83, 88},
      {interior("", "6speed"), true, true, 3, {22, 23}, 17, 83, 88},
      {interior("left", "6Speed"), true, true, 0, {22, 23}, 17, 83, 88},
      // The gear stick's set 2 moves the shift clips on by 7, beyond its count gives set 1.
      {interior("left", "", "set_02"), true, true, 0, {29, 30}, 17, 83, 88},
      {interior("left", "", "set_05", "set_05", "set_05", "set_05"), true, true, 0, {22, 23}, 45, 107, 88},
      {interior("right", "", "set_04", "set_02", "set_02", "set_04"), false, false, 0, {76, 77}, 57, 118, 135},
      {interior("left", "", "set_1", "set_06", "", "set_00"), true, true, 0, {22, 23}, 17, 83, 88},
      {interior("left", "", "set_01", "set_01", "set_01", "set_01", 3), true, true, 0, {22, 23}, 17, 83, 88, true},
  };
  for (const Case& c : cases) {
    // Cells 1 to 3 are the drive, the pattern and the gear stick. Cell 0 holds the integer id and
    // could not be read as a string here.
    SCOPED_TRACE(std::get<std::string>(c.row[1]) + " " + std::get<std::string>(c.row[2]) + " " +
                 std::get<std::string>(c.row[3]));
    // The namespace is needed: inside a test body the plain name `Setup` finds a private member
    // that `testing::Test` declares to catch misspellings of `SetUp`.
    const reach::Setup s = read_one(c.row);
    EXPECT_EQ(s.gear_right, c.gear_right);
    EXPECT_EQ(s.handbrake_right, c.handbrake_right);
    EXPECT_EQ(s.kind, c.kind);
    EXPECT_EQ(s.shift_clips, c.shift);
    EXPECT_EQ(s.gear_reach_clip, c.gear_reach);
    EXPECT_EQ(s.handbrake_reach_clip, c.handbrake_reach);
    EXPECT_EQ(s.handbrake_pull_clip, c.handbrake_pull);
    EXPECT_EQ(s.small, c.small);
  }
}

TEST(ReachSetup, SetIndexTakesOnlyTheSetsOfItsCount) {
  EXPECT_EQ(set_index("set_01", 4), 0u);
  EXPECT_EQ(set_index("set_04", 4), 3u);
  // The same text is the fallback with a count of 4 and index 4 with a count of 5, so each
  // caller's count decides which sets exist.
  EXPECT_EQ(set_index("set_05", 4), 0u);
  EXPECT_EQ(set_index("set_05", 5), 4u);
  EXPECT_EQ(set_index("set_5", 5), 0u);
  // The whole text must match; a trailing space is enough to give the fallback.
  EXPECT_EQ(set_index("set_03 ", 5), 0u);
  EXPECT_EQ(set_index(std::nullopt, 5), 0u);
}

TEST(ReachSetup, TheCarsRowsMustAgreeAndAMissingTableFails) {
  const auto lac = std::string("lac");
  const fx::Table one_interior = interiors({interior("left")});
  struct Case {
    std::string label;
    std::vector<fx::Table> tables;
    std::string error;  // empty: no error
    bool setup = false;
  };
  // An empty `error` with `setup` false means that the read succeeds but finds no set-up. The row
  // "lac2" checks that the stem is compared whole and not as a prefix, and the empty vehicle table
  // that a missing interior table goes unnoticed when no id asks for it. A vehicle table without
  // the id field reads like rows without an id.
  const std::vector<Case> cases{
      {"no vehicle table", {one_interior}, "database table vehicle absent"},
      {"no interior table", {vehicles({{lac, std::int32_t{7}}})}, "database table vehicle_interior absent"},
      {"two rows with 7", {vehicles({{lac, std::int32_t{7}}, {std::string("other"), std::int32_t{8}}, {lac, std::int32_t{7}}}), one_interior}, "", true},
      {"7 and 8", {vehicles({{lac, std::int32_t{7}}, {lac, std::int32_t{8}}}), one_interior},
       "vehicle rows of lac disagree on vehicle_interior_id"},
      {"no matching row", {vehicles({{std::string("lac2"), std::int32_t{7}}}), one_interior}, ""},
      {"an empty vehicle table, no interior table", {vehicles({})}, ""},
      {"no row of that interior id", {vehicles({{lac, std::int32_t{8}}}), one_interior}, ""},
      {"an empty interior table", {vehicles({{lac, std::int32_t{7}}}), interiors({})}, ""},
      {"a vehicle table without the id field",
       {{"vehicle", {{"file_string", "string", 32}}, {{lac}}}, one_interior}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const auto got = reach::Setup::read(database(c.tables), "lac");
    if (!c.error.empty()) {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error(), c.error);
      continue;
    }
    ASSERT_TRUE(got.has_value()) << got.error();
    EXPECT_EQ(got->has_value(), c.setup);
  }
}

// A database file gives every row of a table every field; a row view without the field (as a
// shorter row reads) must still disagree with one that has it.
TEST(ReachSetup, ARowWithTheIdAndOneWithoutDisagree) {
  const db::Database d = database({vehicles({{std::string("lac"), std::int32_t{7}}})});
  const db::Table& table = *d.table("vehicle");
  const db::Row with(table, table.rows[0]);
  // Only the first cell, `file_string`, is kept, so the id field exists in the table but has no
  // cell in this row.
  const db::Row without(table, table.rows[0].first(1));
  ASSERT_EQ(with.int_("vehicle_interior_id"), 7);
  ASSERT_EQ(without.int_("vehicle_interior_id"), std::nullopt);
  // Both orders matter: with `without` first, its missing id has to be remembered as a value and
  // not taken for "no row seen yet".
  for (const auto& rows : {std::vector<db::Row>{with, without}, std::vector<db::Row>{without, with}}) {
    const auto got = interior_id(rows, "lac");
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error(), "vehicle rows of lac disagree on vehicle_interior_id");
  }
  EXPECT_EQ(interior_id(std::vector<db::Row>{with, with}, "lac").value(), 7);
  EXPECT_EQ(interior_id(std::vector<db::Row>{without, without}, "lac").value(), std::nullopt);
  // No rows at all give the same result as rows that agree on having no id.
  EXPECT_EQ(interior_id({}, "lac").value(), std::nullopt);
}

}  // namespace
}  // namespace quor_app::reach
