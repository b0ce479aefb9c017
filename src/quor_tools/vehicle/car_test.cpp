// The car's identity beyond its stem: every label of the table, livery paths, the stem rules at
// their edges and the car's database facts.
#include "quor_tools/vehicle/car.hpp"

#include <gtest/gtest.h>

#include "fmt/format.h"

#include "quor_fixtures/container/database_writer.hpp"
#include "quor_fixtures/core/temp_dir.hpp"

namespace quor_tools::car {
namespace {

namespace db = quor_fixtures::database;

// All stem failures share this one message, whether the length or a character is at fault, so the
// tests below can compare against a single text.
constexpr std::string_view bad_stem = "car must be a cars/<stem> folder name, e.g. lac or bmw";

TEST(CarIdentity, StemsAtTheirEdges) {
  // The shortest and longest lengths, 2 and 8, are both here, along with stems made only of digits
  // and ones that mix digits with letters.
  for (std::string_view good : {"lac", "911", "ab", "a0b1c2d3", "zz9"}) {
    const auto car = Car::make(good);
    ASSERT_TRUE(car) << good;
    EXPECT_EQ(car->stem(), good);
  }
  // The empty and one-letter stems are too short and "abcdefghi" is one too long at nine. The
  // others have a valid length and fail on a character; the last holds a two-byte UTF-8 letter,
  // whose bytes lie outside both accepted ranges.
  for (std::string_view bad : {"", "l", "abcdefghi", "lAc", "la_c", "la-c", "la.c", "la/c", "la c", "lac\n", "l\xc3\xa4"}) {
    EXPECT_EQ(Car::make(bad).error(), bad_stem) << bad;
  }
  // Equal and ordered by stem.
  EXPECT_EQ(*Car::make("lac"), *Car::make("lac"));
  // The default comparison orders the stems as strings, so "bmw" comes before "lac".
  EXPECT_LT(*Car::make("bmw"), *Car::make("lac"));
}

TEST(CarIdentity, Lists) {
  const auto two = Car::list("lac,bmw");
  ASSERT_TRUE(two);
  EXPECT_EQ(*two, (std::vector<Car>{*Car::make("lac"), *Car::make("bmw")}));
  // A doubled, trailing or leading comma leaves an empty piece, and so does the empty text. In the
  // last case the space stays part of " bmw", as pieces are not trimmed.
  for (std::string_view bad : {"lac,,bmw", "lac,", ",lac", "", "lac, bmw"}) {
    EXPECT_EQ(Car::list(bad).error(), bad_stem) << bad;
  }
  // The loop appends c01 to c19 to c00, which makes exactly 20 stems, the largest list accepted.
  std::string twenty = "c00";
  for (int i = 1; i < 20; ++i) twenty += fmt::format(",c{:02}", i);
  EXPECT_EQ(Car::list(twenty)->size(), 20u);
  EXPECT_EQ(Car::list(twenty + ",c20").error(), "car list needs 1..20 stems");
  // The first bad piece's message comes before the count.
  EXPECT_EQ(Car::list(twenty + ",c20,X").error(), bad_stem);
}

TEST(CarIdentity, PathsAndLabels) {
  const auto bmw = *Car::make("bmw");
  EXPECT_EQ(bmw.livery(3), "cars/bmw/livery_03/textures_high/bmw_tex_high_03.pssg");
  // Two digits is a minimum width, so a three-digit number is neither cut nor refused.
  EXPECT_EQ(bmw.livery(100), "cars/bmw/livery_100/textures_high/bmw_tex_high_100.pssg");
  EXPECT_EQ(bmw.livery(0), "cars/bmw/livery_00/textures_high/bmw_tex_high_00.pssg");
  EXPECT_EQ(bmw.file(".ned"), "cars/bmw/bmw.ned");
  EXPECT_EQ(bmw.texture("glass"), "bmw_glass.tga");
  // The brackets show that the formatter adds nothing around the stem.
  EXPECT_EQ(fmt::format("[{}]", bmw), "[bmw]");

  // The expected labels are written out again here, so a changed or dropped entry in the table
  // fails the test.
  const std::pair<std::string_view, std::string_view> labels[] = {
      {"lac", "Lacetti"},         {"dbr", "Aston Martin DBR9"}, {"bmw", "BMW 320si"},     {"lam", "Lamborghini Murcielago"},
      {"sup", "Toyota Supra"},    {"spk", "Spyker C8"},         {"sky", "Nissan Skyline"}, {"esp", "Panoz Esperante"},
      {"nsx", "Honda NSX-R"},     {"911", "Porsche 911 GT3"},   {"350", "Nissan 350Z"},    {"cor", "Toyota Corolla"},
      {"sal", "Saleen S7R"},      {"imp", "Subaru Impreza"},    {"ccg", "Koenigsegg CCGT"}, {"soa", "Toyota Soarer"},
      {"c5r", "Corvette C5-R"},   {"s15", "Nissan Silvia"},     {"c6r", "Corvette C6-R"},  {"rx7", "Mazda RX-7"},
      {"gto", "Pontiac GTO RMR"}, {"mop", "Dodge Charger"},
  };
  for (const auto& [stem, label] : labels) EXPECT_EQ(Car::make(stem)->label(), label) << stem;
  // Only three-byte stems of the table have labels.
  for (std::string_view stem : {"la", "lacc", "gtoo", "xyz"}) EXPECT_EQ(Car::make(stem)->label(), stem);
}

// A temporary game root with a database in it. A test may call install() several times, and each
// call replaces the schema and the data together so that the two stay in step.
struct Database {
  quor_fixtures::TempDir dir;

