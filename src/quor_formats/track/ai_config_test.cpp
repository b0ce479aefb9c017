/*
 * Checks the grip table, config section and mapping readers, and the interpolation of a mapping.
 * Most documents are built as trees by the fixture writer, parsed, and handed to the reader under
 * test. Refusals are compared as whole errors, offset and message together, with nth finding the
 * expected element in the parsed document. Its counts start at 0 and run over the whole document,
 * so they depend on the order in which the writer puts the elements.
 */
#include "quor_formats/track/ai_config.hpp"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "quor_fixtures/track/ai_config_writer.hpp"
#include "quor_formats/testing/ai_documents.hpp"
#include "quor_formats/testing/print.hpp"

namespace quor_formats::ai {
namespace {

namespace writer = quor_fixtures::ai;
using namespace quor_formats::test;

// The fallback value 9 lies outside the corner values 1 to 7 used below, so a result of 9 can only
// come from the fallback.
Mapping corners(std::vector<Limit> limits) { return Mapping{"skill", std::move(limits), 9.0f}; }

TEST(AiMapping, InterpolatesOverTheFourCornersOrGivesItsValue) {
  const Mapping m = corners({{0, 0, 1}, {0, 1, 3}, {1, 0, 5}, {1, 1, 7}});
  // Low is halfway from 1 to 3, which is 2, and high is halfway from 5 to 7, which is 6; their
  // middle is 4.
  EXPECT_EQ(m.evaluate(0.5f, 0.5f), 4.0f);
  EXPECT_EQ(m.evaluate(2.0f, -1.0f), 5.0f);  // clamped to (1, 0)
  EXPECT_EQ(m.evaluate(0.0f, 1.0f), 3.0f);
  EXPECT_EQ(m.evaluate(0.25f, 0.0f), 2.0f);

  // Without (1, 1) the value stands everywhere; a limit at (0.5, 0.5) is read but never used.
  const Mapping missing = corners({{0, 0, 1}, {0, 1, 3}, {1, 0, 5}, {0.5f, 0.5f, 100}});
  // The points include corners that do exist and one outside the square: a single missing corner
  // switches off interpolation for all of them.
  for (const auto& [d, c] : std::vector<std::pair<float, float>>{{0, 0}, {0.5f, 0.5f}, {1, 1}, {3, -2}}) {
    EXPECT_EQ(missing.evaluate(d, c), 9.0f) << d << " " << c;
  }
  // The first limit at a corner counts.
  const Mapping twice = corners({{0, 0, 1}, {0, 0, 50}, {0, 1, 1}, {1, 0, 1}, {1, 1, 1}});
  EXPECT_EQ(twice.evaluate(0.0f, 0.0f), 1.0f);
}

writer::GripTable table(float grip, std::vector<std::pair<float, float>> points) { return {grip, std::move(points)}; }

// "other" comes first and fills three lists with one table of one pair each. Counts of lists,
// tables and pairs in "lac" therefore start at 3, beginning with its brake list, the part the
// tests vary.
Tree statistics_tree(std::vector<writer::GripTable> brake) {
  const std::vector<writer::GripTable> other{table(1.0f, {{10.0f, 5.0f}})};
  return writer::vehicle_statistics({{"other", other, other, other}, {"lac", std::move(brake), other, other}});
}

// Speeds must increase within one table only, so 10 may appear in two tables. Grips must increase
// from table to table.
TEST(AiStatistics, ReadsTheCarTypesTablesAndRefusesOnesThatDoNotIncrease) {
  const Parsed p = parse(statistics_tree(
      {table(0.8f, {{10.0f, 12.0f}, {20.0f, 30.0f}}), table(0.9f, {{10.0f, 11.0f}}), table(1.0f, {{15.0f, 9.0f}})}));
  const auto read = statistics(p.document, "lac");
  ASSERT_TRUE(read) << read.error().text();
  ASSERT_EQ(read->brake.size(), 3u);
  EXPECT_EQ(read->brake[0], (GripTable{0.8f, {{10.0f, 12.0f}, {20.0f, 30.0f}}}));
  EXPECT_EQ(read->cruise, (std::vector<GripTable>{{1.0f, {{10.0f, 5.0f}}}}));
  EXPECT_EQ(read->accelerate.size(), 1u);
  EXPECT_EQ(statistics(p.document, "bmw").error(), (Error{0, "AI vehicle statistics absent for car"}));

  const Parsed speeds = parse(statistics_tree({table(1.0f, {{10.0f, 1.0f}, {20.0f, 2.0f}, {20.0f, 3.0f}})}));
  // The pairs of "other" take 0 to 2, so 3 + 2 is the third brake pair of "lac", the one that
  // repeats speed 20.
  EXPECT_EQ(statistics(speeds.document, "lac").error(),
            (Error{nth(speeds.document, "speed_distance", 3 + 2), "AI speed table must increase"}));
  const Parsed empty = parse(statistics_tree({table(1.0f, {})}));
  // A table without pairs is reported at the table: number 3, the first after those of "other".
  EXPECT_EQ(statistics(empty.document, "lac").error(),
            (Error{nth(empty.document, "grip_performance", 3), "AI speed table must increase"}));
  const Parsed grips = parse(statistics_tree({table(0.9f, {{1.0f, 1.0f}}), table(0.9f, {{1.0f, 1.0f}})}));
  // Equal grips are refused at the second of the two tables, number 4.
  EXPECT_EQ(statistics(grips.document, "lac").error(),
            (Error{nth(grips.document, "grip_performance", 4), "AI grip tables must increase"}));
  const Parsed none = parse(statistics_tree({}));
  // With no table to name, the failure points at the empty list.
  EXPECT_EQ(statistics(none.document, "lac").error(),
            (Error{nth(none.document, "grip_performances", 3), "AI grip tables must increase"}));

  Tree root = statistics_tree({table(1.0f, {{1.0f, 1.0f}})});
  root.name = "ai_data";
  EXPECT_EQ(statistics(parse(root).document, "lac").error(), (Error{0, "unsupported AI vehicle statistics"}));
  // A document without elements fails before any name is compared.
  EXPECT_EQ(statistics(binxml::Document{}, "lac").error(), (Error{0, "AI element absent"}));
}

// Covers the three value kinds, the precedence between them, and the failures along a path.
TEST(AiConfig, SectionsByPathWithFloatIntAndBoolValues) {
  // "a" appears twice, and its later text ends in "f", so one expected value covers both
  // replacement and suffix removal.
  const Tree root = writer::vehicle_config({
      {"default",
       {{"a", "1.5"}, {"b", "2", "int"}, {"c", "true", "bool"}, {"d", "false", "bool"}, {"a", "2.5f"}, {"e", "7", "int"}}},
      {"touring", {{"b", "0.25"}}},
  });
  Parsed p = parse(root);
  // The first step has no key and needs a single child of that name; the second picks a child by
  // its "name" attribute.
  const std::array<ConfigStep, 2> path{{{"vehicle_types", std::nullopt}, {"vehicle_type", "default"}}};
  const auto section = config(p.document, "ai_vehicle_config", path);
  ASSERT_TRUE(section) << section.error().text();
  EXPECT_EQ(*section, (ConfigSection{{"a", 2.5f}, {"b", 2.0f}, {"c", 1.0f}, {"d", 0.0f}, {"e", 7.0f}}));

  // A child with both an int and a float takes the float; one with neither is passed over.
  Tree both = root;
  auto& values = both.children[0].children[0].children;
  // values[1] is "b", which already holds the int 2, so reading 1.5 shows that the float wins.
  values[1].attributes.emplace_back("float", "1.5");
  values.push_back({"note", {{"text", "x"}}, std::nullopt, {}});
  p = parse(both);
  EXPECT_EQ(config(p.document, "ai_vehicle_config", path)->at("b"), 1.5f);
  EXPECT_FALSE(config(p.document, "ai_vehicle_config", path)->contains("note"));

  Tree capital = root;
  // Bool text is compared by exact case, so "True" fails at the child that carries it.
  capital.children[0].children[0].children[2].attributes[0].second = "True";
  p = parse(capital);
  EXPECT_EQ(config(p.document, "ai_vehicle_config", path).error(),
            (Error{nth(p.document, "c"), "invalid AI config bool"}));

  p = parse(root);
  const std::array<ConfigStep, 2> missing{{{"vehicle_types", std::nullopt}, {"vehicle_type", "sports"}}};
  // The failure names the last element reached, not the root: the first step succeeded and the
  // keyed one found nothing.
  EXPECT_EQ(config(p.document, "ai_vehicle_config", missing).error(),
            (Error{nth(p.document, "vehicle_types"), "AI config section absent"}));
  const std::array<ConfigStep, 1> absent{{{"types", std::nullopt}}};
  EXPECT_EQ(config(p.document, "ai_vehicle_config", absent).error(), (Error{0, "expected one AI child element"}));
  EXPECT_EQ(config(p.document, "ai_driver_config", path).error(), (Error{0, "unexpected AI config root"}));
}

// "default" is written first, so the rows below reach its mappings through children[0]. "drift"
// stays empty on purpose.
Tree mappings_tree(std::vector<writer::Mapping> mappings) {
  return writer::parameter_mappings({writer::mapping_set("default", mappings), writer::mapping_set("drift", {})});
}

TEST(AiMappings, ReadsASetAndRefusesBadMappings) {
  const writer::Mapping steering{"steering_speed", "skill", 2.0f, {{0, 0, 1}, {0, 1, 3}, {1, 0, 5}, {1, 1, 7}}, {}};
  // The second mapping has no limits, which is allowed: it reads with an empty list and evaluates
  // to its own value.
  const Parsed p = parse(mappings_tree({steering, {"brake_on_speed", "pace", 4.0f, {}, {}}}));
  const auto read = mappings(p.document, "default");
  ASSERT_TRUE(read) << read.error().text();
  ASSERT_EQ(read->size(), 2u);
  EXPECT_EQ(read->at("steering_speed").characteristic, "skill");
  EXPECT_EQ(read->at("steering_speed").evaluate(0.5f, 0.5f), 4.0f);
  EXPECT_EQ(read->at("brake_on_speed"), (Mapping{"pace", {}, 4.0f}));
  // A set that exists but is empty is a result; a set that does not exist is an error.
  EXPECT_TRUE(mappings(p.document, "drift")->empty());
  EXPECT_EQ(mappings(p.document, "touge").error(), (Error{0, "expected one AI child element"}));

  struct Row {
    std::string what;
    // Gets both the writer's mapping and the tree already built from it, since some faults are
    // easier to make before writing and others after.
    std::function<void(writer::Mapping&, Tree&)> spoil;
    std::string_view message;
    bool at_mapping = false;
  };
  const std::vector<Row> rows{
      {"count", [](writer::Mapping& m, Tree&) { m.declared = 3; }, "AI mapping limit count mismatch", true},
      {"duplicate", [](writer::Mapping&, Tree& t) { t.children[0].children.push_back(t.children[0].children[0]); },
       "duplicate AI mapping", true},
      {"empty text", [](writer::Mapping&, Tree& t) { t.children[0].children[0].children[1].text = ""; },
       "invalid AI float"},
      {"no text", [](writer::Mapping&, Tree& t) { t.children[0].children[0].children[1].text.reset(); },
       "invalid AI float"},
      {"no difficulty", [](writer::Mapping&, Tree& t) { erase(t.children[0].children[0].children[0], "difficulty"); },
       "required AI attribute absent"},
      {"no variable", [](writer::Mapping&, Tree& t) { erase(t.children[0].children[0], "ai_variable"); },
       "required AI attribute absent"},
      {"value", [](writer::Mapping&, Tree& t) { set(t.children[0].children[0], "value", "nan"); }, "invalid AI float"},
      {"root", [](writer::Mapping&, Tree& t) { t.name = "mappings"; }, "unsupported AI parameter mappings"},
  };
  for (const Row& row : rows) {
    writer::Mapping m = steering;
    Tree t = mappings_tree({m});
    row.spoil(m, t);
    // The tree was built before spoil ran, so a changed count shows up only after a rebuild. The
    // rebuild discards edits to the tree, so a row should change one or the other.
    if (m.declared) t = mappings_tree({m});
    const Parsed spoilt = parse(t);
    // A duplicate is reported at the second mapping, number 1; a wrong count at the first, number
    // 0. The other rows expect offset 0.
    const std::uint64_t offset = row.at_mapping ? nth(spoilt.document, "mapping", row.what == "duplicate" ? 1 : 0) : 0;
    EXPECT_EQ(mappings(spoilt.document, "default").error(), (Error{offset, row.message})) << row.what;
  }
}

}  // namespace
}  // namespace quor_formats::ai
