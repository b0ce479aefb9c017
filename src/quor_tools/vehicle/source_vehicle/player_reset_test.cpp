/*
 * Exercises the reset in two ways. Most tests feed it fixed motions and a car double that records
 * placements, so that tick numbers, targets and retries can be checked exactly on short hand-made
 * lines. The last one drives a loaded runtime: its motion is read afresh before each update, the
 * reset places it through the field, and the field then ticks, so the placement feeds back into
 * what the reset sees.
 */
#include "quor_tools/vehicle/source_vehicle/player_reset.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "quor_fixtures/core/temp_dir.hpp"
#include "quor_fixtures/install/sample_install.hpp"
#include "quor_tools/race/lap_progress.hpp"
#include "quor_tools/vehicle/source_vehicle/multi_runtime.hpp"
#include "quor_tools/vehicle/source_vehicle/runtime.hpp"

namespace quor_tools::source_vehicle::player_reset {
namespace {

namespace rl = quor_world::reset_lines;
namespace fx = quor_fixtures;

// A straight open road along +x, 200 m long, a point every 50 m.
rl::TrackerLine road() {
  // The fourth number is the distance along the line. It equals x here, so targets in metres
  // compare directly with positions.
  const std::vector<rl::LinePoint> points{{0, 0, 0, 0}, {50, 0, 0, 50}, {100, 0, 0, 100}, {150, 0, 0, 150}, {200, 0, 0, 200}};
  auto line = rl::TrackerLine::make(points, false, false, 200.0f);
  EXPECT_TRUE(line.has_value());
  return std::move(*line);
}

// A car double that records where it was put and answers overlap for the first `taken` spots.
class Recorder final : public Car {
 public:
  std::expected<void, std::string> place(const Point& point, const Point& heading) override {
    // The spot is recorded before a refusal is returned, so refused placements count in the tests
    // too.
    placed.push_back({point, heading});
    if (refuse) return std::unexpected("ground query failed");
    return {};
  }
  // The current try is already in the list when this is asked. With `taken` at 2 the sizes 1 and 2
  // answer true and 3 answers false, so the third spot is free.
  std::expected<bool, std::string> overlaps() override { return placed.size() <= taken; }

