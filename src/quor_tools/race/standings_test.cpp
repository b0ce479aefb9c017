#include "quor_tools/race/standings.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "quor_tools/testing/race_lines.hpp"

namespace quor_tools::race {
namespace {

using ai_driver::Line;
using ai_driver::Vec3;

// A 1,000 m square loop from (0, 0, 0): arc x lies x metres along the side z = 0 for x below
// 250, then up the side x = 250, and so on.
const Line& loop() {
  static const Line line = *Line::make(test::square_loop(250.0f, 25));
  return line;
}

// Four cars at arcs 50, 990 (10 m behind the line), 100 and 20, racing `laps` laps.
Standings four(std::uint32_t laps) {
  const std::vector<Vec3> positions{{50.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 10.0f}, {100.0f, 0.0f, 0.0f}, {20.0f, 0.0f, 0.0f}};
  return Standings::make(loop(), laps, {0.0f, 0.0f, 0.0f}, positions);
}

// Moves entrant `i` to arc `x` with the others where they were.
void drive(Standings& s, std::size_t i, double x, double now, std::span<const std::size_t> line_finishers = {}) {
  std::vector<double> samples;
  for (const Car& car : s.cars) samples.push_back(car.last_position);
  samples[i] = x;
  s.step(samples, line_finishers, now);
}

// Drives entrant `i` forward by `metres` in steps of 100 m.
void advance(Standings& s, std::size_t i, double metres, double now, std::span<const std::size_t> line_finishers = {}) {
  for (double left = metres; left > 0.0; left -= 100.0) {
    drive(s, i, std::fmod(s.cars[i].last_position + std::min(left, 100.0), 1000.0), now, line_finishers);
  }
}

TEST(Standings, StartDistancesWrapAroundTheLine) {
  const Standings s = four(2);
  EXPECT_EQ(s.lap_length, 1000.0);
  EXPECT_EQ(s.start_distance, 0.0f);
  ASSERT_EQ(s.cars.size(), 4u);
  EXPECT_EQ(s.cars[0].distance, 50.0);
  EXPECT_EQ(s.cars[1].distance, -10.0);
  EXPECT_EQ(s.cars[1].last_position, 990.0);
  EXPECT_EQ(s.order(), (std::vector<std::size_t>{2, 0, 3, 1}));
  EXPECT_EQ(s.position(1), 4u);
  EXPECT_EQ(s.position(9), 0u);
  EXPECT_FALSE(s.over());

  EXPECT_EQ(wrap(600.0, 1000.0), -400.0);
  EXPECT_EQ(wrap(-500.0, 1000.0), -500.0);
  EXPECT_EQ(wrap(500.0, 1000.0), -500.0);
  EXPECT_EQ(wrap(-2100.0, 1000.0), -100.0);
}

TEST(Standings, ACarBehindTheLineCoversTheGapBeforeItsFirstLap) {
  Standings s = four(2);
  drive(s, 1, 0.0, 1.0);
  EXPECT_EQ(s.cars[1].distance, 0.0);
  advance(s, 1, 990.0, 2.0);
  EXPECT_EQ(s.cars[1].distance, 990.0);
  EXPECT_TRUE(s.cars[1].lap_ends.empty());
  drive(s, 1, 0.0, 3.0);
  EXPECT_EQ(s.cars[1].lap_ends, (std::vector<double>{3.0}));
}

TEST(Standings, AJumpOfMoreThanHalfALapIsTheShortWayRound) {
  Standings s = four(2);
  drive(s, 3, 5.0, 1.0);
  EXPECT_EQ(s.cars[3].distance, 5.0);
  drive(s, 3, 995.0, 2.0);  // backwards over the line
  EXPECT_EQ(s.cars[3].distance, -5.0);
  drive(s, 3, 495.0, 3.0);  // exactly half a lap counts as backwards
  EXPECT_EQ(s.cars[3].distance, -505.0);
}

TEST(Standings, FinishesByDistanceAndByLineCrossing) {
  Standings s = four(2);
  const std::vector<std::size_t> timed{2};
  advance(s, 0, 1950.0, 10.0, timed);
  EXPECT_EQ(s.cars[0].lap_ends, (std::vector<double>{10.0, 10.0}));
  EXPECT_TRUE(s.cars[0].status == Status::finished());
  EXPECT_EQ(s.cars[0].finish, 10.0);
  // A lap-timed car never finishes by distance, however far it goes.
  advance(s, 2, 2900.0, 11.0, timed);
  EXPECT_TRUE(s.cars[2].status == Status::racing());
  EXPECT_EQ(s.cars[2].lap_ends.size(), 2u);  // laps stop at the target
  s.line_crossing(2, 1, 12.0);
  EXPECT_TRUE(s.cars[2].status == Status::racing());
  s.line_crossing(2, 2, 12.5);
  s.line_crossing(7, 2, 12.5);
  EXPECT_TRUE(s.cars[2].status == Status::finished());
  EXPECT_EQ(s.cars[2].finish, 12.5);
  // Finished entrants are not moved again.
  const double kept = s.cars[0].distance;
  drive(s, 0, 100.0, 13.0);
  EXPECT_EQ(s.cars[0].distance, kept);
  EXPECT_EQ(s.order(), (std::vector<std::size_t>{0, 2, 3, 1}));
  EXPECT_TRUE(s.leader_flag());
}

TEST(Standings, UpdateProjectsThePositions) {
  Standings s = four(1);
  const std::vector<Vec3> positions{{250.0f, 0.0f, 30.0f}, {3.0f, 0.0f, -2.0f}, {100.0f, 0.0f, 0.0f}, {20.0f, 0.0f, 0.0f}};
  s.update(loop(), positions, {}, 0.5);
  EXPECT_EQ(s.cars[0].distance, 280.0);
  EXPECT_EQ(s.cars[1].distance, 3.0);
  s.reset(loop(), std::vector<Vec3>{{10.0f, 0.0f, 0.0f}});
  ASSERT_EQ(s.cars.size(), 1u);
  EXPECT_EQ(s.cars[0].distance, 10.0);
}

TEST(Standings, FinalizeRetiresPlayersAndStopsStandingCars) {
  // The player has finished: an AI car at 2.0 m/s is out, counted as stopped.
  Standings done = four(1);
  advance(done, 0, 1000.0, 60.0);
  ASSERT_TRUE(done.cars[0].status == Status::finished());
  const std::vector<std::size_t> player{0};
  done.finalize(std::vector<double>{0.0, 2.0, 2.2352, 30.0}, player, 70.0);
  EXPECT_TRUE(done.cars[1].status == Status::out(Out::Stopped));
  EXPECT_TRUE(done.cars[2].status == Status::out(Out::Stopped));
  // Without an estimator the rest of the race is covered at the car's average: 1000 - 20 m at
  // 20 / 70 m/s, the average being under 1 m/s counting as 1.
  EXPECT_TRUE(done.cars[3].status == Status::estimated());
  EXPECT_EQ(done.cars[3].finish, 70.0 + 980.0 / 1.0);
  EXPECT_TRUE(done.ended);
  EXPECT_TRUE(done.over());

  // The player retired: the same slow car gets an estimate.
  Standings retired = four(1);
  retired.finalize(std::vector<double>{10.0, 2.0, 2.0, 2.0}, player, 100.0);
  EXPECT_TRUE(retired.cars[0].status == Status::out(Out::Retired));
  EXPECT_TRUE(retired.cars[1].status == Status::estimated());
  // Behind the line: no average yet, so its speed, at least 1 m/s: (1000 + 10) / 2.
  EXPECT_EQ(retired.cars[1].finish, 100.0 + 1010.0 / 2.0);
  EXPECT_EQ(retired.cars[2].finish, 100.0 + 900.0 / 1.0);

  // Entrants beyond the speeds are left as they are.
  Standings short_list = four(1);
  short_list.finalize(std::vector<double>{1.0}, {}, 5.0);
  EXPECT_TRUE(short_list.cars[0].status == Status::out(Out::Stopped));
  EXPECT_TRUE(short_list.cars[1].status == Status::racing());
  EXPECT_TRUE(short_list.over());
}

TEST(Standings, FinalizeThroughTheEstimator) {
  Standings s = four(3);
  s.estimator.emplace(60'000'000, 3, 24301);
  // Car 0 ended lap 1 at 100 s and is halfway round lap 2 at 160 s: the running lap takes
  // 60 / 0.5 = 120 s, the last lap repeats it.
  advance(s, 0, 950.0, 100.0);
  ASSERT_EQ(s.cars[0].lap_ends, (std::vector<double>{100.0}));
  advance(s, 0, 500.0, 150.0);
  // Car 3 has done its three laps by distance and would finish there; as a lap-timed car it
  // waits, and its finish is the end of its last recorded lap.
  const std::vector<std::size_t> timed{3};
  advance(s, 3, 2980.0, 140.0, timed);
  ASSERT_EQ(s.cars[3].lap_ends.size(), 3u);
  drive(s, 2, 125.0, 150.0, timed);
  s.finalize(std::vector<double>{30.0, 30.0, 30.0, 30.0}, {}, 160.0);
  EXPECT_EQ(s.cars[0].lap_ends, (std::vector<double>{100.0, 220.0, 340.0}));
  EXPECT_EQ(s.cars[0].finish, 340.0);
  EXPECT_TRUE(s.cars[0].status == Status::estimated());
  EXPECT_EQ(s.cars[3].finish, 140.0);
  // No lap done and an eighth of a lap: the time so far over the fraction. Car 1, 10 m behind the
  // line, has no fraction: three laps drawn within 2 % of the base, each repeating the first.
  EXPECT_EQ(s.cars[2].lap_ends.size(), 3u);
  EXPECT_EQ(s.cars[2].lap_ends[0], 1280.0);  // 160 s over 125 / 1000
  ASSERT_EQ(s.cars[1].lap_ends.size(), 3u);
  const double first = s.cars[1].lap_ends[0];
  EXPECT_GE(first, 58.8);
  EXPECT_LE(first, 61.2);
  EXPECT_DOUBLE_EQ(s.cars[1].lap_ends[2], 3 * first);
  EXPECT_EQ(s.order(), (std::vector<std::size_t>{3, 1, 0, 2}));
}

TEST(Standings, ClassificationLines) {
  Standings s = four(2);
  s.cars[0].status = Status::finished();
  s.cars[0].finish = 125.5;
  s.cars[1].status = Status::finished();
  s.cars[1].finish = 127.25;
  s.cars[2].status = Status::estimated();
  s.cars[2].finish = 130.0;
  s.cars[3].status = Status::out(Out::Stopped);
  s.cars[3].distance = 1500.0;
  const std::vector<std::string> names{"You", "Ana", "Bo"};
  EXPECT_EQ(s.classification(names), (std::vector<std::string>{"1. You  2:05.500", "2. Ana  +1.750",
                                                               "3. Bo  +4.500 (est.)", "4. ?  DNF, 1 lap"}));

  Standings mixed = four(2);
  mixed.cars[0].status = Status::out(Out::Retired);
  mixed.cars[1].status = Status::out(Out::Wrecked);
  mixed.cars[1].distance = 2400.0;
  mixed.cars[3].status = Status::out(Out::Disqualified);
  mixed.cars[2].distance = 1999.6;
  EXPECT_EQ(mixed.classification(names), (std::vector<std::string>{"1. Ana  Wrecked, 2 laps", "2. Bo  running, 0 m to go",
                                                                   "3. You  Retired, 0 laps", "4. ?  Disqualified, 0 laps"}));
  mixed.cars[2].distance = 1000.5;  // ties to even
  EXPECT_EQ(mixed.classification(names)[1], "2. Bo  running, 1000 m to go");

  Standings limited = four(2);
  limited.time_limit = 600.0;
  limited.cars[0].status = Status::finished();
  limited.cars[0].distance = 2500.0;  // beyond the target: folded onto the last lap
  limited.cars[2].status = Status::estimated();
  limited.cars[2].distance = 1234.5;
  EXPECT_EQ(limited.classification(names),
            (std::vector<std::string>{"1. You  2.500 laps", "2. Bo  1.234 laps (est.)", "3. ?  running, 1980 m to go",
                                      "4. Ana  running, 2010 m to go"}));
  EXPECT_TRUE(Standings{}.classification(names).empty());
}

TEST(Standings, RunningOrders) {
  Standings s = four(2);
  s.cars[3].status = Status::finished();  // a finish set without a time sorts by distance
  s.cars[1].status = Status::finished();
  s.cars[1].finish = 90.0;
  s.cars[0].status = Status::out(Out::Wrecked);  // out shares the racing rank
  s.cars[0].distance = 150.0;
  EXPECT_EQ(s.order(), (std::vector<std::size_t>{3, 1, 0, 2}));
  s.cars[3].finish = 95.0;
  EXPECT_EQ(s.order(), (std::vector<std::size_t>{1, 3, 0, 2}));
  s.cars[2].distance = std::numeric_limits<double>::quiet_NaN();  // NaN sorts above everything
  EXPECT_EQ(s.order(), (std::vector<std::size_t>{1, 3, 2, 0}));

  Standings limited = four(3);
  limited.time_limit = 300.0;
  limited.cars[3].status = Status::estimated();
  limited.cars[1].distance = 5000.0;  // 5 laps fold to 3.0
  limited.cars[0].distance = 2900.0;
  EXPECT_EQ(limited.order(), (std::vector<std::size_t>{3, 1, 0, 2}));
  EXPECT_EQ(limited.folded_progress(1), 3.0);
  EXPECT_FALSE(limited.leader_flag());

  const std::vector<double> factors{1.0, 1.0, 1.0, 200.0};
  EXPECT_EQ(limited.lemans_results_order(factors), (std::vector<std::size_t>{3, 1, 0, 2}));
  EXPECT_EQ(limited.lemans_results_order(std::vector<double>{1.0, 1.0, 1.0, 1.0}),
            (std::vector<std::size_t>{1, 0, 2, 3}));
}

TEST(Standings, TimeLimitedRaces) {
  Standings s = four(60);
  s.time_limit = 1000.0;
  advance(s, 0, 61'000.0, 10.0);
  EXPECT_EQ(s.cars[0].lap_ends.size(), 61u);  // beyond 60: not bounded, not folded
  EXPECT_TRUE(s.cars[0].status == Status::racing());
  EXPECT_EQ(s.folded_progress(0), 61.05);

  Standings bounded = four(51);
  bounded.time_limit = 1000.0;
  advance(bounded, 0, 52'000.0, 10.0);
  EXPECT_EQ(bounded.cars[0].lap_ends.size(), 51u);

  drive(bounded, 3, 50.0, 1000.0);
  EXPECT_TRUE(bounded.ended);
  for (const Car& car : bounded.cars) EXPECT_EQ(car.finish, 1000.0);
  drive(bounded, 3, 100.0, 1001.0);  // the race is closed
  EXPECT_EQ(bounded.cars[3].distance, 50.0);

  // Closed early: the player retires, the others are carried to the limit at their average.
  Standings early = four(5);
  early.time_limit = 600.0;
  advance(early, 2, 200.0, 100.0);
  early.finalize(std::vector<double>{20.0, -3.0, 20.0, 20.0}, std::vector<std::size_t>{0}, 200.0);
  EXPECT_TRUE(early.cars[0].status == Status::out(Out::Retired));
  EXPECT_EQ(early.cars[2].distance, 300.0 + 400.0 * 1.5);
  EXPECT_EQ(early.cars[1].distance, -10.0);  // a negative speed counts as 0
  EXPECT_EQ(early.cars[1].finish, 600.0);
  EXPECT_TRUE(early.cars[1].status == Status::estimated());
}

TEST(Standings, EmptyFieldGapsClassesAndLaps) {
  const Standings empty;
  EXPECT_TRUE(empty.over());
  EXPECT_TRUE(empty.order().empty());
  EXPECT_FALSE(empty.leader_flag());

  Standings s = four(3);
  EXPECT_EQ(s.neighbour_gaps(0), (std::pair<std::optional<double>, std::optional<double>>{50.0, 30.0}));
  EXPECT_EQ(s.neighbour_gaps(1).second, std::nullopt);
  s.cars[3].status = Status::out(Out::Retired);
  EXPECT_EQ(s.neighbour_gaps(0).second, std::nullopt);
  EXPECT_EQ(s.neighbour_gaps(8).first, std::nullopt);
  // In seconds at the estimator's pace: the lap of 1000 m in 50 s.
  EXPECT_EQ(s.gap_seconds(50.0), std::nullopt);  // no estimator
  s.estimator.emplace(50'000'000, 3, 1);
  EXPECT_EQ(s.lap_length, 1000.0);
  EXPECT_DOUBLE_EQ(*s.gap_seconds(50.0), 2.5);

  const std::vector<std::int32_t> classes{2, -4, 9};
  // Order 2, 0, 3, 1: classes 5, 2, 0 (beyond the list), 0.
  EXPECT_EQ(s.class_positions(classes), (std::vector<std::size_t>{0, 1, 0, 0}));

  s.cars[0].lap_ends = {100.0, 190.0, 280.0, 375.0};
  EXPECT_EQ(s.lap_times(0), (std::vector<double>{100.0, 90.0, 90.0, 95.0}));
  EXPECT_EQ(s.best_lap(0), (std::pair<double, std::size_t>{90.0, 2}));
  EXPECT_EQ(s.best_lap(1), std::nullopt);
  EXPECT_TRUE(s.lap_times(40).empty());

  // The leader on its last lap: within 250 m of the line, and less than a lap.
  s.cars[2].distance = 2760.0;
  EXPECT_TRUE(s.leader_flag());
  s.cars[2].distance = 2740.0;
  EXPECT_FALSE(s.leader_flag());
}

TEST(Standings, TimeFormatsAndGridSlots) {
  EXPECT_EQ(format_time(65.0424), "1:05.042");
  EXPECT_EQ(format_time(0.0005), "0:00.001");
  EXPECT_EQ(format_time(-3.0), "0:00.000");
  EXPECT_EQ(format_time(std::numeric_limits<double>::quiet_NaN()), "0:00.000");
  EXPECT_EQ(format_time(3725.5), "62:05.500");
  EXPECT_EQ(format_lemans_time(0.004), "--:--:--");
  EXPECT_EQ(format_lemans_time(0.005), "00:00.01");
  EXPECT_EQ(format_lemans_time(3725.5), "62:05.50");
  EXPECT_EQ(format_lemans_time(360000.0), "6000:00.00");

  std::vector<std::size_t> asked;
  const auto draw = [&](std::size_t n) {
    asked.push_back(n);
    return n + 4;  // out of range: the slot stays inside the spread
  };
  EXPECT_EQ(grid_slot(0, 3, 10, draw), 2u);
  EXPECT_EQ(grid_slot(12, 5, 10, draw), 9u);
  EXPECT_EQ(asked, (std::vector<std::size_t>{3, 1}));
  EXPECT_EQ(grid_slot(4, 0, 10, draw), 3u);
  EXPECT_EQ(grid_slot(1, 3, 0, draw), 0u);
  EXPECT_EQ(asked.size(), 2u);
}

}  // namespace
}  // namespace quor_tools::race
