#include "quor_world/race/ground_placement.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <string>

namespace quor_world::spawn {
namespace {

constexpr float inf = std::numeric_limits<float>::infinity();

// "ok", or the message of the refusal.
template <class T>
std::string outcome(const Result<T>& r) {
  return r ? "ok" : std::string(r.error().message);
}

// Ground at height base + slope · z, with a hole of the given radius below the marker.
struct Ground {
  float base = 0.25f;
  float slope = 0.0f;
  float hole = 0.0f;
  int casts = 0;

  GroundCast cast() {
    return [this](const Point& p, float lowest) -> Result<std::optional<float>> {
      ++casts;
      EXPECT_EQ(lowest, ground_search_floor);
      if (std::hypot(p[0] - 10.0f, p[2] - 20.0f) < hole) return std::optional<float>{};
      return std::optional<float>(base + slope * p[2]);
    };
  }
};

// The car of every case: a 2.6 m wheelbase, a 1.6 m track, wheels of radius 0.3 at the origin's
// height, at (10, 1, 20) facing +z.
struct Input {
  Point position{10.0f, 1.0f, 20.0f};
  Point direction{0.0f, 0.0f, 1.0f};
  std::array<Wheel, 4> wheels{{{{-0.8f, 0.0f, 1.3f}, 0.3f, 0.0f},
                               {{0.8f, 0.0f, 1.3f}, 0.3f, 0.0f},
                               {{-0.8f, 0.0f, -1.3f}, 0.3f, 0.0f},
                               {{0.8f, 0.0f, -1.3f}, 0.3f, 0.0f}}};
  float floor = -100.0f;
  bool estimated = false;