  std::vector<std::pair<Point, Point>> placed;
  std::size_t taken = 0;
  bool refuse = false;
};

// The velocity points along +x with the given speed and the angular velocity stays zero, so a
// speed of 0 describes a car fully at rest.
Motion at(float x, float z, float speed = 0.0f) {
  Motion m;
  m.position = {x, 0.0f, z};
  m.velocity = {speed, 0.0f, 0.0f};
  m.speed = speed;
  return m;
}

// Runs ticks until the reset ends (or `limit` ticks), the steps with the tick they came in.
std::vector<std::pair<int, Event>> run(PlayerReset& reset, Car& car, const Motion& motion, bool detect, int limit) {
  // The same motion is given on every tick, so a placement does not change what the reset reads.
  // Ticks count from 0 in each call, and stopping at the End keeps a later reset out of the
  // result.
  std::vector<std::pair<int, Event>> out;
  for (int tick = 0; tick < limit; ++tick) {
    auto steps = reset.update(motion, car, detect);
    EXPECT_TRUE(steps.has_value()) << steps.error();
    if (!steps) break;
    for (const auto& s : *steps) out.emplace_back(tick, s);
    if (!out.empty() && std::holds_alternative<End>(out.back().second)) break;
  }
  return out;
}

TEST(PlayerReset, WithoutTrackDataNothingStartsAndTheRequestWaits) {
  PlayerReset reset;
  Recorder car;
  reset.request();
  // 300 ticks of 0.016 s are 4.8 s, well past the two seconds at rest that would start a reset if
  // there were a line.
  for (int i = 0; i < 300; ++i) {
    const auto steps = reset.update(at(10, 0), car, true);
    ASSERT_TRUE(steps.has_value());
    EXPECT_TRUE(steps->empty());
  }
  EXPECT_FALSE(reset.has_track_data());
  EXPECT_FALSE(reset.under_way());
  EXPECT_TRUE(reset.requested());
  EXPECT_EQ(reset.darkness(), 0.0f);
  EXPECT_TRUE(car.placed.empty());
}

TEST(PlayerReset, AMenuResetStartsPlacesHalfWayAndEnds) {
  PlayerReset reset(road());
  Recorder car;
  reset.request();
  // 4 m off the road at rest: the car goes back beside where it stood.
  const auto steps = run(reset, car, at(20, 4), false, 200);
  ASSERT_EQ(steps.size(), 3u);
  EXPECT_EQ(steps[0].first, 0);
  const auto& start = std::get<Start>(steps[0].second);
  EXPECT_FALSE(start.automatic);
  EXPECT_NEAR(start.target, 20.0f, 1e-4f);  // an open line does not move the target ahead
  EXPECT_EQ(steps[1].first, 32);  // the first tick at or past half-way
  const auto& place = std::get<Place>(steps[1].second);
  EXPECT_EQ(place.retries, 0u);
  EXPECT_NEAR(place.point[0], 20.0f, 1e-4f);
  EXPECT_NEAR(place.point[2], 0.0f, 1e-6f);
  EXPECT_NEAR(place.heading[0], 1.0f, 1e-5f);
  // The start tick does not advance the job, so tick n stands at n * 0.016: tick 31 at 0.496, tick
  // 32 at 0.512 and tick 62 at 0.992. Tick 63 would be 1.008, is capped to 1 and ends the reset.
  EXPECT_EQ(steps[2].first, 63);
  EXPECT_TRUE(std::holds_alternative<End>(steps[2].second));
  ASSERT_EQ(car.placed.size(), 1u);
  EXPECT_FALSE(reset.requested());
  EXPECT_FALSE(reset.under_way());
  EXPECT_EQ(reset.darkness(), 0.0f);
}

TEST(PlayerReset, TheScreenDarkensToTheMiddleOfTheReset) {
  PlayerReset reset(road());
  Recorder car;
  reset.request();
  float darkest = 0.0f;
  int darkest_tick = -1;
  for (int tick = 0; tick < 70; ++tick) {
    ASSERT_TRUE(reset.update(at(20, 0), car, false).has_value());
    if (reset.darkness() > darkest) {
      darkest = reset.darkness();
      darkest_tick = tick;
    }
    // Tick 0 only starts the job, with no progress yet, and tick 63 drops it. The bounds keep the
    // check inside the span where the job is running.
    if (tick > 0 && tick < 62) {
      EXPECT_GT(reset.darkness(), 0.0f) << tick;
    }
  }
  EXPECT_GT(darkest, 0.95f);
  // Progress is 0.496 on tick 31 and 0.512 on tick 32, one on each side of the middle, so either
  // may come out darkest.
  EXPECT_TRUE(darkest_tick == 31 || darkest_tick == 32) << darkest_tick;
  EXPECT_EQ(reset.darkness(), 0.0f);
}

TEST(PlayerReset, ACarAtRestIsResetOnceAndOnlyWhileDetecting) {
  {
    PlayerReset reset(road());
    Recorder car;
    // 400 ticks are 6.4 s at rest, over three times what detection needs, so an empty result comes
    // from `detect` being false.
    EXPECT_TRUE(run(reset, car, at(30, 0), false, 400).empty());
  }
  PlayerReset reset(road());
  Recorder car;
  const auto steps = run(reset, car, at(30, 0), true, 400);
  ASSERT_EQ(steps.size(), 3u);
  // Two seconds at rest, 0.016 s a tick.
  EXPECT_GE(steps[0].first, 124);
  // 2 / 0.016 is 125 ticks, and the 125th has number 124. The range leaves room for rounding in
  // the summed time.
  EXPECT_LE(steps[0].first, 127);
  EXPECT_TRUE(std::get<Start>(steps[0].second).automatic);
  // Left at rest where it was put, the car is not reset again.
  EXPECT_TRUE(run(reset, car, at(30, 0), true, 400).empty());
  // Once it moves and stops again, it is.
  (void)run(reset, car, at(30, 0, 5.0f), true, 1);
  // One moving tick was enough to let the detector count again; three steps mean a whole start,
  // placement and end.
  EXPECT_EQ(run(reset, car, at(30, 0), true, 400).size(), 3u);
}

TEST(PlayerReset, ATakenSpotIsTriedFurtherOn) {
  PlayerReset reset(road());
  Recorder car;
  // The tries go to 20, 25 and 30 m, of which the first two are answered as taken.
  car.taken = 2;
  reset.request();
  const auto steps = run(reset, car, at(20, 0), false, 200);
  ASSERT_EQ(steps.size(), 3u);
  const auto& place = std::get<Place>(steps[1].second);
  EXPECT_EQ(place.retries, 2u);
  EXPECT_NEAR(place.distance, 20.0f + 2 * retry_step, 1e-4f);
  EXPECT_NEAR(place.point[0], 30.0f, 1e-4f);
  ASSERT_EQ(car.placed.size(), 3u);
}

TEST(PlayerReset, AResetThatCannotPlaceTheCarFailsAndEnds) {
  {
    PlayerReset reset(road());
    Recorder car;
    // The list holds 1 to 16 entries over the 16 tries, none above `taken`, so each spot is
    // refused and the tries run out.
    car.taken = max_retries;
    reset.request();
    std::optional<std::string> error;
    for (int tick = 0; tick < 100 && !error; ++tick) {
      auto steps = reset.update(at(20, 0), car, false);
      if (!steps) error = steps.error();
    }
    EXPECT_EQ(error, "no free place on the reset line");
    EXPECT_EQ(car.placed.size(), max_retries);
    EXPECT_FALSE(reset.under_way());
    EXPECT_EQ(reset.darkness(), 0.0f);
  }
  PlayerReset reset(road());
  Recorder car;
  // Unlike a taken spot, a failed placement is not tried further on: its own text comes back after
  // a single call.
  car.refuse = true;
  reset.request();
  std::optional<std::string> error;
  for (int tick = 0; tick < 100 && !error; ++tick) {
    auto steps = reset.update(at(20, 0), car, false);
    if (!steps) error = steps.error();
  }
  EXPECT_EQ(error, "ground query failed");
  EXPECT_EQ(car.placed.size(), 1u);
  EXPECT_FALSE(reset.under_way());
}

TEST(PlayerReset, ACircuitMovesASlowCarAheadByHalfAgainItsDistanceFromTheLine) {
  // The sides are 25 m long. The last point lies at 75 m, and the closing side back to the first
  // makes up the total of 100.
  const std::vector<rl::LinePoint> square{{0, 0, 0, 0}, {25, 0, 0, 25}, {25, 0, 25, 50}, {0, 0, 25, 75}};
  PlayerReset reset(rl::TrackerLine::make(square, true, false, 100.0f));
  Recorder car;
  reset.request();
  const auto steps = reset.update(at(10, -4), car, false);
  ASSERT_TRUE(steps.has_value());
  ASSERT_EQ(steps->size(), 1u);
  // The car at (10, -4) is 4 m from the line beside its 10 m mark. Half again that distance is 6
  // m, so the target is 10 + 6 = 16.
  EXPECT_NEAR(std::get<Start>(steps->front()).target, 16.0f, 1e-3f);
}

TEST(PlayerReset, ARestartForgetsTheResetUnderWay) {
  PlayerReset reset(road());
  Recorder car;
  reset.request();
  // Ten ticks are one start and nine steps, a progress of 0.144, so the restart comes before any
  // placement.
  for (int tick = 0; tick < 10; ++tick) ASSERT_TRUE(reset.update(at(20, 0), car, false).has_value());
  EXPECT_TRUE(reset.under_way());
  reset.restart();
  EXPECT_FALSE(reset.under_way());
  EXPECT_FALSE(reset.requested());
  EXPECT_EQ(reset.darkness(), 0.0f);
  // The line belongs to the track and not to one reset, so it outlives the restart.
  EXPECT_TRUE(reset.has_track_data());
}

TEST(PlayerReset, TheLineOfALapProgress) {
  quor_formats::progress::Progress progress;
  progress.total_distance = 300.0f;
  progress.points = {{0.0f, {0, 0, 0}}, {100.0f, {100, 0, 0}}, {200.0f, {100, 0, 100}}};
  const auto circuit = line_of(progress, false);
  ASSERT_TRUE(circuit.has_value());
  EXPECT_TRUE(circuit->closed());
  // The length is the progress's total, 300, and not the last point's 200: the closing stretch
  // counts.
  EXPECT_EQ(circuit->length(), 300.0f);
  progress.kind = quor_formats::progress::Kind::point_to_point;
  progress.total_distance = 200.0f;
  // Point 1 is a corner, reached along +x and left along +z, so the x component near 1 checked
  // below tells which of the two segments gave the direction.
  const auto run = line_of(progress, true);
  ASSERT_TRUE(run.has_value());
  EXPECT_FALSE(run->closed());
  // Backwards, a point heads along the segment arriving at it.
  EXPECT_NEAR(run->directions()[1][0], 1.0f, 1e-5f);
  // A single point spans no segment, so no line can be made from it.
  progress.points.resize(1);
  EXPECT_FALSE(line_of(progress, false).has_value());
}

// The sample car driven off the road is put back on it, heading along the line, at rest.
class RuntimeCar final : public Car {
 public:
  explicit RuntimeCar(multi::MultiRuntime& field) : field_(field) {}
  std::expected<void, std::string> place(const Point& point, const Point& heading) override {
    // Index 0 is the one car of a field made by `alone`, which is also why no overlap is ever
    // reported.
    return field_.place_at_rest(0, point, heading);
  }
  std::expected<bool, std::string> overlaps() override { return false; }

