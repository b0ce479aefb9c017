/*
 * Checks the two pacing readers end to end: fixture structs are written to an element tree, parsed
 * into a document and read back. The accepting tests compare values, including those left at their
 * defaults. The refusal tests spoil one detail of a good fixture and expect an exact message and
 * element offset. The expected numbers rest on the order of events, triggers and list entries in
 * the fixtures, so reordering those changes the results.
 */
#include "quor_formats/track/ai_choreographer.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "quor_fixtures/track/ai_config_writer.hpp"
#include "quor_formats/testing/ai_documents.hpp"
#include "quor_formats/testing/print.hpp"

namespace quor_formats::ai {
namespace {

namespace writer = quor_fixtures::ai;
using namespace quor_formats::test;

// A circuit set whose first trigger names an event given after it, and a default set.
std::vector<writer::ChoreographerSet> sets() {
  // The texts vary on purpose across accepted spellings: flags as "1", "true" and "false", floats
  // with and without a trailing f, and an index with spaces around it.
  writer::ChoreographerSet circuit;
  circuit.disciplines = {"circuit", "le_mans"};
  circuit.manager = writer::Attributes{{"enable", "1"}, {"lapping_yield_distance", "80.5f"}, {"fast_higher_classes", "false"}};
  circuit.conveyer_belt = writer::Attributes{{"min_grid_size", "8"}, {"max_forwards_place", "3"}, {"forwards_multiple", "1.2"}};
  // Two triggers share priority 5 with a smaller one between them, so both the sorting and the
  // order among equals show in the result.
  circuit.triggers = {
      {"a", {{"priority", "5"}, {"chance", "0.25"}}, {"engine"}, {{{"index", "-1"}}, {{"index", " 2 "}, {"chance", "0.5"}}}},
      {"b", {{"priority", "1"}, {"max_events", "4"}, {"select_closest", "true"}}, {"late", "tyre"}, {}},
      {"c", {{"priority", "5"}, {"use_time_limit", "1"}}, {"late"}, {}},
  };
  // The three events cover the three variant types. "confetti" is not a listed message type, and
  // "engine" has no common element, so its shared settings stay at their defaults.
  circuit.events = {
      {"late", "mistake", writer::Attributes{{"min_speed", "12"}, {"tyre_smoke", "true"}, {"message_type", "brake_lock"}},
       writer::Attributes{{"name", "brake_late"}, {"timeout", "4"}}},
      {"tyre", "blow_tyre", writer::Attributes{{"message_type", "confetti"}}, std::nullopt},
      {"engine", "blow_engine", std::nullopt, writer::Attributes{{"engine_damage", "0.75"}, {"radiator_damage", "0.5"}}},
  };
  // This set has no manager, belt or triggers and its mistake has no timeout, which makes it the
  // probe for defaults.
  writer::ChoreographerSet fallback;
  fallback.disciplines = {"default"};
  fallback.events = {{"spin", "mistake", std::nullopt, writer::Attributes{{"name", "powerout_spin"}}}};
  return {circuit, fallback};
}

TEST(AiChoreographer, ReadsTheDisciplinesSet) {
  const Parsed p = parse(writer::choreographer(sets()));
  // The name is the second one listed by the first set, so the lookup has to go beyond a set's
  // first discipline.
  const auto read = choreographer(p.document, "le_mans");
  ASSERT_TRUE(read) << read.error().text();
  ASSERT_EQ(read->events.size(), 3u);
  EXPECT_EQ(read->events[0].name, "late");
  // "brake_late" is at position 2 of the mistakes, and the timeout of 4 replaces the default 60.
  EXPECT_EQ(read->events[0].kind, (decltype(Event::kind){Mistake{2, 4.0f}}));
  EXPECT_EQ(read->events[0].min_speed, 12.0f);
  EXPECT_TRUE(read->events[0].tyre_smoke);
  // "brake_lock" is at position 6 of the message types, and numbering starts at 1.
  EXPECT_EQ(read->events[0].message_type, 7);
  EXPECT_EQ(read->events[0].state_time_limit, 30.0f);
  // A message type outside the list is none.
  EXPECT_EQ(read->events[1].kind, (decltype(Event::kind){BlowTyre{}}));
  EXPECT_EQ(read->events[1].message_type, 0);
  // Members are in declaration order, radiator before engine, although the fixture gives the
  // engine damage first.
  EXPECT_EQ(read->events[2].kind, (decltype(Event::kind){BlowEngine{0.5f, 0.75f}}));

  // Priorities 5, 1, 5 come out b, a, c; "a" names an event that is defined after it.
  ASSERT_EQ(read->triggers.size(), 3u);
  EXPECT_EQ(read->triggers[0].name, "b");
  EXPECT_EQ(read->triggers[1].name, "a");
  EXPECT_EQ(read->triggers[2].name, "c");
  // "engine" is the third event, hence position 2. Sorting the triggers does not touch it.
  EXPECT_EQ(read->triggers[1].events, (std::vector<std::size_t>{2}));
  // The first position gives no chance and gets 1, and the second reads " 2 " as 2.
  EXPECT_EQ(read->triggers[1].positions, (std::vector<TriggerPosition>{{-1, 1.0f}, {2, 0.5f}}));
  EXPECT_EQ(read->triggers[1].chance, 0.25f);
  EXPECT_EQ(read->triggers[0].events, (std::vector<std::size_t>{0, 1}));
  EXPECT_EQ(read->triggers[0].max_events, 4u);
  EXPECT_TRUE(read->triggers[0].select_closest);
  EXPECT_TRUE(read->triggers[2].use_time_limit);
  // Defaults of what the file leaves out.
  const Trigger& c = read->triggers[2];
  EXPECT_EQ(c.min_distance_ahead, 1.0f);
  EXPECT_EQ(c.max_distance_ahead, 100.0f);
  EXPECT_EQ(c.max_events, 1u);
  EXPECT_EQ(c.chance, 1.0f);
  EXPECT_FALSE(c.select_closest);

  EXPECT_TRUE(read->manager.enable);
  EXPECT_EQ(read->manager.lapping_yield_distance, 80.5f);
  EXPECT_FALSE(read->manager.fast_higher_classes);
  EXPECT_EQ(read->manager.removal_distance_crow, 300.0f);
  EXPECT_TRUE(read->conveyer_belt.present);
  EXPECT_EQ(read->conveyer_belt.min_grid_size, 8u);
  EXPECT_EQ(read->conveyer_belt.max_forwards_place, 3u);
  EXPECT_EQ(read->conveyer_belt.forwards_multiple, 1.2f);
  EXPECT_EQ(read->conveyer_belt.backwards_multiple, 1.0f);
  EXPECT_EQ(read->event_spacing, 10.0f);

  // A discipline without a set of its own takes the default set, with every setting defaulted.
  const auto drift = choreographer(p.document, "drift_battle");
  ASSERT_TRUE(drift) << drift.error().text();
  ASSERT_EQ(drift->events.size(), 1u);
  // "powerout_spin" is at position 5, and the timeout is the default.
  EXPECT_EQ(drift->events[0].kind, (decltype(Event::kind){Mistake{5, 60.0f}}));
  EXPECT_EQ(drift->manager, Manager{});
  // Equality covers the present flag too, so this also shows that no belt was found.
  EXPECT_EQ(drift->conveyer_belt, ConveyerBelt{});
  EXPECT_TRUE(drift->triggers.empty());
}

// Each row breaks one thing in a fresh copy of the fixture and names the exact error it must
// cause.
TEST(AiChoreographer, Refusals) {
  struct Row {
    std::string what;
    std::function<void(std::vector<writer::ChoreographerSet>&)> spoil;
    std::string_view message;
    // Computes the expected offset from the parsed document. Null stands for offset 0, which the
    // rows for unreadable or missing attributes expect.
    std::function<std::size_t(const binxml::Document&)> at;
  };
  // Finds the k-th element of a name, counted from 0 over the whole document. The list runs level
  // by level: late, tyre, engine and the default set's spin are events 0 to 3, then the triggers'
  // references engine, late and tyre are 4 to 6, so the spoiled "brakes" is 7.
  const auto element = [](std::string name, std::size_t k = 0) {
    return [name, k](const binxml::Document& d) { return nth(d, name, k); };
  };
  const std::vector<Row> rows{
      {"no set",
       [](auto& s) {
         // Both steps are needed: with the default set still there, the renamed discipline would
         // fall back to it and the read would succeed.
         s.pop_back();
         s[0].disciplines = {"touge"};
       },
       "choreographer set absent", nullptr},
      {"event type", [](auto& s) { s[0].events[1].type = "blow_gearbox"; }, "unknown choreographer event type",
       element("event", 1)},
      {"mistake name", [](auto& s) { s[0].events[0].detail->at(0).second = "brake_never"; },
       "unknown choreographer mistake", element("mistake")},
      {"mistake child", [](auto& s) { s[0].events[0].detail.reset(); }, "expected one AI child element",
       element("event", 0)},
      {"unknown event", [](auto& s) { s[0].triggers[2].events = {"brakes"}; }, "trigger names an unknown event",
       element("event", 7)},
      {"bad bool", [](auto& s) { s[0].manager->push_back({"remove_unsafe_retires", "yes"}); }, "invalid AI bool",
       nullptr},
      {"bad float", [](auto& s) { s[0].triggers[0].attributes.push_back({"min_time", "soon"}); }, "invalid AI float",
       nullptr},
      {"bad count", [](auto& s) { s[0].conveyer_belt->push_back({"min_backwards_place", "-2"}); },
       "invalid AI integer", nullptr},
      {"no position index", [](auto& s) { s[0].triggers[0].positions[0] = {{"chance", "1"}}; },
       "required AI attribute absent", nullptr},
  };
  for (const Row& row : rows) {
    auto s = sets();
    row.spoil(s);
    const Parsed p = parse(writer::choreographer(s));
    const auto read = choreographer(p.document, "circuit");
    ASSERT_FALSE(read) << row.what;
    // Compares offset and message together, so the right message at the wrong element still fails
    // the row.
    EXPECT_EQ(read.error(), (Error{row.at ? row.at(p.document) : 0, row.message})) << row.what;
  }
  Tree root = writer::choreographer(sets());
  root.name = "choreographer";
  EXPECT_EQ(choreographer(parse(root).document, "circuit").error(), (Error{0, "unexpected choreographer root"}));
}

TEST(AiCatchUp, TheConfigurationOfAUser) {
  // The wanted user is the second name of the second configuration, whose values are spread over
  // three params. "colour" is no known parameter and must be ignored.
  const Tree root = writer::catch_up({
      {{"rd_1_star"}, {{{"enabled", "true"}}}},
      {{"rd_3_star", "rd_2_star"},
       {{{"enabled", "1"}, {"minDistance", "20"}, {"colour", "red"}},
        {{"maxDistance", "150.0f"}, {"powerAtMaxDistance", "0.8"}, {"playerCatchup", "0"}},
        {{"minDistance", "25"}}}},
  });
  const Parsed p = parse(root);
  const auto read = catch_up(p.document, "rd_2_star");
  ASSERT_TRUE(read) << read.error().text();
  // The outer check covers the read, this one whether a configuration was found.
  ASSERT_TRUE(*read);
  CatchUp expected;
  expected.enabled = true;
  expected.minDistance = 25.0f;  // a later value replaces an earlier one
  expected.maxDistance = 150.0f;
  expected.powerAtMaxDistance = 0.8f;
  EXPECT_EQ(**read, expected);
  // No configuration for the user is no configuration, not an error.
  const auto none = catch_up(p.document, "rd_6_star");
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);

  Tree bad = root;
  // Flags are case-sensitive, so "True" is refused. It sits in the last param of the chosen
  // configuration, which shows that reading goes on to the end.
  bad.children[1].children[2].attributes.push_back({"reverseEnabled", "True"});
  EXPECT_EQ(catch_up(parse(bad).document, "rd_2_star").error(), (Error{0, "invalid AI bool"}));
  // The bad flag is still in the tree, but the root name is checked first and decides the error.
  bad.name = "catchup";
  EXPECT_EQ(catch_up(parse(bad).document, "rd_2_star").error(), (Error{0, "unexpected catch-up root"}));
}

}  // namespace
}  // namespace quor_formats::ai