  Result<Placement> place(Ground& ground) const {
    return align_below(position, direction, std::span<const Wheel, 4>(wheels), estimated, ground.cast(), floor);
  }
};

TEST(GroundPlacement, ReferencePointOnTheMarkerRectangle) {
  // Front edge p0 to p1 at z = 4, the rectangle 4 long and 2 wide.
  const std::array<Point, 3> rect{{{0, 0, 4}, {2, 0, 4}, {0, 0, 0}}};
  const auto front = reference_front_aligned_center(rect, 0.0f, 0.0f);
  ASSERT_TRUE(front) << outcome(front);
  EXPECT_NEAR((*front)[0], 1.0f, 1e-6f);
  EXPECT_NEAR((*front)[2], 4.0f, 1e-6f);
  const auto centre = reference_front_aligned_center(rect, 2.0f, 0.5f);
  ASSERT_TRUE(centre);
  EXPECT_NEAR((*centre)[0], 1.5f, 1e-6f);
  EXPECT_NEAR((*centre)[2], 2.0f, 1e-6f);
}

TEST(GroundPlacement, NormalizeAndTransform) {
  EXPECT_EQ(*normalize({3, 0, 4}, false), (Point{0.6f, 0.0f, 0.8f}));
  const auto estimated = normalize({3, 0, 4}, true);
  ASSERT_TRUE(estimated);
  EXPECT_NEAR((*estimated)[0], 0.6f, 1e-6f);
  EXPECT_NEAR((*estimated)[2], 0.8f, 1e-6f);
  EXPECT_EQ(outcome(normalize({0, 0, 0}, false)), "degenerate placement direction");
  EXPECT_EQ(outcome(normalize({1, std::nanf(""), 0}, true)), "degenerate placement direction");

  const Pose pose{{0, 0, -1}, {0, 1, 0}, {1, 0, 0}, {5, 6, 7}};
  EXPECT_EQ(pose.transform({1, 2, 3}), (Point{8, 8, 6}));
}

TEST(GroundPlacement, PlacesTheCarOnFlatAndSlopedGround) {
  Ground flat;
  const Input in;
  const auto placed = in.place(flat);
  ASSERT_TRUE(placed) << outcome(placed);
  // The lowest wheel bottom, 0.3 below the origin, touches the ground at 0.25.
  EXPECT_EQ(placed->pose.translation, (Point{10.0f, 0.55f, 20.0f}));
  EXPECT_EQ(placed->pose.y, (Point{0, 1, 0}));
  EXPECT_EQ(placed->pose.z, (Point{0, 0, 1}));
  EXPECT_EQ(placed->pose.x, (Point{1, 0, 0}));
  EXPECT_EQ(placed->wheels_on_ground, 4u);
  EXPECT_EQ(flat.casts, 9);  // the centre, four corners, four wheels

  // Rising ahead by 30 degrees: the frame leans back with the ground.
  Ground hill;
  hill.slope = std::tan(std::numbers::pi_v<float> / 6);
  Input estimated = in;
  estimated.estimated = true;
  const auto up = estimated.place(hill);
  ASSERT_TRUE(up) << outcome(up);
  EXPECT_NEAR(up->pose.y[1], std::cos(std::numbers::pi_v<float> / 6), 1e-5f);
  EXPECT_NEAR(up->pose.y[2], -0.5f, 1e-5f);
  EXPECT_NEAR(up->pose.z[1], 0.5f, 1e-5f);
  // The wheel bottoms sit on the slope: the origin is 0.3 / cos 30 above the ground below it.
  EXPECT_NEAR(up->pose.translation[1], hill.base + hill.slope * 20.0f + 0.3f / std::cos(std::numbers::pi_v<float> / 6),
              1e-4f);
}

// Each message of the placement from one input, changed in one place.
TEST(GroundPlacement, EachRefusalFromOneInput) {
  const std::array<Point, 3> rect{{{0, 0, 4}, {2, 0, 4}, {0, 0, 0}}};
  EXPECT_EQ(outcome(reference_front_aligned_center({{{0, 0, inf}, rect[1], rect[2]}}, 0, 0)),
            "invalid marker alignment input");
  EXPECT_EQ(outcome(reference_front_aligned_center({{rect[2], rect[2], rect[2]}}, 0, 0)),
            "degenerate marker rectangle");
  // Turned by 45 degrees, so that both offsets add up in x beyond the float range.
  const std::array<Point, 3> turned{{{2, 0, 2}, {4, 0, 0}, {0, 0, 0}}};
  EXPECT_EQ(outcome(reference_front_aligned_center(turned, -3.4e38f, 3.4e38f)),
            "marker result exceeds finite range");

  const Input base;
  Ground ground;
  ASSERT_TRUE(base.place(ground));
  Input in = base;
  in.direction = {0, 0, 0};
  EXPECT_EQ(outcome(in.place(ground)), "degenerate placement direction");
  in = base;
  in.floor = -2000.0f;
  EXPECT_EQ(outcome(in.place(ground)), "invalid ground placement input");
  in = base;
  in.wheels[3].radius = 0.0f;
  EXPECT_EQ(outcome(in.place(ground)), "invalid ground placement input");
  in = base;
  in.wheels[2].position[2] = in.wheels[0].position[2];
  EXPECT_EQ(outcome(in.place(ground)), "degenerate placement wheel span");
  // A hole under the marker fails even though every corner finds ground.
  Ground holed;
  holed.hole = 0.5f;
  EXPECT_EQ(outcome(base.place(holed)), "center ground cast missed; fallback is unimplemented");
  Ground steep;
  steep.slope = std::tan(61.0f * std::numbers::pi_v<float> / 180.0f);
  EXPECT_EQ(outcome(base.place(steep)), "steep placement frame is unsupported");
  steep.slope = std::tan(59.0f * std::numbers::pi_v<float> / 180.0f);
  EXPECT_TRUE(base.place(steep));
  Ground high;
  high.base = 1e38f;
  in = base;
  for (auto& w : in.wheels) w.position[1] = -3e38f;
  EXPECT_EQ(outcome(in.place(high)), "placement result exceeds finite f32 range");
}

TEST(GroundPlacement, GroundCastErrorsPassThroughAndMissedWheelsCount) {
  const Input in;
  int calls = 0;
  const GroundCast failing = [&calls](const Point&, float) -> Result<std::optional<float>> {
    if (++calls == 3) return fail("packed-world candidate absent");
    return std::optional<float>(0.0f);
  };
  const auto failed = align_below(in.position, in.direction, std::span<const Wheel, 4>(in.wheels), false, failing,
                                  in.floor);
  ASSERT_FALSE(failed);
  EXPECT_EQ(outcome(failed), "packed-world candidate absent");

  // Corners and wheels over a hole beside the marker: the corners take the centre's height.
  const GroundCast edge = [](const Point& p, float) -> Result<std::optional<float>> {
    if (p[0] > 10.5f) return std::optional<float>{};
    return std::optional<float>(0.0f);
  };
  const auto placed = align_below(in.position, in.direction, std::span<const Wheel, 4>(in.wheels), false, edge,
                                  in.floor);
  ASSERT_TRUE(placed) << outcome(placed);
  EXPECT_EQ(placed->pose.y, (Point{0, 1, 0}));
  EXPECT_EQ(placed->wheels_on_ground, 2u);
}

}  // namespace
}  // namespace quor_world::spawn
