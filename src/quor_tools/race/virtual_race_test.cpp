/*
 * Checks the lap estimates and the simulated drift scores, from the arithmetic up to files in a
 * temporary game root. Results that need no draw are compared exactly; drawn ones are held to
 * their range and then repeated from an equal seed or an untouched copy, which must give the same
 * values.
 */
#include "quor_tools/race/virtual_race.hpp"

#include <gtest/gtest.h>

#include "quor_fixtures/container/binxml_writer.hpp"
#include "quor_fixtures/core/temp_dir.hpp"
#include "quor_fixtures/track/ai_track_writer.hpp"
#include "quor_fixtures/track/event_rules_writer.hpp"
#include "quor_tools/flashback/flashback.hpp"
#include "quor_tools/race/line.hpp"

namespace quor_tools::virtual_race {
namespace {

TEST(LapEstimator, FromTheDrivenFractionOrThePreviousLap) {
  LapEstimator estimator(90'000'000, 3, 1);
  // On input the record's lap time is the time driven so far: 30 s for a quarter of the lap makes
  // 120 s, in three sectors of 40 s.
  LapRecord lap{{}, 30'000'000, false};
  estimator.estimate(lap, std::nullopt, true, 1.0f, 0.25f);
  EXPECT_EQ(lap, (LapRecord{{40'000'000, 40'000'000, 40'000'000}, 120'000'000, true}));

  LapRecord next{};
  // The base of 90 s would show up here if the estimator drew instead of taking the previous lap's
  // 120 s.
  estimator.estimate(next, lap, false, 1.0f, 0.0001f);  // not above 0.0001: the previous lap
  EXPECT_EQ(next.lap_time, 120'000'000);
  EXPECT_TRUE(next.complete);

  // Sectors of a lap that does not divide evenly: the last takes the rest.
  LapRecord odd{{}, 10'000'001, false};
  estimator.estimate(odd, std::nullopt, false, 1.0f, 1.0f);
  EXPECT_EQ(odd.sectors, (std::vector<std::int64_t>{3'333'333, 3'333'333, 3'333'335}));
  EXPECT_EQ(odd.lap_time, 10'000'001);

  // A last sector under 2 s is raised to 2 s and the lap grows with it.
  LapRecord quick{{}, 3'000'000, false};
  // The whole lap is driven in 3 s, so the equal shares are 1 s each before the last is raised.
  estimator.estimate(quick, std::nullopt, false, 1.0f, 1.0f);
  EXPECT_EQ(quick.sectors, (std::vector<std::int64_t>{1'000'000, 1'000'000, 2'000'000}));
  EXPECT_EQ(quick.lap_time, 4'000'000);
}

TEST(LapEstimator, DrawsAroundItsBaseLapTime) {
  LapEstimator estimator(100'000'000, 7, 24301);
  EXPECT_EQ(estimator.sectors(), 4u);
  EXPECT_EQ(LapEstimator(1, 0, 1).sectors(), 4u);
  EXPECT_EQ(LapEstimator(1, 1, 1).sectors(), 1u);
  bool varied = false;
  std::int64_t first = 0;
  for (int k = 0; k < 50; ++k) {
    LapRecord lap{};
    estimator.estimate(lap, std::nullopt, false, 1.0f, 0.0f);
    // The limits are 2 % either side of 100 s. Four sectors of at least 24 s stay far above the 2
    // s minimum, so it cannot distort the range.
    EXPECT_GE(lap.lap_time, 98'000'000);
    EXPECT_LE(lap.lap_time, 102'000'000);
    EXPECT_EQ(lap.sectors.size(), 4u);
    if (k == 0) first = lap.lap_time;
    // Guards against an estimator that returns the same lap each time, which the range checks
    // alone would accept.
    varied = varied || lap.lap_time != first;
  }
  EXPECT_TRUE(varied);
  // The same seed draws the same laps; the pace scales the draw.
  LapEstimator again(100'000'000, 7, 24301);
  LapEstimator slower(100'000'000, 7, 24301);
  LapRecord a{}, b{};
  // Fresh estimators are needed, because the first one has already moved on by 50 draws.
  again.estimate(a, std::nullopt, false, 1.0f, 0.0f);
  slower.estimate(b, std::nullopt, false, 2.0f, 0.0f);
  EXPECT_EQ(a.lap_time, first);
  // Lap times are whole microseconds, so the slower lap need not be exactly twice the first; a few
  // microseconds are allowed.
  EXPECT_NEAR(static_cast<double>(b.lap_time), 2.0 * static_cast<double>(first), 4.0);
}

TEST(LapEstimator, TheCircuitsBaseIsItsLineAtTheFieldsPace) {
  EXPECT_EQ(pace_speed(0.0f), 30.0f);
  EXPECT_EQ(pace_speed(1.0f), 45.0f);
  EXPECT_EQ(pace_speed(4.0f), 45.0f);
  EXPECT_EQ(pace_speed(-1.0f), 30.0f);
  // 3000 m at 30 m/s take 100 s.
  EXPECT_EQ(base_lap_time(3000.0f, 0.0f), 100'000'000);

  quor_fixtures::TempDir root;
  const auto route = route::Route::default_route();
  // The line's file does not exist yet, so its error must come through with the route's path in
  // front.
  EXPECT_EQ(circuit_estimator(root.path(), route, 0.5f).error().rfind(route.file("ai_track.xml") + ": ", 0), 0u);
  const auto bytes = quor_fixtures::ai::write({quor_fixtures::ai::oval(32, 100.0f, 50.0f, 4)});
  root.write(route.file("ai_track.xml"), std::string(bytes.begin(), bytes.end()));
  const auto line = ai_driver::Line::load_route(root.path(), route);
  ASSERT_TRUE(line);
  const auto estimator = circuit_estimator(root.path(), route, 0.5f);
  ASSERT_TRUE(estimator) << estimator.error();
  // The line is loaded separately here, so the estimator's base is checked against the length of
  // the same oval.
  EXPECT_EQ(estimator->base_lap_time(), base_lap_time(line->length(), 0.5f));
  EXPECT_EQ(estimator->sectors(), 3u);
}

std::string text(const std::vector<std::uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

TEST(DriftPool, TheEntryOfTheDisciplineAndTrack) {
  quor_fixtures::TempDir root;
  // No pool file: no pool, and no error.
  EXPECT_EQ(drift_pool(root.path(), "drift_grand_prix", "donington").value(), std::optional<DriftPoolEntry>{});
  namespace er = quor_fixtures::event_rules;
  root.write(drift_pool_file, text(quor_fixtures::binxml::write(er::drift_pool(er::sample_drift_pool()))));
  EXPECT_EQ(drift_pool(root.path(), "drift_grand_prix", "donington").value(), std::optional(DriftPoolEntry{3, 12000.0f}));
  EXPECT_EQ(drift_pool(root.path(), "drift_battle", "donington").value(), std::optional(DriftPoolEntry{4, 15000.0f}));
  // A match needs both attributes: here the track fits and the discipline does not, on the next
  // line the other way round.
  EXPECT_EQ(drift_pool(root.path(), "drift_freestyle", "donington").value(), std::optional<DriftPoolEntry>{});
  EXPECT_EQ(drift_pool(root.path(), "drift_grand_prix", "silverstone").value(), std::optional<DriftPoolEntry>{});

  // One case for each stage of the checks: a missing attribute, a number that does not parse as
  // unsigned, and a float that parses but is not finite.
  const std::vector<std::pair<er::Attributes, std::string>> bad{
      {{{"discipline", "d"}, {"track", "t"}, {"entrants", "3"}}, "drift_pool.xml Entry needs entrants and base_result"},
      {{{"discipline", "d"}, {"track", "t"}, {"entrants", "-3"}, {"base_result", "1"}},
       "drift_pool.xml entrants: invalid digit found in string"},
      {{{"discipline", "d"}, {"track", "t"}, {"entrants", "3"}, {"base_result", "inf"}},
       "drift_pool.xml base_result not a finite score"},
  };
  for (const auto& [entry, message] : bad) {
    root.write(drift_pool_file, text(quor_fixtures::binxml::write(er::drift_pool({entry}))));
    // The lookup must use the bad entry's own "d" and "t", as an entry that does not match is
    // passed over without an error.
    EXPECT_EQ(drift_pool(root.path(), "d", "t").error(), message);
  }
  root.write(drift_pool_file, text(quor_fixtures::binxml::write({"Pools", {}, std::nullopt, {}})));
  // A wrong root element is reported by the shared configuration helper, so the message lacks the
  // "drift_pool.xml" that the entry errors start with.
  EXPECT_EQ(drift_pool(root.path(), "d", "t").error(), "expected DriftPool");
}

TEST(DriftPool, TheDifficultyOfAStarLevelGivesItsLevelBack) {
  for (std::uint32_t level = 0; level <= 5; ++level) {
    // Ties the strength table to the flashback's thresholds: a changed strength that falls into
    // another star level fails here.
    EXPECT_EQ(flashback::star_level(difficulty(2, level)), level) << level;
  }
  EXPECT_EQ(difficulty(2, 9), 1.0f);
}

TEST(VirtualRace, DrawsRoundTheBaseAndEqualCopiesDrawEqually) {
  VirtualRace race(DriftPoolEntry{3, 10000.0f}, 0.8f, drift_seed);
  // Copied before the first draw, so it keeps the generator's starting state for the replays
  // below.
  const VirtualRace untouched = race;
  std::vector<float> first;
  for (int k = 0; k < 3; ++k) first.push_back(race.drift_score(2, 1.0f));
  for (const float score : first) {
    // The centre is 10000 x 2 laps x 0.8 = 16,000, which puts the scores between 15,200 and
    // 16,800.
    EXPECT_GE(score, 10000.0f * 2.0f * 0.8f * 0.95f);
    EXPECT_LE(score, 10000.0f * 2.0f * 0.8f * 1.05f);
  }
  EXPECT_NE(first[0], first[1]);  // each rival draws its own
  VirtualRace again = untouched;
  for (const float score : first) EXPECT_EQ(again.drift_score(2, 1.0f), score);
  // A factor scales the draw; no pool scores nothing.
  VirtualRace halved = untouched;
  // Starting from the same state, this call uses the same draw as first[0], so only the factor
  // differs. The comparison allows for float rounding, since the factor is multiplied in at a
  // different point.
  EXPECT_FLOAT_EQ(halved.drift_score(2, 0.5f), first[0] * 0.5f);
  VirtualRace none(std::nullopt, 1.0f, drift_seed);
  EXPECT_EQ(none.drift_score(3, 1.0f), 0.0f);
}

}  // namespace
}  // namespace quor_tools::virtual_race
