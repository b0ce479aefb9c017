/*
 * Checks rule parsing, incident timing, the once-only flags, window coverage and the reaction
 * time. The rule tests write a small element tree to binary XML and read it back, while most of
 * the others fill a RuleSet by hand. Flags are driven at three levels: through step with posed
 * cars on a shared loop, through update with a hand-made StepInput, and through raise alone when
 * only coverage matters. Ticks are 0.016 s, and many expected values follow from counting them.
 */
#include "quor_tools/race/race_flags.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "quor_fixtures/core/temp_dir.hpp"
#include "quor_fixtures/track/rules_writer.hpp"
#include "quor_tools/testing/race_lines.hpp"

namespace quor_tools::race_flags {
namespace {

namespace writer = quor_fixtures::rules;
using ai_driver::Line;
using ai_driver::Vec3;
using Tree = quor_fixtures::binxml::Element;

// Keeps the written bytes next to the document read from them, so both live equally long.
struct Parsed {
  std::vector<std::uint8_t> bytes;
  quor_formats::binxml::Document document;
};
Parsed parse(const Tree& root) {
  Parsed p{quor_fixtures::binxml::write(root), {}};
  p.document = *quor_formats::binxml::read(p.bytes);
  return p;
}

// Built once and shared, so the standings, the cars and the flags all measure arcs on the same
// line.
const Line& loop() {
  static const Line line = *Line::make(test::square_loop(250.0f, 25));
  return line;
}

// A car on the side z = 0 of the loop (arc x), heading (hx, hz), moving at (vx, vz).
CarState car_at(float x, float hx = 1.0f, float hz = 0.0f, float vx = 0.0f, float vz = 0.0f) {
  CarState car;
  // Column-major: entries 8 to 10 hold the heading and 12 to 14 the position. The first two
  // columns are not turned to match the heading, which is harmless as step reads neither.
  car.pose = {0, 0, 1, 0, 0, 1, 0, 0, hx, 0, hz, 0, x, 0, 0, 1};
  car.velocity = {vx, 0.0f, vz, 0.0f};
  return car;
}

// Car i starts at x = 100 + 5i, the same spot as car_at with that x. Nothing in these tests
// advances the standings, so order and status stay as made here.
race::Standings field(std::size_t cars, std::uint32_t laps = 2) {
  std::vector<Vec3> positions;
  for (std::size_t i = 0; i < cars; ++i) positions.push_back({100.0f + 5.0f * static_cast<float>(i), 0.0f, 0.0f});
  return race::Standings::make(loop(), laps, {0.0f, 0.0f, 0.0f}, positions);
}

TEST(RuleSet, ReadsTheRuleSetOfTheFormat) {
  const Parsed p = parse(writer::document({writer::single_race()}));
  const auto rules = RuleSet::parse(p.document, "single_race");
  ASSERT_TRUE(rules) << rules.error();
  ASSERT_EQ(rules->flags.size(), 3u);
  EXPECT_EQ(rules->flags[1].name, "yellow_flag");
  EXPECT_EQ(rules->flags[1].priority, 2);
  EXPECT_EQ(rules->flags[1].track_distance_before, 50.0f);
  EXPECT_EQ(rules->flags[1].track_distance_after, 20.0f);
  EXPECT_EQ(rules->flags[0].track_distance_after, 10.0f);  // default
  EXPECT_EQ(rules->race_start, 20.0f);
  EXPECT_EQ(rules->end_race, 250.0f);
  ASSERT_TRUE(rules->serious_incident);
  EXPECT_EQ(rules->serious_incident->minimum_time_between, 30.0f);
  EXPECT_EQ(rules->max_flags_per_vehicle, 3u);
  EXPECT_EQ(RuleSet::parse(p.document, "single_demolition_race").error(),
            "rules.xml has no competition format single_demolition_race");
  // Format names are compared exactly, case included.
  EXPECT_EQ(RuleSet::parse(p.document, "Single_race").error(), "rules.xml has no competition format Single_race");
}

TEST(RuleSet, AFormatDeepInsideARuleSetAndTheFirstMatchOnly) {
  writer::RuleSet deep;
  // The padded number tests the trimming and the cut to an integer, and the unreadable duration
  // the fallback.
  deep.flags = {{{"name", "green_flag"}, {"priority", " 2.9 "}, {"duration", "x"}}};
  // An end_race without a distance takes 250, while the unknown "pit" and the rule with no name at
  // all must be passed over without an error.
  deep.rules = {{{"name", "end_race"}}, {{"name", "race_start"}, {"distance_to_line", "7"}}, {{"name", "pit"}}, {}};
  deep.settings = writer::Attributes{{"rule_reaction_time", "0.25"}, {"max_flags_per_vehicle", "-3"}};
  Tree set = writer::rule_set(deep);
  // The format sits three levels down, inside a group of its own.
  set.children.push_back(Tree{"events", {}, std::nullopt,
                              {Tree{"event", {}, std::nullopt,
                                    {Tree{"competition_format", {{"name", "single_race"}}, std::nullopt, {}}}}}});
  writer::RuleSet other = writer::single_race();
  // The wanted format is in both the second and the third set. The second must win: the third
  // would bring three flags instead of one.
  Tree root{"rules", {}, std::nullopt, {writer::rule_set(writer::RuleSet{{"drift"}, {}, {}, {}}), set,
                                        writer::rule_set(other)}};
  const Parsed p = parse(root);
  const auto rules = RuleSet::parse(p.document, "single_race");
  ASSERT_TRUE(rules) << rules.error();
  ASSERT_EQ(rules->flags.size(), 1u);
  EXPECT_EQ(rules->flags[0].priority, 2);      // truncated toward zero
  EXPECT_EQ(rules->flags[0].duration, 10.0f);  // unreadable: the default
  EXPECT_EQ(rules->race_start, 7.0f);
  EXPECT_EQ(rules->end_race, 250.0f);
  EXPECT_FALSE(rules->serious_incident);
  EXPECT_EQ(rules->rule_reaction_time, 0.25f);
  EXPECT_EQ(rules->max_flags_per_vehicle, 0u);  // negative: 0
  // The first set holds a format and nothing else, so its rules are all defaults; none of the
  // neighbouring sets' flags may leak in.
  const auto drift = RuleSet::parse(p.document, "drift");
  ASSERT_TRUE(drift);
  EXPECT_TRUE(drift->flags.empty());
  EXPECT_EQ(drift->max_flags_per_vehicle, 0u);
}

TEST(RuleSet, LoadReadsTheGameConfiguration) {
  quor_fixtures::TempDir root;
  const auto missing = RuleSet::load(root.path(), "single_race");
  ASSERT_FALSE(missing);
  // rfind with position 0 can only match at the start, so this asks whether the message begins
  // with the path.
  EXPECT_EQ(missing.error().rfind("gameconfig/rules.xml: ", 0), 0u) << missing.error();
  // Text XML is not the binary form the reader takes, so the file is found but reading it fails,
  // with an error that still names the file.
  root.write("gameconfig/rules.xml", "<rules/>");
  EXPECT_EQ(RuleSet::load(root.path(), "single_race").error().rfind("gameconfig/rules.xml: at 0x", 0), 0u);
  const auto bytes = writer::write({writer::single_race()});
  root.write("gameconfig/rules.xml", std::string(bytes.begin(), bytes.end()));
  EXPECT_TRUE(RuleSet::load(root.path(), "single_race"));
  const auto flags = RaceFlags::load(root.path(), false, loop(), 4);
  ASSERT_TRUE(flags) << flags.error();
  EXPECT_EQ(flags->watches().size(), 4u);
  // The demolition switch asks for the other format, which this file lacks, and the parse error
  // comes through unchanged.
  EXPECT_EQ(RaceFlags::load(root.path(), true, loop(), 4).error(),
            "rules.xml has no competition format single_demolition_race");
}

// Runs `steps` fixed ticks of a started race with the cars as given, collecting the raises.
std::vector<Raised> run(RaceFlags& flags, const race::Standings& standings, const std::vector<CarState>& cars,
                        int steps, bool started = true) {
  std::vector<Raised> all;
  for (int k = 0; k < steps; ++k) {
    // The cars never move between ticks; only the flags' own timers advance.
    auto raised = flags.step(started, loop(), standings, cars, 0.016f);
    all.insert(all.end(), raised.begin(), raised.end());
  }
  return all;
}

TEST(RaceFlags, AStoppedCarRaisesAYellowAfterFivePlusOneSecondsThenEveryThirty) {
  const RuleSet rules = *RuleSet::parse(parse(writer::document({writer::single_race()})).document, "single_race");
  RaceFlags flags = RaceFlags::on_line(rules, loop().open(), 3, loop().length());
  const race::Standings standings = field(3);
  // Car 1 stands still; the others run along the line.
  const std::vector<CarState> cars{car_at(100.0f, 1, 0, 20.0f), car_at(105.0f), car_at(110.0f, 1, 0, 20.0f)};
  // Not started: nothing at all.
  EXPECT_TRUE(run(flags, standings, cars, 500, false).empty());
  // Before the start the incident rule is skipped altogether, so 8 s of standing still leave no
  // trace on the watch.
  EXPECT_FALSE(flags.watches()[1].last_yellow);

  // A new object, because the clock of the first has already run on through the 500 ticks before
  // the start.
  RaceFlags racing = RaceFlags::on_line(rules, loop().open(), 3, loop().length());
  // Race time passes 5 s on tick 313, and that tick already counts as trouble. 63 ticks make 1.008
  // s, so the first yellow comes on tick 375, at 6.0 s. The next two follow about 30 s apart, near
  // 36 and 66 s, and a fourth would need 96 s.
  const auto raised = run(racing, standings, cars, 4200);  // 67.2 s
  ASSERT_EQ(raised.size(), 3u);
  for (const Raised& r : raised) {
    EXPECT_EQ(r.car, 1u);
    EXPECT_EQ(r.flag, "yellow_flag");
    EXPECT_EQ(r.position, 105.0);
  }
  // The float 0.016 lies slightly below the decimal value, so 375 ticks add up to a hair under 6;
  // the small slack allows for it.
  EXPECT_GE(raised[0].time, 6.0 - 1e-4);
  EXPECT_LT(raised[0].time, 6.0 + 0.016);
  EXPECT_GE(raised[1].time - raised[0].time, 30.0);
  // For the same reason 1875 ticks fall just short of 30 s, and the raise waits for one more,
  // still under 30.016.
  EXPECT_LT(raised[1].time - raised[0].time, 30.016);
  EXPECT_GE(raised[2].time - raised[1].time, 30.0);
  // Shown for its 10 s over 50 m before and 20 m after the car.
  EXPECT_TRUE(racing.yellow(60.0));
  // Only the last flag, raised about 1.2 s before the end, is still on show. Its window runs from
  // 55, excluded, to 125, included.
  EXPECT_FALSE(racing.yellow(50.0));
  EXPECT_TRUE(racing.yellow(125.0));
  EXPECT_FALSE(racing.yellow(125.5));
}

TEST(RaceFlags, TurnedCarsAndWatchedCars) {
  RuleSet rules;
  rules.flags = {FlagType{"yellow_flag"}};
  rules.serious_incident = IncidentRule{};
  // With no minimum, judging starts on the very first tick.
  rules.serious_incident->minimum_race_time = 0.0f;
  RaceFlags flags = RaceFlags::on_line(rules, false, 4, 1000.0);
  const race::Standings standings = field(4);
  // Turned 90 degrees at 5 m/s along the line: in trouble; at 15 m/s: not. Going backwards at
  // 12 m/s straight counts as slow.
  const std::vector<CarState> cars{car_at(100.0f, 0, 1, 5.0f), car_at(105.0f, 0, 1, 15.0f),
                                   car_at(110.0f, -1, 0, -12.0f), car_at(115.0f, 1, 0, 12.0f)};
  // Ten ticks are 0.16 s, too short for a yellow, so the watches themselves are checked. Car 2
  // meets both conditions: it faces 180 degrees off the line and its speed of -12 is below
  // slow_speed.
  run(flags, standings, cars, 10);
  EXPECT_GT(flags.watches()[0].incident_time, 0.0f);
  EXPECT_EQ(flags.watches()[1].incident_time, 0.0f);
  EXPECT_GT(flags.watches()[2].incident_time, 0.0f);
  EXPECT_EQ(flags.watches()[3].incident_time, 0.0f);

  // 25 cars, all stopped: only the first 20 are watched.
  RaceFlags many = RaceFlags::on_line(rules, false, 25, 1000.0);
  EXPECT_EQ(many.watches().size(), 20u);
  const race::Standings big = field(25);
  std::vector<CarState> stopped;
  for (int i = 0; i < 25; ++i) stopped.push_back(car_at(100.0f + 5.0f * static_cast<float>(i)));
  // 70 ticks are 1.12 s: each car passes the 1 s needed on tick 63, and none can be flagged again
  // before 30 s. All the raises come from one evaluation, hence in car order.
  const auto raised = run(many, big, stopped, 70);
  ASSERT_EQ(raised.size(), 20u);
  for (std::size_t i = 0; i < 20; ++i) EXPECT_EQ(raised[i].car, i);

  // Cars that are not racing keep their watch as it was.
  race::Standings done = field(4);
  // Car 0 is in the same trouble as before, so only its finished status can keep its watch at 0.
  done.cars[0].status = race::Status::finished();
  RaceFlags after = RaceFlags::on_line(rules, false, 4, 1000.0);
  run(after, done, cars, 10);
  EXPECT_EQ(after.watches()[0].incident_time, 0.0f);
  EXPECT_GT(after.watches()[2].incident_time, 0.0f);
}

TEST(RaceFlags, WithoutSettingsRaisesAreReportedButNeverShown) {
  writer::RuleSet set = writer::single_race();
  set.settings.reset();
  const RuleSet rules = *RuleSet::parse(parse(writer::document({set})).document, "single_race");
  EXPECT_EQ(rules.max_flags_per_vehicle, 0u);
  RaceFlags flags = RaceFlags::on_line(rules, false, 1, 1000.0);
  const race::Standings standings = field(1);
  // 6.4 s is enough for the yellow at 6.0 s and far too short for a second.
  const auto raised = run(flags, standings, {car_at(100.0f)}, 400);
  ASSERT_EQ(raised.size(), 1u);
  EXPECT_TRUE(flags.shown().empty());
  // All three arcs would lie within the flag's 50 m before and 20 m after if it were on show.
  for (double x : {100.0, 90.0, 110.0}) EXPECT_FALSE(flags.yellow(x)) << x;
}

TEST(RaceFlags, GreenAndChequeredOnceEach) {
  RuleSet rules;
  rules.flags = {FlagType{"green_flag"}, FlagType{"chequered_flag"}};
  rules.race_start = 20.0f;
  rules.end_race = 250.0f;
  rules.max_flags_per_vehicle = 5;
  RaceFlags flags = RaceFlags::on_line(rules, false, 2, 1000.0);
  StepInput input;
  input.leader_to_line = 15.0;
  input.start_position = 3.0;
  EXPECT_TRUE(flags.update(input, 0.016f).empty());  // not started
  input.started = true;
  input.leader_flag = true;
  const auto first = flags.update(input, 0.016f);
  ASSERT_EQ(first.size(), 2u);
  // The time is two ticks, as the clock also ran during the call before the start. Adding the same
  // float twice is exact in a double, so plain equality holds.
  EXPECT_EQ(first[0], (Raised{std::nullopt, "green_flag", 3.0, 2.0 * 0.016f}));
  EXPECT_EQ(first[1].flag, "chequered_flag");
  // The input still meets both rules; only the latches keep the flags from going up again.
  EXPECT_TRUE(flags.update(input, 0.016f).empty());
  EXPECT_EQ(flags.shown().size(), 2u);

  // No race_start rule: no green flag ever; a leader too far from the line: none yet.
  rules.race_start.reset();
  RaceFlags quiet = RaceFlags::on_line(rules, false, 2, 1000.0);
  // Cleared so that a chequered flag can't hide whether a green one was raised.
  input.leader_flag = false;
  EXPECT_TRUE(quiet.update(input, 0.016f).empty());
  rules.race_start = 20.0f;
  RaceFlags far = RaceFlags::on_line(rules, false, 2, 1000.0);
  input.leader_to_line = 20.5;
  EXPECT_TRUE(far.update(input, 0.016f).empty());
  // With no leader there is no distance to compare, which must not be taken for a distance of 0.
  input.leader_to_line.reset();
  EXPECT_TRUE(far.update(input, 0.016f).empty());

  // Through step: the leader 10 m short of the line on the grid.
  RaceFlags stepped = RaceFlags::on_line(rules, false, 1, 1000.0);
  // The standings place the leader 10 m before the line, within the 20 m of the rule. The car
  // passed to step stands on the line itself, but the green flag depends on the standings alone.
  const race::Standings grid = race::Standings::make(loop(), 2, {0.0f, 0.0f, 0.0f}, std::vector<Vec3>{{0.0f, 0.0f, 10.0f}});
  const auto green = stepped.step(true, loop(), grid, std::vector<CarState>{car_at(0.0f)}, 0.016f);
  ASSERT_EQ(green.size(), 1u);
  EXPECT_EQ(green[0].flag, "green_flag");
  EXPECT_EQ(green[0].position, 0.0);
}

TEST(RaceFlags, CoverageOnClosedAndOpenLines) {
  RuleSet rules;
  rules.flags = {FlagType{"other_flag"}, FlagType{"yellow_flag"}};
  rules.max_flags_per_vehicle = 3;
  RaceFlags closed = RaceFlags::on_line(rules, false, 1, 1000.0);
  std::vector<Raised> raised;
  // Calling raise directly leaves out the rules and timers, so only the window is tested: 10 m
  // each way, the defaults.
  closed.raise("yellow_flag", 0, raised, 995.0);
  closed.raise("blue_flag", 0, raised, 500.0);  // not in the rule set: nothing
  ASSERT_EQ(raised.size(), 1u);
  EXPECT_TRUE(closed.yellow(3.0));
  // 995 + 10 - 985.5 is 19.5, inside the 20 m window; at 985 it is exactly 20 and falls outside.
  EXPECT_TRUE(closed.yellow(985.5));
  EXPECT_FALSE(closed.yellow(985.0));
  EXPECT_FALSE(closed.yellow(20.0));
  // The flag on show is of another kind, so even its own position doesn't count for this name.
  EXPECT_FALSE(closed.showing("other_flag", 995.0));

  RaceFlags open = RaceFlags::on_line(rules, true, 1, 1000.0);
  open.raise("yellow_flag", 0, raised, 995.0);
  EXPECT_FALSE(open.yellow(3.0));
  // An open line doesn't wrap: the window simply runs on to 1005, past the line's length, and arc
  // 3 above stays uncovered.
  EXPECT_TRUE(open.yellow(1005.0));
  EXPECT_FALSE(open.yellow(985.0));

  // The window of 20 m exceeds the 15 m line, so every arc is covered.
  RaceFlags tiny = RaceFlags::on_line(rules, false, 1, 15.0);  // shorter than the window
  tiny.raise("yellow_flag", 0, raised, 1.0);
  EXPECT_TRUE(tiny.yellow(8.0));

  // Only max_flags_per_vehicle are on show at once.
  for (int k = 0; k < 4; ++k) closed.raise("yellow_flag", 0, raised, 100.0 * k);
  EXPECT_EQ(closed.shown().size(), 3u);
}

TEST(RaceFlags, AReactionTimeSpacesTheEvaluations) {
  RuleSet rules;
  rules.flags = {FlagType{"green_flag", 1, 5.0f, 10.0f, 10.0f}};
  rules.race_start = 20.0f;
  rules.rule_reaction_time = 0.5f;
  rules.max_flags_per_vehicle = 1;
  RaceFlags flags = RaceFlags::on_line(rules, false, 1, 1000.0);
  StepInput input;
  input.started = true;
  input.leader_to_line = 0.0;
  // 31 ticks make 0.496 s, short of the 0.5 s reaction time; the 32nd reaches 0.512 and evaluates
  // the rules for the first time.
  for (int k = 1; k <= 31; ++k) EXPECT_TRUE(flags.update(input, 0.016f).empty()) << k;
  const auto raised = flags.update(input, 0.016f);
  ASSERT_EQ(raised.size(), 1u);
  ASSERT_EQ(flags.shown().size(), 1u);
  // The evaluation that raises a flag doesn't age it.
  EXPECT_EQ(flags.shown()[0].remaining, 5.0f);
  for (int k = 0; k < 31; ++k) (void)flags.update(input, 0.016f);
  // Remaining time changes only when the rules are evaluated, so it stands still through the ticks
  // between.
  EXPECT_EQ(flags.shown()[0].remaining, 5.0f);
  (void)flags.update(input, 0.016f);
  // The 64th tick takes off the whole 0.512 s since the last evaluation, not just one tick and not
  // the nominal 0.5.
  EXPECT_NEAR(flags.shown()[0].remaining, 5.0f - 0.512f, 1e-5f);
  // The clock has counted all 64 ticks, 1.024 s, although only two of them evaluated the rules.
  EXPECT_NEAR(flags.clock(), 64 * 0.016, 1e-6);
}

}  // namespace
}  // namespace quor_tools::race_flags
