/*
 * Checks the loader against files written into temporary directories. Most tests write a complete
 * sample installation, load it, then replace single files and load again, so that one rule shows
 * at a time. A load reads the disk as the last write left it, which makes the order of writes and
 * loads part of the test. The last two tests leave the loader: one writes small databases for the
 * car's vehicle lookup, the other feeds text to the characteristics reader.
 */
#include "quor_tools/ai/ai_driver/ai_data.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "quor_fixtures/container/database_writer.hpp"
#include "quor_fixtures/core/temp_dir.hpp"
#include "quor_fixtures/install/sample_install.hpp"
#include "quor_fixtures/track/ai_config_writer.hpp"
#include "quor_fixtures/track/ai_track_writer.hpp"
#include "quor_tools/ai/ai_driver/parameters.hpp"

namespace quor_tools::ai_driver {
namespace {

namespace writer = quor_fixtures::ai;
using Tree = quor_fixtures::binxml::Element;

// This must stay the folder of the default route, relative to the game root: the tests replace
// files here and expect both load_route and load_named to read them.
const std::filesystem::path route_folder = "tracks/europe/donington/route_0";

void write(const quor_fixtures::TempDir& dir, const std::filesystem::path& relative, const Tree& tree) {
  const auto bytes = quor_fixtures::binxml::write(tree);
  // The string is built from a pair of iterators, so zero bytes in the binary XML do not cut it
  // short.
  dir.write(relative, std::string(bytes.begin(), bytes.end()));
}

// The sample installation, whose car type, class and statistics the names below give.
struct Install {
  quor_fixtures::TempDir dir;
  // A fatal assertion returns from its function and cannot stand in a constructor, so a failed
  // write is reported here and the test goes on.
  Install() { EXPECT_TRUE(quor_fixtures::sample_install::write(dir.path())); }