  void install(const std::vector<db::Table>& tables) {
    const auto schema = db::write_schema(tables);
    const auto data = db::write_data(tables);
    dir.write("database/schema.bin", std::string(schema.begin(), schema.end()));
    dir.write("database/database.bin", std::string(data.begin(), data.end()));
  }
};

// The order matters twice: the cells of vehicle_row() follow it, and a later test takes the first
// four fields to get a table without the id columns.
const std::vector<db::Field> vehicle_fields{{"file_string", "string", 16},
                                            {"ai_vehicle_type_config", "string", 16},
                                            {"ai_vehicle_type_track", "string", 16},
                                            {"ai_vehicle_type_statistics", "string", 16},
                                            {"vehicle_class_id", "int", 0},
                                            {"vehicle_drive_type_id", "int", 0}};

// The config and statistics texts are fixed, so rows for one stem can differ only in track, class
// id and drive id.
std::vector<db::Cell> vehicle_row(std::string stem, std::string track, std::int32_t class_id, std::int32_t drive_id) {
  return {std::move(stem), std::string("touring"), std::move(track), std::string("stats"), class_id, drive_id};
}

// Id 3 appears twice with different texts, which lets a test show that the first row wins.
db::Table classes() {
  return {"vehicle_class",
          {{"id", "int", 0}, {"file_string", "string", 16}},
          {{std::int32_t{2}, std::string("class_a")}, {std::int32_t{3}, std::string("class_b")},
           {std::int32_t{3}, std::string("class_c")}}};
}
// Only id 7 exists, so any other drive id is a failed lookup.
db::Table drives() {
  return {"vehicle_drive_type", {{"id", "int", 0}, {"type", "string", 16}}, {{std::int32_t{7}, std::string("rwd")}}};
}

// Each install sets up one situation: a plain match, equal duplicates, duplicates that differ in a
// text or a class, a dangling id, and stems that almost match.
TEST(CarIdentity, DatabaseFacts) {
  Database d;
  const auto lac = *Car::make("lac");
  d.install({{"vehicle", vehicle_fields, {vehicle_row("bmw", "x", 2, 7), vehicle_row("lac", "gt", 3, 7)}}, classes(),
             drives()});
  // The first class row of the id counts.
  EXPECT_EQ(lac.vehicle(d.dir.path()), (Vehicle{"touring", "gt", "stats", "class_b", "rwd"}));
  // The other row of the same table resolves through its own id: class 2 gives "class_a".
  EXPECT_EQ(Car::make("bmw")->vehicle(d.dir.path())->class_, "class_a");

  // Identical duplicates are accepted; disagreeing ones are not, in any of the five texts.
  d.install({{"vehicle", vehicle_fields, {vehicle_row("lac", "gt", 3, 7), vehicle_row("lac", "gt", 3, 7)}}, classes(),
             drives()});
  EXPECT_TRUE(lac.vehicle(d.dir.path()));
  d.install({{"vehicle", vehicle_fields, {vehicle_row("lac", "gt", 3, 7), vehicle_row("lac", "rally", 3, 7)}},
             classes(), drives()});
  // Only the track differs here, "gt" against "rally", and that is enough.
  EXPECT_EQ(lac.vehicle(d.dir.path()).error(), "vehicle rows of lac disagree");
  d.install({{"vehicle", vehicle_fields, {vehicle_row("lac", "gt", 3, 7), vehicle_row("lac", "gt", 2, 7)}}, classes(),
             drives()});
  // The rows differ only in class id, and the disagreement comes from the texts these lead to,
  // "class_b" for 3 and "class_a" for 2.
  EXPECT_EQ(lac.vehicle(d.dir.path()).error(), "vehicle rows of lac disagree");
  // A later row that names a missing class fails on that, before the comparison.
  d.install({{"vehicle", vehicle_fields, {vehicle_row("lac", "gt", 3, 7), vehicle_row("lac", "gt", 4, 7)}}, classes(),
             drives()});
  EXPECT_EQ(lac.vehicle(d.dir.path()).error(), "vehicle_class row Some(4) absent");

  // The file_string must match byte for byte.
  d.install({{"vehicle", vehicle_fields, {vehicle_row("LAC", "gt", 3, 7), vehicle_row("lac ", "gt", 3, 7)}}, classes(),
             drives()});
  // One stem differs in case and the other has a trailing space, so neither row counts and none is
  // found.
  EXPECT_EQ(lac.vehicle(d.dir.path()).error(), "no database vehicle row for cars/lac");
}

// Covers each way a lookup can fail after the vehicle row has been found, and the case where ids
// are missing on both sides.
TEST(CarIdentity, MissingLookups) {
  Database d;
  const auto lac = *Car::make("lac");
  d.install({{"vehicle", vehicle_fields, {vehicle_row("lac", "gt", 3, 9)}}, classes(), drives()});
  // Class 3 resolves first, so the error names the drive row.
  EXPECT_EQ(lac.vehicle(d.dir.path()).error(), "vehicle_drive_type row Some(9) absent");
  d.install({{"vehicle", vehicle_fields, {vehicle_row("lac", "gt", 3, 7)}}, drives()});
  // The vehicle table is there, so the failure comes from the first lookup table needed.
  EXPECT_EQ(lac.vehicle(d.dir.path()).error(), "database table vehicle_class absent");
  d.install({{"vehicle", vehicle_fields, {vehicle_row("lac", "gt", 3, 7)}}, classes()});
  EXPECT_EQ(lac.vehicle(d.dir.path()).error(), "database table vehicle_drive_type absent");

  // A row without the wanted text does not match.
  const db::Table blank_class{"vehicle_class", {{"id", "int", 0}, {"name", "string", 16}}, {{std::int32_t{3}, std::string("b")}}};
  d.install({{"vehicle", vehicle_fields, {vehicle_row("lac", "gt", 3, 7)}}, blank_class, drives()});
  // The row with id 3 exists but has a "name" column instead of "file_string", and the message is
  // the same as for a missing row.
  EXPECT_EQ(lac.vehicle(d.dir.path()).error(), "vehicle_class row Some(3) absent");

  // A vehicle row without an id matches the first lookup row without one.
  const std::vector<db::Field> no_ids(vehicle_fields.begin(), vehicle_fields.begin() + 4);
  const std::vector<db::Cell> row{std::string("lac"), std::string("t"), std::string("k"), std::string("s")};
  d.install({{"vehicle", no_ids, {row}}, classes(), drives()});
  // Every class row here has an id, so an absent one matches none of them.
  EXPECT_EQ(lac.vehicle(d.dir.path()).error(), "vehicle_class row None absent");
  const db::Table loose_class{"vehicle_class", {{"file_string", "string", 16}}, {{std::string("open")}}};
  const db::Table loose_drive{"vehicle_drive_type", {{"type", "string", 16}}, {{std::string("awd")}}};
  d.install({{"vehicle", no_ids, {row}}, loose_class, loose_drive});
  // With no id column on either side the absent ids compare equal, and the first row of each table
  // supplies the text.
  EXPECT_EQ(lac.vehicle(d.dir.path()), (Vehicle{"t", "k", "s", "open", "awd"}));

  // The database's own failure passes through.
  quor_fixtures::TempDir empty;
  // Only the start of the message is fixed, as the rest comes from the failed read. The schema
  // file is named, although the empty folder lacks both files.
  EXPECT_TRUE(lac.vehicle(empty.path()).error().starts_with("database/schema.bin: ")) << lac.vehicle(empty.path()).error();
}

}  // namespace
}  // namespace quor_tools::car
