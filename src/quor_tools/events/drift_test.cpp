/*
 * Checks the drift settings reader, the tick-by-tick scoring and the rules around the end of a
 * race. The settings tests build small XML trees and compare the parsed values or the exact error
 * text. The scoring tests drive one simulated car through Entry::update at a fixed time step, so
 * their run lengths are tick counts worked out from the default thresholds. The remaining tests
 * set scores or contacts by hand, or write small package files into a temporary directory.
 */
#include "quor_tools/events/drift.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "quor_fixtures/collision/entity_files.hpp"
#include "quor_fixtures/container/pssg_writer.hpp"
#include "quor_fixtures/core/temp_dir.hpp"
#include "quor_fixtures/track/event_rules_writer.hpp"
#include "quor_tools/testing/documents.hpp"

namespace quor_tools::drift {
namespace {

namespace bx = quor_fixtures::binxml;
namespace rules = quor_fixtures::event_rules;
using rules::Attributes;

std::expected<Settings, std::string> settings_of(const bx::Element& root) {
  return test::settings_from<Settings>(root);
}

// Success reads as "ok", so the table of refusals can also hold an input that must be accepted.
std::string error_of(const bx::Element& root) {
  const auto s = settings_of(root);
  return s ? "ok" : s.error();
}

// Comparing with Settings{} alone would still pass if a default changed on both sides, so a few
// values are pinned as well.
TEST(DriftSettings, AnEmptyElementGivesTheDefaults) {
  const auto s = settings_of(rules::drift({}));
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(*s, Settings{});
  ASSERT_EQ(s->types.size(), 7u);
  EXPECT_EQ(s->types[5], (DriftType{"Drift King ", 6.0f, 5000}));
  EXPECT_EQ(s->types[6], (DriftType{"Drift Legend", 7.0f, 10000}));
  EXPECT_EQ(s->combo_time, 2.0f);
  EXPECT_EQ(s->crash_grace, 0.5f);
  EXPECT_EQ(s->collision_penalty, 500);
}

// Covers the accepted spellings: an "f" suffix, blanks, signs and an exponent. The two levels
// replace all seven built-in ones, while biases that are not named stay at 1.
TEST(DriftSettings, ReadsValuesLevelsAndBiases) {
  const auto s = settings_of(rules::drift({{"comboTime", "0.5f"},
                                           {"thresholdSpeedEnter", " 35 "},
                                           {"collisionPenalty", " -20"},
                                           {"maxCloseDriftBonus", "2e3"}},
                                          {{{"name", "Slide"}, {"time", "0"}, {"bonus", "0"}},
                                           {{"name", "Long Slide"}, {"time", "1.5f"}, {"bonus", "+300"}}},
                                          {{{"level", "2"}, {"bias", "1.25"}}, {{"level", "5"}, {"bias", "0.5f"}}}));
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(s->combo_time, 0.5f);
  EXPECT_EQ(s->threshold_speed_enter, 35.0f);
  EXPECT_EQ(s->collision_penalty, -20);
  EXPECT_EQ(s->max_close_drift_bonus, 2000.0f);
  EXPECT_EQ(s->types, (std::vector<DriftType>{{"Slide", 0.0f, 0}, {"Long Slide", 1.5f, 300}}));
  EXPECT_EQ(s->bias, (std::array<float, 6>{1.0f, 1.0f, 1.25f, 1.0f, 1.0f, 0.5f}));
}

// Whole messages are compared, which also fixes the order of the checks. Seven levels pass and
// eight fail. The inner radius of 10 equals the default outer radius, which leaves no band between
// them.
TEST(DriftSettings, Refusals) {
  const std::vector<Attributes> seven(7, Attributes{{"name", "D"}, {"time", "1"}, {"bonus", "1"}});
  std::vector<Attributes> eight = seven;
  eight.push_back(seven[0]);
  const struct {
    bx::Element root;
    std::string message;
  } cases[] = {
      {bx::Element{"Drift", {}, std::nullopt, {}}, "drift.xml has no DriftSettings"},
      {rules::drift({{"comboTime", "nan"}}), "drift.xml comboTime=\"nan\" is not a number"},
      {rules::drift({{"scoreDivisor", "ten"}}), "drift.xml scoreDivisor=\"ten\" is not a number"},
      {rules::drift({{"closeDriftRadius", "inf"}}), "drift.xml closeDriftRadius=\"inf\" is not a number"},
      {rules::drift({{"collisionPenalty", "1.5"}}), "drift.xml collisionPenalty=\"1.5\""},
      {rules::drift({}, seven), "ok"},
      {rules::drift({}, eight), "more Drift Types than were expected"},
      {rules::drift({}, {{{"name", "D"}, {"time", "1"}}}), "drift.xml DriftType lacks bonus"},
      {rules::drift({}, {{{"time", "1"}, {"bonus", "1"}}}), "drift.xml DriftType lacks name"},
      {rules::drift({}, {{{"name", "D"}, {"time", "x"}, {"bonus", "1"}}}), "drift.xml time=\"x\" is not a number"},
      {rules::drift({}, {{{"name", "D"}, {"time", "1"}, {"bonus", "1.0"}}}), "drift.xml DriftType bonus"},
      {rules::drift({}, {}, {{{"level", "6"}, {"bias", "2"}}}), "drift.xml DifficultyBias level 6"},
      {rules::drift({}, {}, {{{"level", "6"}, {"bias", "?"}}}), "drift.xml bias=\"?\" is not a number"},
      {rules::drift({}, {}, {{{"level", "-1"}, {"bias", "2"}}}), "drift.xml DifficultyBias level"},
      {rules::drift({}, {}, {{{"bias", "2"}}}), "drift.xml DifficultyBias lacks level"},
      {rules::drift({{"scoreDivisor", "0"}}), "drift.xml values out of range"},
      {rules::drift({{"scoreUpdateInterval", "0"}}), "drift.xml values out of range"},
      {rules::drift({{"closeDriftInnerRadius", "10"}}), "drift.xml values out of range"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(c.root), c.message);
  // The settings need not be the root; other children are passed over.
  bx::Element root{"gameconfig", {}, std::nullopt, {rules::drift({{"comboTime", "3"}})}};
  root.children[0].children.push_back({"Other", {}, std::nullopt, {}});
  EXPECT_EQ(settings_of(root)->combo_time, 3.0f);
}

// The tick counts below follow from this step: the default slide time of 0.2 s is passed on the
// 13th sliding tick, as 12 * 0.016 = 0.192 and 13 * 0.016 = 0.208.
constexpr float dt = 0.016f;

// A car heading along +x at `mph`, its velocity turned `degrees` away from the heading, every
// wheel at `at`.
struct Car {
  float mph = 45.0f;
  float degrees = 0.0f;
  float impact = 0.0f;
  Vec3 at{0.0f, 0.0f, 0.0f};
};

struct Drive {
  Settings settings;
  Entry entry;
  std::vector<Vec3> flags;
  float progress = 0.01f;
  int ticks = 0;

  void tick(const Car& car) {
    // Undoes the detector's conversion to mph, so that a car set to 45 is measured at 45.
    const float speed = car.mph / (3600.0f * 0.001f * 0.6213712f);
    const float a = car.degrees / 57.295776f;
    CarReads reads;
    // Starts from the identity and then swaps the two ground axes. Sample::of reads just elements
    // 0, 2, 8 and 10 of the pose.
    reads.pose = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    reads.pose[8] = 1.0f;  // forward along x
    reads.pose[10] = 0.0f;
    reads.pose[0] = 0.0f;  // right along z
    reads.pose[2] = 1.0f;
    // A positive turn leans towards +z, the car's right, so the detector reports a negative angle.
    reads.velocity = {speed * std::cos(a), 0.0f, speed * std::sin(a)};
    reads.wheels = {car.at, car.at, car.at, car.at};
    // Progress has to grow on each tick, since the scorer pays only at the furthest point reached.
    progress += 0.0001f;
    entry.update(settings, flags, Sample::of(reads, 0, 1, progress, car.impact), dt);
    ++ticks;
  }
  void run(const Car& car, int n) {
    for (int k = 0; k < n; ++k) tick(car);
  }
  const Scorer& s() const { return entry.scorer; }
};

const Car straight{45.0f, 0.0f};
const Car sliding{45.0f, 30.0f};

// At 30 mph the slide never begins to count, being under the entry speed of 40. Once drifting, 25
// mph is enough because the exit speed of 20 applies instead.
TEST(Drift, ADriftStartsAbove40MphAndHoldsDownTo20) {
  Drive r;
  r.run({30.0f, 30.0f}, 100);
  EXPECT_FALSE(r.entry.detector.drifting);
  EXPECT_EQ(r.entry.detector.slide_time, 0.0f);
  r.run({45.0f, 30.0f}, 12);  // 0.192 s of sliding
  EXPECT_FALSE(r.entry.detector.drifting);
  r.tick({45.0f, 30.0f});  // 0.208 s
  EXPECT_TRUE(r.entry.detector.drifting);
  EXPECT_NEAR(r.entry.detector.angle_deg, 30.0f, 1e-3f);
  EXPECT_LT(r.entry.detector.angle, 0.0f);  // sliding towards the right-hand side
  EXPECT_NEAR(r.entry.detector.mph, 45.0f, 1e-3f);
  r.run({25.0f, 30.0f}, 50);
  EXPECT_TRUE(r.entry.detector.drifting);
  r.tick({19.0f, 30.0f});
  EXPECT_FALSE(r.entry.detector.drifting);
  // Below the slide angle nothing drifts either.
  Drive shallow;
  shallow.run({60.0f, 4.9f}, 100);
  EXPECT_FALSE(shallow.entry.detector.drifting);
}

TEST(Drift, TwoDriftsASecondApartAreOneComboBankedTwoSecondsLater) {
  Drive r;
  r.run(straight, 10);
  r.run(sliding, 63);  // about 1 s of drifting
  EXPECT_EQ(r.s().combo_count, 1);
  r.tick(straight);
  const float first = r.s().combo_score;
  EXPECT_GT(first, 0.0f);
  EXPECT_EQ(r.s().drift_score, 0.0f);
  // The gap is 62 straight ticks plus the 12 sliding ticks before the drift is recognised, 74 *
  // 0.016 = 1.18 s. That is under the combo time of 2 s, so the combo is still open.
  r.run(straight, 61);  // a second without drifting, the end tick included
  r.run(sliding, 63);
  // The second drift scores for 51 ticks, about 0.82 s, which is past the 0.5 s it needs to raise
  // the count.
  EXPECT_EQ(r.s().combo_count, 2);
  EXPECT_EQ(r.s().banked, 0.0f);
  r.tick(straight);
  const float combo = r.s().combo_score;  // the first drift's score and the second's
  EXPECT_GT(combo, first);
  EXPECT_EQ(r.s().total, combo * 2.0f);
  // Starts at 1 because the tick that ended the drift already ran the combo timer down by one
  // step.
  int waited = 1;
  while (r.s().combo_count != 0 && waited < 200) {
    r.tick(straight);
    ++waited;
  }
  EXPECT_NEAR(static_cast<float>(waited) * dt, 2.0f, 2.0f * dt);
  EXPECT_EQ(r.s().banked, combo * 2.0f);
  EXPECT_EQ(r.s().total, r.s().banked);
  EXPECT_EQ(r.s().best_combo, r.s().banked);
  EXPECT_EQ(r.s().drifts, 2);
  EXPECT_EQ(r.s().banked_ratings[0].count, 2);  // both drifts stayed at the first level
}

TEST(Drift, DriftLevelsAddTheirBonus) {
  Drive r;
  r.run(straight, 10);
  // Scoring starts on the 13th tick, so 141 ticks or 2.26 s count, enough for the second level at
  // 2 s but not the third at 3 s.
  r.run(sliding, 13 + 140);  // past 2 s of drifting time
  EXPECT_EQ(r.s().level_index, 2u);
  EXPECT_GT(r.s().drift_score, 500.0f);
  r.tick(straight);
  EXPECT_EQ(r.s().ratings[1].count, 1);  // ended at "Great Drift"
  EXPECT_EQ(r.s().best_drift_level, 1);
}

TEST(Drift, ACrashLosesTheComboAndASecondWithinTheGraceCostsNothing) {
  Drive r;
  r.entry.scorer.with_cues = true;
  r.run(straight, 10);
  r.run(sliding, 63);
  r.run(straight, 5);
  ASSERT_EQ(r.s().combo_count, 1);
  r.tick({45.0f, 0.0f, 150.0f});  // not above the threshold
  ASSERT_EQ(r.s().combo_count, 1);
  r.tick({45.0f, 0.0f, 151.0f});
  EXPECT_EQ(r.s().combo_count, 0);
  EXPECT_EQ(r.s().combo_score, 0.0f);
  EXPECT_EQ(r.s().total, 0.0f);
  EXPECT_EQ(r.s().cues.back(), (Cue{CueKind::crash, 0}));
  // A new drift starts a new combo at once ...
  r.run(sliding, 14);
  ASSERT_EQ(r.s().combo_count, 1);
  const float score = r.s().drift_score;
  // ... and a second crash 0.24 s after the first takes nothing from it.
  r.tick({45.0f, 30.0f, 400.0f});
  EXPECT_EQ(r.s().combo_count, 1);
  EXPECT_GE(r.s().drift_score, score);
  // After the grace a crash costs the combo again.
  r.run(sliding, 20);
  // This is 36 ticks or 0.576 s after the first crash, past the grace of 0.5 s. The crash that was
  // ignored did not restart the grace.
  r.tick({45.0f, 30.0f, 400.0f});
  EXPECT_EQ(r.s().combo_count, 0);
  EXPECT_EQ(r.s().drift_score, 0.0f);
}

TEST(Drift, AtMost64CuesAreKept) {
  Drive r;
  r.entry.scorer.with_cues = true;
  r.run(straight, 10);
  r.run(sliding, 13);
  // The first scoring tick: perhaps a score tick, then the first drift of a combo and its level.
  const auto& cues = r.s().cues;
  ASSERT_GE(cues.size(), 2u);
  // The order follows Scorer::update: score ticks come first, then the combo count, then the
  // level.
  EXPECT_EQ(cues[cues.size() - 2], (Cue{CueKind::first_drift, 0}));
  EXPECT_EQ(cues.back(), (Cue{CueKind::level, 0}));
  EXPECT_LE(cues.size(), 3u);
  r.run(sliding, 600);  // about a hundred score ticks
  EXPECT_EQ(r.s().cues.size(), max_cues);
  r.entry.scorer.cues.clear();  // read: room for more
  // Ten ticks cover 0.16 s, longer than the 0.1 s score interval, so at least one score tick falls
  // in them.
  r.run(sliding, 10);
  EXPECT_FALSE(r.s().cues.empty());
  // Entries without cues queue none.
  Drive quiet;
  quiet.run(sliding, 100);
  EXPECT_TRUE(quiet.s().cues.empty());
}

// Drifts past a flag at the origin along z = `pass` metres to the side.
Scorer past_flag(float pass) {
  Drive r;
  r.flags = {{0.0f, 0.0f, 0.0f}};
  // Waiting 30 m away keeps the car outside the 10 m outer radius while the drift gets going on
  // the 13th tick.
  r.run({45.0f, 30.0f, 0.0f, {-30.0f, 0.0f, pass}}, 20);  // drifting before the flag
  // The position moves by 1 m a tick regardless of the velocity, so at k = 30 the wheels are
  // exactly `pass` metres from the flag.
  for (int k = 0; k <= 60; ++k) r.tick({45.0f, 30.0f, 0.0f, {-30.0f + static_cast<float>(k), 0.0f, pass}});
  return r.s();
}

TEST(Drift, ACloseDriftAtTheInnerRadiusScoresTheFullBonus) {
  const Scorer inner = past_flag(1.0f);
  EXPECT_EQ(inner.close_count, 1);
  EXPECT_EQ(inner.last_close, 0.0f);
  EXPECT_EQ(inner.last_close_bonus, 1000.0f);
  EXPECT_TRUE(inner.close_awarded);
  // At 10 m the closeness is (10 - 1) / 9 = 1, which does not count as near, so the zone is never
  // entered.
  const Scorer outer = past_flag(10.0f);
  EXPECT_EQ(outer.close_count, 0);
  EXPECT_EQ(outer.last_close_bonus, 0.0f);
  // Both runs have the same ticks, speed and angle, so the bonus is the whole difference.
  EXPECT_EQ(inner.drift_score, outer.drift_score + 1000.0f);
}

// Stands in for the virtual race with a fixed score and records its calls, so a test can tell
// whether it was asked and with what.
struct Recorded : SimulatedRace {
  std::vector<std::pair<std::uint32_t, float>> calls;
  float drift_score(std::uint32_t laps, float factor) override {
    calls.emplace_back(laps, factor);
    return 4321.0f;
  }
};

TEST(Drift, FinishingBanksOnceScalesTheUnfinishedAndSimulatesTheIdle) {
  Settings settings;
  Recorded race;

  Entry moving;
  moving.scorer.banked = 1000.0f;
  moving.scorer.total = 1000.0f;
  moving.scorer.last_progress = 0.5f;
  moving.finish_race(settings, {3.0f, false, 2}, race, 1.5f);
  EXPECT_EQ(moving.scorer.banked, 4000.0f);  // a quarter of the race driven
  EXPECT_TRUE(moving.finished);
  EXPECT_FALSE(moving.estimated);
  moving.finish_race(settings, {3.0f, false, 2}, race, 1.5f);
  EXPECT_EQ(moving.scorer.banked, 4000.0f);

  Entry stopped = Entry{};
  stopped.scorer.banked = stopped.scorer.total = 1000.0f;
  stopped.scorer.last_progress = 0.5f;
  // At 2 m/s the car is under the speed that allows scaling, so its score stays as banked.
  stopped.finish_race(settings, {2.0f, false, 2}, race, 1.0f);
  EXPECT_EQ(stopped.scorer.banked, 1000.0f);

  Entry done = Entry{};
  done.scorer.banked = done.scorer.total = 1000.0f;
  done.scorer.last_progress = 0.5f;
  done.finish_race(settings, {3.0f, true, 2}, race, 1.0f);
  EXPECT_EQ(done.scorer.banked, 1000.0f);
  // None of the three entries had a total of zero, so no simulated score was requested.
  EXPECT_TRUE(race.calls.empty());

  Entry idle;
  idle.finish_race(settings, {0.0f, false, 3}, race, 0.75f);
  EXPECT_EQ(idle.scorer.banked, 4321.0f);
  EXPECT_EQ(idle.scorer.total, 4321.0f);
  EXPECT_TRUE(idle.estimated);
  ASSERT_EQ(race.calls.size(), 1u);
  EXPECT_EQ(race.calls[0], (std::pair<std::uint32_t, float>{3, 0.75f}));
  // A finished entry takes no more updates.
  const Entry before = idle;
  Drive r;
  r.entry = idle;
  r.run(sliding, 50);
  EXPECT_EQ(r.entry, before);
}

TEST(Drift, ClassificationByScore) {
  std::vector<Entry> entries(5);
  entries[0].scorer.total = 500.9f;
  entries[1].finished = true;
  entries[1].scorer.banked = 800.0f;
  entries[1].scorer.total = 100.0f;
  entries[2].scorer.total = 500.2f;  // the same whole score as entry 0
  entries[3].scorer.total = 900.0f;
  entries[4].finished = true;
  entries[4].scorer.banked = std::nanf("");
  const std::size_t order[] = {4, 0, 1, 2, 9, 3};
  // Entry 3 leads with 900. Entry 1 is finished and ranks by its banked 800, not its total of 100.
  // Entries 0 and 2 both truncate to 500 and keep their given order, and index 9 has no entry, so
  // it comes last.
  EXPECT_EQ(classification(entries, order), (std::vector<std::size_t>{3, 1, 0, 2, 4, 9}));
}

TEST(Drift, ContactsWithFlagBodies) {
  const std::uint32_t flags[] = {7, 12};
  // Carries the id of a flag body but is not a body contact, so the id alone must not match.
  const Contact track_part{false, 7};
  const Contact prop{true, 12};
  const Contact car{true, 3};
  EXPECT_FALSE(split_contacts(std::span(&track_part, 1), flags));
  EXPECT_TRUE(split_contacts(std::vector<Contact>{car, prop}, flags));
  EXPECT_FALSE(split_contacts(std::span(&car, 1), flags));
  EXPECT_FALSE(split_contacts(std::span(&prop, 1), {}));
}

TEST(Drift, CloseDriftFlagsAreTheRoutesFlagEntities) {
  namespace files = quor_fixtures::entity_files;
  files::EntityTemplate flag;
  flag.id = "flag";
  flag.shapes = {files::RigidBodyShape{}};
  quor_fixtures::TempDir game;
  const auto route = *route::Route::make("tracks/europe/donington/route_0");
  const auto missing = close_drift_flags(game.path(), route);
  ASSERT_FALSE(missing);
  // objects.ens is read before the type library, so with both absent its path opens the message.
  EXPECT_EQ(missing.error().rfind("tracks/europe/donington/route_0/objects.ens: ", 0), 0u) << missing.error();

  // All three share one template, so the instance name alone decides. The text may stand anywhere
  // in it, which lets "bend_close_drift_flag" in and keeps "cone_7" out.
  const auto instances = quor_fixtures::pssg::write(files::instances({
      {"close_drift_flag_02", "flag", files::translation(10.0f, 1.0f, -4.0f)},
      {"cone_7", "flag", files::translation(3.0f, 0.0f, 3.0f)},
      {"bend_close_drift_flag", "flag", files::translation(-2.5f, 0.0f, 8.0f)},
  }));
  const auto library = quor_fixtures::pssg::write(files::library({flag}));
  game.write("tracks/europe/donington/route_0/objects.ens", std::string(instances.begin(), instances.end()));
  game.write("tracks/europe/donington/objecttypes.pssg", std::string(library.begin(), library.end()));
  const auto flags = close_drift_flags(game.path(), route);
  ASSERT_TRUE(flags) << flags.error();
  EXPECT_EQ(*flags, (std::vector<Vec3>{{10.0f, 1.0f, -4.0f}, {-2.5f, 0.0f, 8.0f}}));
}

}  // namespace
}  // namespace quor_tools::drift