  std::expected<AiData, std::string> load(std::optional<std::string_view> behaviour = std::nullopt) const {
    // Nothing is cached between calls, so a test can rewrite a file and call this again to see the
    // effect. The names go in by position, in the order of AiData::Names.
    return AiData::load_named(dir.path(), route_folder,
                              {"default", writer::sample_vehicle_type, writer::sample_class,
                               writer::sample_statistics_name, behaviour});
  }
};

// A "racing_line" waypoint of one kind.
Tree kind_line(const std::string& kind, float length) {
  return {"waypoint", {{"type", "racing_line"}, {"length", std::to_string(length)}}, std::nullopt,
          {{"racing_line", {{"type", kind}}, std::nullopt, {}}}};
}

// The sample's AI track with lines of `kind` at the given gates.
Tree track_with(const std::string& kind, const std::vector<std::pair<std::size_t, float>>& lines) {
  Tree root = writer::document({writer::oval(32, 300.0f, 180.0f, 4)});
  for (const auto& [gate, length] : lines) {
    // The chain of child indices rests on the shape of the tree that writer::document builds and
    // has to change along with it. The new waypoint is appended, so those already at the gate
    // stay.
    root.children[0].children[0].children[gate].children[0].children.push_back(kind_line(kind, length));
  }
  return root;
}

// Runs the whole path from route and car to finished parameters, so the names come from the
// sample's database rather than from the test.
TEST(AiData, TheSampleCarsSetAndItsParameters) {
  Install install;
  const auto route = route::Route::default_route();
  const auto car = car::Car::default_car();
  const auto data = AiData::load_route(install.dir.path(), route, car, std::nullopt);
  ASSERT_TRUE(data) << data.error();
  EXPECT_EQ(data->line.slots(), 32u);
  ASSERT_EQ(data->brake_lines.size(), 4u);
  // The class has its own data for brake lines 0 and 2 only; 1 and 3 keep the track's.
  EXPECT_EQ(data->brake_lines[0].second.max_speed, 44.0f);
  EXPECT_EQ(data->brake_lines[1].second.max_speed, 40.0f);
  EXPECT_EQ(data->brake_lines[2].second.max_speed, 44.0f);
  EXPECT_EQ(data->brake_lines[3].second.max_speed, 40.0f);
  // The arc has to be looked up through the gate's slot. Of the oval's 4 brake lines on 32 gates,
  // number 0 sits at gate 7 and number 2 at gate 23.
  EXPECT_EQ(data->brake_lines[0].first, data->line.distances()[data->line.slot_of_gate()[7]]);
  EXPECT_EQ(data->brake_lines[2].first, data->line.distances()[data->line.slot_of_gate()[23]]);
  EXPECT_EQ(data->brake_grip.size(), 3u);
  EXPECT_EQ(data->cruise_grip.size(), 3u);
  EXPECT_EQ(data->driver.size(), writer::sample_driver_values().size());
  EXPECT_EQ(data->driver.at("raGenerateRandomOffsets"), 1.0f);
  EXPECT_EQ(data->vehicle.at("racingGripMultiplier"), 1.05f);  // the car type's own
  EXPECT_EQ(data->vehicle.at("crashFrontGrip"), 0.8f);         // the default's
  EXPECT_EQ(data->mappings.size(), writer::sample_mappings().size());
  EXPECT_TRUE(data->switch_("behaviour_race_start"));
  EXPECT_FALSE(data->switch_("behaviour_drift"));
  EXPECT_FALSE(data->drift);
  EXPECT_FALSE(data->start);  // the oval has no start line

  const auto parameters = Parameters::make(*data, 0.606f, characteristics_of(nullptr));
  ASSERT_TRUE(parameters) << parameters.error();
  EXPECT_EQ(parameters->laDistMin, 8.0f);
  EXPECT_EQ(parameters->racingGripMultiplier, 1.05f);
  EXPECT_TRUE(parameters->raGenerateRandomOffsets);
  // The mapping runs from 2 to 3, with 0.606 as the fraction of the way: 2 + 0.606 * 1 = 2.606.
  // The product is rounded, hence the tolerant comparison here and exact ones for the values
  // passed straight through.
  EXPECT_FLOAT_EQ(parameters->steering_speed, 2.0f + 0.606f * (3.0f - 2.0f));
  EXPECT_FALSE(parameters->drift);

  // The reverse subroute reads the track "reverse": the sample's keeps the same line; a route
  // without one has no AI for that subroute.
  const auto reverse = AiData::load_route(install.dir.path(), *route.with_subroute(1), car, std::nullopt);
  ASSERT_TRUE(reverse) << reverse.error();
  EXPECT_EQ(reverse->line.slots(), 32u);
  // The new file holds just the one track, so the earlier "reverse" load had to come before this
  // write.
  write(install.dir, route_folder / "ai_track.xml", writer::document({writer::oval(32, 300.0f, 180.0f, 4)}));
  EXPECT_EQ(AiData::load_route(install.dir.path(), *route.with_subroute(1), car, std::nullopt).error(),
            "at 0x0: AI track absent");
}

TEST(AiData, BehaviourOverlaysAndLineVariants) {
  Install install;
  const auto plain = install.load();
  ASSERT_TRUE(plain) << plain.error();
  // "default" given as a behaviour has to match giving none: its driver section is not laid on
  // again, and repeating its switches changes nothing.
  const auto named_default = install.load("default");
  ASSERT_TRUE(named_default);
  EXPECT_EQ(named_default->driver, plain->driver);
  EXPECT_EQ(named_default->behaviour, plain->behaviour);
  EXPECT_EQ(named_default->mappings, plain->mappings);

  // A drift behaviour: its own section over the driver values, its switches over the default's,
  // its own mapping set over the default one.
  std::vector<writer::Value> drift_values{{"laDistMin", "12"}, {"driftBonus", "3"}};
  // The default turns the drift switch off under "behaviour" and the drift section turns it on
  // under "behaviourTest". The check below therefore passes only if the named behaviour's switches
  // are applied after the default's.
  write(install.dir, "ai/ai_driver_config.xml",
        writer::driver_config({writer::section("default", writer::sample_driver_values(),
                                               {writer::section("behaviour", {{"behaviour_drift", "false", "bool"},
                                                                              {"test_drift", "1", "int"}})}),
                               writer::section("drift", drift_values,
                                               {writer::section("behaviourTest", {{"behaviour_drift", "0.5"}})})}));
  write(install.dir, "ai/ai_driver_parameter_mappings.xml",
        writer::parameter_mappings({writer::mapping_set("default", writer::sample_mappings()),
                                    writer::mapping_set("drift", {{"steering_speed", "skill", 6.0f, {}, {}}})}));
  const auto drift = install.load("drift");
  ASSERT_TRUE(drift) << drift.error();
  EXPECT_EQ(drift->driver.at("laDistMin"), 12.0f);
  EXPECT_EQ(drift->driver.at("driftBonus"), 3.0f);
  // This name is missing from the drift section, which shows that an overlay replaces single
  // values and not the whole map.
  EXPECT_EQ(drift->driver.at("laDistMax"), 40.0f);
  EXPECT_TRUE(drift->switch_("behaviour_drift"));  // 0.5 is on
  EXPECT_TRUE(drift->switch_("test_drift"));
  EXPECT_FALSE(drift->switch_("behaviour_missing"));
  EXPECT_EQ(drift->mappings.at("steering_speed").value, 6.0f);
  // A drift line whenever the drift behaviour is on, even where it equals the optimal line.
  ASSERT_TRUE(drift->drift);
  EXPECT_TRUE(std::ranges::equal(drift->drift->line.distances(), drift->line.distances()));
  EXPECT_EQ(drift->drift->driver, drift->driver);
  EXPECT_FALSE(drift->start);
  // An unknown behaviour has no sections: the base values stand.
  const auto unknown = install.load("touge");
  ASSERT_TRUE(unknown) << unknown.error();
  EXPECT_EQ(unknown->driver, plain->driver);

  // A start line off the optimal one at gate 3 gives the start variant, which carries the drift
  // variant too; a copy is whole.
  write(install.dir, route_folder / "ai_track.xml", track_with("start", {{3, 2.5f}}));
  const auto started = install.load("drift");
  ASSERT_TRUE(started) << started.error();
  ASSERT_TRUE(started->start);
  const std::size_t slot = started->line.slot_of_gate()[3];
  EXPECT_NE(started->start->line.points()[slot], started->line.points()[slot]);
  ASSERT_TRUE(started->start->drift);
  const AiData copy = *started;
  ASSERT_TRUE(copy.start && copy.start->drift);
  // Different addresses show that the variant was copied and not shared; the equal points below
  // show that its content came along.
  EXPECT_NE(copy.start.get(), started->start.get());
  EXPECT_EQ(copy.start->line.points()[slot], started->start->line.points()[slot]);

  // A start line equal to the optimal one at every gate leaves `start` empty.
  write(install.dir, route_folder / "ai_track.xml", track_with("start", {{3, 0.0f}}));
  // A waypoint of the kind "start" exists this time, but at 0.0 it matches the optimal line. The
  // line's position decides, not the presence of the waypoint.
  EXPECT_FALSE(install.load()->start);
}

TEST(AiData, BrakeLinesOfTheFirstClassWhenTheTracksCannotBeDriven) {
  Install install;
  writer::Track track = writer::oval(32, 300.0f, 180.0f, 4);
  track.brake_lines[1].second.max_speed = 0.0f;
  write(install.dir, route_folder / "ai_track.xml", writer::document({track}));
  writer::Brake own;
  own.max_speed = 33.0f;
  // class_x has to be the class listed first, and it has data for position 1 alone. The 33
  // therefore lands there, while position 0 keeps the track's 40.
  write(install.dir, route_folder / "ai_vehicle_track.xml",
        writer::vehicle_document({{"default", {{"class_x", {{1, own}}}, {"class_y", {}}}}}));
  const auto data = install.load();  // class_b has no lines of its own
  ASSERT_TRUE(data) << data.error();
  EXPECT_EQ(data->brake_lines[0].second.max_speed, 40.0f);
  EXPECT_EQ(data->brake_lines[1].second.max_speed, 33.0f);

  // Without a class in the file the track's lines stand, unusable one included.
  write(install.dir, route_folder / "ai_vehicle_track.xml", writer::vehicle_document({}));
  EXPECT_EQ(install.load()->brake_lines[1].second.max_speed, 0.0f);
}

TEST(AiData, RequiredFilesAndSectionsFail) {
  Install install;
  std::filesystem::remove(install.dir.path() / "ai/ai_vehicle_config.xml");
  const auto missing = install.load();
  ASSERT_FALSE(missing);
  // Only the prefix is compared, because the text after it comes from the system and differs
  // between platforms.
  EXPECT_TRUE(missing.error().starts_with("ai/ai_vehicle_config.xml: ")) << missing.error();

  Install other;
  // The file parses, but its "default" section is absent. That section is required, and the error
  // comes from the section lookup, so it names no file.
  write(other.dir, "ai/ai_driver_config.xml", writer::driver_config({writer::section("drift", {})}));
  EXPECT_EQ(other.load().error(), "at 0x0: expected one AI child element");
  // The driver file is still bad at this point. The statistics file is read before it, so its
  // error is the one reported now.
  other.dir.write("ai/ai_vehicle_statistics.xml", "not binary xml");
  EXPECT_TRUE(other.load().error().starts_with("ai/ai_vehicle_statistics.xml: at 0x")) << other.load().error();
}

TEST(AiData, CarVehicleRows) {
  namespace db = quor_fixtures::database;
  quor_fixtures::TempDir dir;
  const auto car = car::Car::default_car();
  // Schema and data are written from the same tables so that they fit each other. Both are
  // replaced on each call, so no case sees rows of the one before.
  const auto install = [&](std::vector<db::Table> tables) {
    dir.write("database/schema.bin", [&] {
      const auto b = db::write_schema(tables);
      return std::string(b.begin(), b.end());
    }());
    dir.write("database/database.bin", [&] {
      const auto b = db::write_data(tables);
      return std::string(b.begin(), b.end());
    }());
  };
  const std::vector<db::Field> fields{{"file_string", "string", 16},
                                      {"ai_vehicle_type_config", "string", 16},
                                      {"ai_vehicle_type_track", "string", 16},
                                      {"ai_vehicle_type_statistics", "string", 16}};
  const auto row = [](std::string stem, std::string track) {
    return std::vector<db::Cell>{stem, std::string("touring"), track, std::string("lac")};
  };
  // The vehicle rows name no class or drive type: the lookup tables' rows without an id match.
  const db::Table classes{"vehicle_class", {{"file_string", "string", 16}}, {{std::string("b")}}};
  const db::Table drives{"vehicle_drive_type", {{"type", "string", 16}}, {{std::string("rwd")}}};
  // The row of the other car is passed over, and two equal rows for this one count as a single
  // answer. Rows that differ, as in the next case, are refused.
  install({{"vehicle", fields, {row("bmw", "a"), row("lac", "class_b"), row("lac", "class_b")}}, classes, drives});
  EXPECT_EQ(car.vehicle(dir.path()), (car::Vehicle{"touring", "class_b", "lac", "b", "rwd"}));
  install({{"vehicle", fields, {row("lac", "class_b"), row("lac", "class_c")}}, classes, drives});
  EXPECT_EQ(car.vehicle(dir.path()).error(), "vehicle rows of lac disagree");
  install({{"vehicle", fields, {row("bmw", "a")}}});
  EXPECT_EQ(car.vehicle(dir.path()).error(), "no database vehicle row for cars/lac");
  // Leaving out fields[2] drops one column from the schema, and the error has to name that column.
  install({{"vehicle", {fields[0], fields[1], fields[3]}, {{std::string("lac"), std::string("t"), std::string("s")}}}});
  EXPECT_EQ(car.vehicle(dir.path()).error(), "vehicle ai_vehicle_type_track absent");
  install({{"track", {{"id", "int", 0}}, {}}});
  EXPECT_EQ(car.vehicle(dir.path()).error(), "database table vehicle absent");
}

TEST(AiCharacteristics, ReadsTheTableAndRefusesBadOnes) {
  // One text covers several rules: a CR LF ending, an empty line, a line of blanks and a tab, a
  // number with an exponent, and the allowed bounds 0 and 1.
  const auto table = read_characteristics("driver\tpace\tmistakes\r\n\nanna\t0.4\t1\n  \t \nbert\t1\t0e0\n");
  ASSERT_TRUE(table) << table.error();
  EXPECT_EQ(*table, (Characteristics{{{"pace", 0.4f}, {"mistakes", 1.0f}}, {{"pace", 1.0f}, {"mistakes", 0.0f}}}));

  // "nan" gets past the number parser and is stopped by the range check, whereas " 0.4" and an
  // empty cell already fail in the parser. In the first text the row of anna is good, so the
  // refusal comes from the 1.2 further down.
  const std::pair<std::string_view, std::string_view> refusals[] = {
      {"driver\tpace\nanna\t0.4\n\nbert\t1.2\n", "characteristic value outside 0..1"},
      {"driver\tpace\n", "characteristic table has no drivers"},
      {"driver\tpace\nanna\t 0.4\n", "invalid float literal"},
      {"driver\tpace\nanna\t\n", "cannot parse float from empty string"},
      {"driver\tpace\nanna\tnan\n", "characteristic value outside 0..1"},
      {"driver\tpace\nanna\t0.4\t1\n", "characteristic row width differs from header"},
      {"name\tpace\nanna\t0.4\n", "invalid characteristic table header"},
      {"driver\n", "invalid characteristic table header"},
      {" \r\n\n", "empty characteristic table"},
      {"", "empty characteristic table"},
  };
  for (const auto& [text, message] : refusals) EXPECT_EQ(read_characteristics(text).error(), message) << text;
}

}  // namespace
}  // namespace quor_tools::ai_driver
