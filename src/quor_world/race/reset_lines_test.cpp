#include "quor_world/race/reset_lines.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace quor_world::reset_lines {
namespace {

constexpr float nan = std::numeric_limits<float>::quiet_NaN();

// A square loop of side 25 at ground level: corners at distances 0, 25, 50 and 75.
// Lengths come from the refined seed, within a few units in the last place.
void expect_near(const Point& actual, const Point& expected) {
  for (std::size_t k = 0; k < 3; ++k) EXPECT_NEAR(actual[k], expected[k], 1e-6f) << "component " << k;
}

std::vector<LinePoint> square() { return {{0, 0, 0, 0}, {25, 0, 0, 25}, {25, 0, 25, 50}, {0, 0, 25, 75}}; }

TrackerLine line(std::vector<LinePoint> points, bool closed, float length = 100.0f, bool backward = false) {
  auto made = TrackerLine::make(points, closed, backward, length);
  EXPECT_TRUE(made.has_value());
  return std::move(*made);
}

TEST(TrackerLine, RefusesInvalidLines) {
  const struct {
    std::vector<LinePoint> points;
    bool closed;
    float length;
  } refused[] = {
      {square(), true, nan},
      {{{0, 0, 0, 0}}, false, 10},
      {{{0, 0, 0, 0}, {1, nan, 0, 1}}, false, 10},
      {{{0, 0, 0, 0}, {1, 0, 0, std::numeric_limits<float>::infinity()}}, false, 10},
      {{{0, 0, 0, 0}, {1, 0, 0, 0}}, false, 10},  // distances must rise
      {{{0, 0, 0, 5}, {1, 0, 0, 2}}, false, 10},
      {square(), true, 75},  // a loop no longer than its last distance
  };
  for (const auto& r : refused) EXPECT_FALSE(TrackerLine::make(r.points, r.closed, false, r.length));
  EXPECT_TRUE(TrackerLine::make(square(), true, false, 75.5f));
  // An open line's length is its last distance, whatever is given.
  EXPECT_EQ(line(square(), false, 1000).length(), 75.0f);
}

TEST(TrackerLine, DirectionsLeaveOrArriveAtEachPoint) {
  const TrackerLine loop = line(square(), true);
  EXPECT_EQ(loop.directions()[0], (Point{1, 0, 0}));
  EXPECT_EQ(loop.directions()[3], (Point{0, 0, -1}));  // the way back to the start
  const TrackerLine back = line(square(), true, 100, true);
  EXPECT_EQ(back.directions()[0], (Point{0, 0, -1}));
  EXPECT_EQ(back.directions()[1], (Point{1, 0, 0}));
  const TrackerLine open = line(square(), false);
  EXPECT_EQ(open.directions()[3], (Point{-1, 0, 0}));  // the end has only its arriving segment
  const TrackerLine open_back = line(square(), false, 0, true);
  EXPECT_EQ(open_back.directions()[0], (Point{1, 0, 0}));
  // Points above one another give no direction; a climb counts only horizontally.
  const TrackerLine climb = line({{0, 0, 0, 0}, {0, 5, 0, 5}, {0, 5, 3, 8}}, false);
  EXPECT_EQ(climb.directions()[0], (Point{0, 0, 0}));
  expect_near(climb.directions()[1], {0, 0, 1});
}

TEST(TrackerLine, NormaliseWrapsOrClamps) {
  const TrackerLine loop = line(square(), true);
  EXPECT_EQ(loop.normalise(130), 30.0f);
  EXPECT_EQ(loop.normalise(-10), 90.0f);
  EXPECT_EQ(loop.normalise(100), 0.0f);
  EXPECT_EQ(loop.step(95, 10), 5.0f);
  const TrackerLine open = line(square(), false);
  EXPECT_EQ(open.normalise(-10), 0.0f);
  EXPECT_EQ(open.normalise(130), 75.0f);
  // A loop starting at distance 10 keeps its distances in [10, 110).
  const TrackerLine shifted = line({{0, 0, 0, 10}, {25, 0, 0, 35}, {25, 0, 25, 60}, {0, 0, 25, 85}}, true);
  EXPECT_EQ(shifted.normalise(5), 105.0f);
}

TEST(TrackerLine, PointAtInterpolatesAndWraps) {
  const TrackerLine loop = line(square(), true);
  // The direction blends those of the segment's two points: (1, 0, 0) and (0, 0, 1) at 0.4.
  const auto [p, d] = loop.point_at(10);
  EXPECT_EQ(p, (Point{10, 0, 0}));
  expect_near(d, {0.6f / std::sqrt(0.52f), 0, 0.4f / std::sqrt(0.52f)});
  // On the way back (75 to 100) the position runs from (0, 0, 25) to the start.
  const auto [back, back_dir] = loop.point_at(90);
  expect_near(back, {0, 0, 10});
  expect_near(back_dir, {0.6f / std::sqrt(0.52f), 0, -0.4f / std::sqrt(0.52f)});
  const auto [mid, mid_dir] = loop.point_at(37.5f);
  EXPECT_EQ(mid, (Point{25, 0, 12.5f}));
  expect_near(mid_dir, {-std::sqrt(0.5f), 0, std::sqrt(0.5f)});
  const auto [corner, corner_dir] = loop.point_at(25);
  EXPECT_EQ(corner, (Point{25, 0, 0}));
  expect_near(corner_dir, {0, 0, 1});
  // An open line ends at its last point.
  const TrackerLine open = line(square(), false);
  EXPECT_EQ(open.point_at(200).first, (Point{0, 0, 25}));
  EXPECT_EQ(open.point_at(200).second, (Point{-1, 0, 0}));
  EXPECT_EQ(open.point_at(-5).first, (Point{0, 0, 0}));
}

TEST(ResetTracker, FollowsTheCarAndSearchesAgainAfterAJump) {
  // A long straight of 40 points, 10 m apart.
  std::vector<LinePoint> points;
  for (int i = 0; i < 40; ++i) points.push_back({10.0f * i, 0, 0, 10.0f * i});
  const TrackerLine straight = line(points, false);
  Tracker t;
  t.update(straight, {53, 0, 2});
  EXPECT_TRUE(t.valid);
  EXPECT_EQ(t.segment, 5u);
  EXPECT_EQ(t.distance, 53.0f);
  t.update(straight, {71, 0, -3});
  EXPECT_EQ(t.segment, 7u);
  EXPECT_EQ(t.distance, 71.0f);
  // Far beyond the window: the whole line is searched.
  t.update(straight, {301, 0, 0});
  EXPECT_EQ(t.segment, 30u);
  EXPECT_EQ(t.distance, 301.0f);
  // Within the window but 31 m off the line: searched again, the answer stays the nearest.
  t.update(straight, {305, 0, 31});
  EXPECT_EQ(t.segment, 30u);
  // Ties go to the first segment: a point on a corner belongs to the segment ending there.
  Tracker corner;
  corner.update(straight, {20, 0, 0});
  EXPECT_EQ(corner.segment, 1u);
  EXPECT_EQ(corner.distance, 20.0f);

  // On a loop the window wraps past the start.
  const TrackerLine loop = line(square(), true);
  Tracker round;
  round.update(loop, {2, 0, 20});
  EXPECT_EQ(round.segment, 3u);
  EXPECT_EQ(round.distance, 80.0f);
  round.update(loop, {3, 0, -1});
  EXPECT_EQ(round.segment, 0u);
  EXPECT_EQ(round.distance, 3.0f);
}

TEST(ResetDetector, FiresOncePerStandstill) {
  Detector d;
  const Point still{0.1f, 0, 0};
  int fired = 0;
  int first = -1;
  for (int tick = 0; tick < 500; ++tick) {
    if (d.update(still, {0.2f, 0, 0}, 0.1f, 0.016f)) {
      ++fired;
      if (first < 0) first = tick;
    }
  }
  EXPECT_EQ(fired, 1);
  EXPECT_GE(first, 125);  // after 2 s of 0.016 s ticks
  EXPECT_LE(first, 126);
  // Any motion above the thresholds starts the count again.
  EXPECT_FALSE(d.update(still, {0.9f, 0, 0}, 0.1f, 0.016f));
  EXPECT_EQ(d.timer, 0.0f);
  EXPECT_FALSE(d.update(still, still, 0.2f, 0.016f));
  int again = 0;
  for (int tick = 0; tick < 500; ++tick) again += d.update(still, still, 0.0f, 0.016f) ? 1 : 0;
  EXPECT_EQ(again, 1);
}

TEST(ResetJob, DarknessAndTarget) {
  const auto dark = [](float progress) { return Job{progress}.darkness(); };
  EXPECT_EQ(dark(0.0f), 0.0f);
  EXPECT_EQ(dark(1.0f), 0.0f);
  EXPECT_EQ(dark(0.5f), 1.0f);
  EXPECT_EQ(dark(0.25f), 0.5f);
  EXPECT_EQ(dark(-1.0f), 0.0f);
  EXPECT_EQ(dark(2.0f), 0.0f);

  const TrackerLine loop = line(square(), true);
  // The car 4 m beside the line point at distance 10: put back 6 m further on.
  EXPECT_NEAR(target(loop, {10, 0, 4}, 10, 10, false, 0), 16.0f, 1e-5f);
  EXPECT_EQ(target(loop, {10, 0, 4}, 110, 15, false, 0), 10.0f);
  const TrackerLine open = line(square(), false);
  EXPECT_EQ(target(open, {}, 70, 0, true, 60), 60.0f);
  EXPECT_EQ(target(open, {}, 70, 0, false, 60), 70.0f);
  EXPECT_EQ(target(open, {}, 90, 0, false, 60), 75.0f);
}

TEST(StopDrivetrain, StopsTheWheelsAndPicksTheGearOfBestTorque) {
  Drivetrain car;
  car.wheels = 4;
  car.spin = {30, 31, 32, 33};
  car.rolling_radius = {0.3f, 0.3f, 0.32f, 0.32f};
  car.ratios = {0.0f, 3.2f, 2.1f, 1.5f, 1.1f, 0.9f};
  car.torque_curve.fill(300.0f);
  car.gear = 5;
  car.engine_speed = 700.0f;
  car.idle_speed = 80.0f;
  stop_drivetrain(car);
  EXPECT_EQ(car.spin, (std::array<float, 4>{0, 0, 0, 0}));
  // At rest every gear sees the torque at engine speed 0; of equal torques the first gear wins.
  EXPECT_EQ(car.gear, 1);
  EXPECT_EQ(car.engine_speed, 0.0f);

  // No torque at rest: no gear wins, gear 0 of ratio 0 idles and is stored as gear 1.
  Drivetrain flat = car;
  flat.torque_curve.fill(0.0f);
  flat.torque_curve[5] = 400.0f;
  flat.engine_speed = 500.0f;
  stop_drivetrain(flat);
  EXPECT_EQ(flat.gear, 1);
  EXPECT_EQ(flat.engine_speed, 80.0f);

  // A gear 0 with a ratio takes part, and a win of gear 0 is stored as 1 too.
  Drivetrain reverse = car;
  reverse.ratios[0] = -3.0f;
  reverse.wheels = 2;
  reverse.spin = {5, 5, 5, 5};
  stop_drivetrain(reverse);
  EXPECT_EQ(reverse.gear, 1);
  EXPECT_EQ(reverse.spin, (std::array<float, 4>{0, 0, 5, 5}));
}

TEST(StopDrivetrain, CurveTorque) {
  std::array<float, 32> curve{};
  for (std::size_t i = 0; i < 32; ++i) curve[i] = 100.0f + 10.0f * static_cast<float>(i);
  EXPECT_EQ(curve_torque(curve, 0.0f), 100.0f);
  EXPECT_EQ(curve_torque(curve, -5.0f), 100.0f);
  EXPECT_NEAR(curve_torque(curve, 81.0f), 100.0f + 10.0f * 81.0f * 0.018501762f, 1e-3f);
  EXPECT_NEAR(curve_torque(curve, 1675.5161f), 410.0f, 0.01f);
  EXPECT_EQ(curve_torque(curve, 1676.0f), 0.0f);
  curve[2] = 0.0f;
  EXPECT_EQ(curve_torque(curve, 2.5f / 0.018501762f), 0.0f);  // the lower sample is 0
}

}  // namespace
}  // namespace quor_world::reset_lines