 private:
  multi::MultiRuntime& field_;
};

Motion motion_of(const Runtime& rt) {
  const auto pose = rt.pose();
  const auto v = rt.velocity();
  const auto w = rt.angular_velocity();
  Motion m;
  // Row 3 of the pose is the position; row 2, compared with the heading further down, is the
  // forward axis.
  m.position = {pose[3][0], pose[3][1], pose[3][2]};
  m.velocity = {v[0], v[1], v[2]};
  m.angular_velocity = {w[0], w[1], w[2]};
  m.speed = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  return m;
}

TEST(PlayerResetSample, ACarOffTheRoadIsPutBackOnIt) {
  fx::TempDir dir;
  ASSERT_TRUE(fx::sample_install::write(dir.path()).has_value());
  const auto route = route::Route::default_route();
  auto progress = lap_progress::load_route(dir.path(), route);
  ASSERT_TRUE(progress.has_value()) << progress.error();
  auto line = line_of(progress->progress, route.subroute() == 1);
  ASSERT_TRUE(line.has_value());
  auto rt = Runtime::load(dir.path(), route, car::Car::default_car(), "slot_00", single_car_identity);
  ASSERT_TRUE(rt.has_value()) << rt.error();
  // The car stands 8 m to the side of the line's point at 40 m, turned across it.
  const auto [on_line, along] = line->point_at(40.0f);
  // (-z, x) is the line's direction turned a quarter in the ground plane. For a line along +z the
  // car stands 8 m towards -x and faces +x, across the line.
  const Point aside{on_line[0] - along[2] * 8.0f, on_line[1], on_line[2] + along[0] * 8.0f};
  auto off = rt->placement(aside, {along[2], 0.0f, -along[0]});
  ASSERT_TRUE(off.has_value()) << off.error();
  rt->commit_placement(*off);
  const Point before = motion_of(*rt).position;
  EXPECT_GT(std::hypot(before[0] - on_line[0], before[2] - on_line[2]), 7.0f);

  PlayerReset reset(std::move(line));
  // The runtime moves into the field, so the reference used from here on is taken from the field,
  // which must outlive both it and the car wrapper.
  multi::MultiRuntime field = multi::MultiRuntime::alone(std::move(*rt), std::nullopt);
  const Runtime& ticked = field.runtime(0);
  RuntimeCar car(field);
  reset.request();
  std::vector<Event> steps;
  for (int tick = 0; tick < 100; ++tick) {
    auto stepped = reset.update(motion_of(ticked), car, false);
    ASSERT_TRUE(stepped.has_value()) << stepped.error();
    steps.insert(steps.end(), stepped->begin(), stepped->end());
    if (!steps.empty() && std::holds_alternative<End>(steps.back())) break;
    // The field ticks after the reset's update, so the car settles from the placement on tick 32
    // through tick 62, 31 field ticks, before the End breaks the loop.
    ASSERT_TRUE(field.tick(std::array{Controls{}}).has_value());
  }
  ASSERT_EQ(steps.size(), 3u);
  const auto& place = std::get<Place>(steps[1]);
  EXPECT_EQ(place.retries, 0u);
  const auto pose = ticked.pose();
  // On the line (the car settles a little on its springs in the ticks after the placement),
  // heading along it, nearly at rest.
  EXPECT_NEAR(pose[3][0], place.point[0], 0.3f);
  EXPECT_NEAR(pose[3][2], place.point[2], 0.3f);
  // The horizontal dot product of the forward axis and the heading is 1 when they agree; on level
  // ground 0.01 allows about 8 degrees.
  EXPECT_NEAR(pose[2][0] * place.heading[0] + pose[2][2] * place.heading[2], 1.0f, 0.01f);
  EXPECT_LT(motion_of(ticked).speed, 0.5f);
  EXPECT_TRUE(ticked.ground_below(pose[3][0], pose[3][1], pose[3][2]));
}

}  // namespace
}  // namespace quor_tools::source_vehicle::player_reset
