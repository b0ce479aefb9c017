/*
 * Checks that the drawn wheels turn on from the last tick by the frame time, within one tick, and
 * that the blur sweep keeps its fixed, adaptive and limited rules. The first test drives a car
 * alone in a world, so the spin rates come from the simulation, and compares `wheels` with the
 * ticked spins and `angular_speed`. The second passes a table of cases straight to
 * `limited_exposure` and needs no runtime.
 */
#include "quor_app/race/presentation/wheel_presentation.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "quor_app/testing/sample_drive.hpp"
#include "quor_tools/vehicle/source_vehicle/multi_runtime.hpp"

namespace quor_app::wheel_presentation {
namespace {

using quor_tools::source_vehicle::Controls;
using quor_tools::source_vehicle::Runtime;

class WheelPresentation : public test::SampleDrive {};

// Reduces the poses to their spin angles, so that four wheels compare in one check.
std::array<float, 4> spins(const std::array<quor_tools::source_vehicle::WheelPose, 4>& wheels) {
  return {wheels[0].spin, wheels[1].spin, wheels[2].spin, wheels[3].spin};
}

TEST_F(WheelPresentation, TheSpinRunsOnByAtMostOneTickOfTheFrameTime) {
  Runtime standing = car();
  EXPECT_EQ(spins(wheels(standing, 0.01f)), spins(standing.wheels())) << "nothing turns before the first tick";

  auto world = quor_tools::source_vehicle::multi::MultiRuntime::alone(car(), std::nullopt);
  // Bound before the ticks and read after them, so it must refer to the world's own runtime, not
  // to a copy.
  const Runtime& rolling = world.runtime(0);
  for (int i = 0; i < 40; ++i) ASSERT_TRUE(world.tick(std::array{Controls{1.0f, 0.0f, 0.0f, false}}));
  const auto ticked = spins(rolling.wheels());
  float fastest = 0.0f;
  for (std::size_t w = 0; w < 4; ++w) fastest = std::max(fastest, std::abs(angular_speed(rolling, w)));
  // Guards the checks below: with wheels at rest they would hold for whatever time is added.
  ASSERT_GT(fastest, 1.0f) << "the driven wheels turn";

  const auto half = spins(wheels(rolling, 0.008f));
  const auto tick = spins(wheels(rolling, 0.016f));
  for (std::size_t w = 0; w < 4; ++w) {
    // 0.008 s is half of the 0.016 s cap, so it is used unclamped.
    EXPECT_FLOAT_EQ(half[w], ticked[w] + 0.008f * angular_speed(rolling, w)) << w;
  }
  // 0.05 s clamps to 0.016 s and goes through the same arithmetic, so the comparison can be exact.
  EXPECT_EQ(spins(wheels(rolling, 0.05f)), tick) << "a long frame shows no more than one tick of turning";
  EXPECT_EQ(spins(wheels(rolling, -0.01f)), ticked) << "a negative frame time turns nothing";
  EXPECT_EQ(spins(wheels(rolling, std::numeric_limits<float>::quiet_NaN())), ticked);
  // Infinity is refused rather than clamped: the result is the ticked spin, not one more tick of
  // turning.
  EXPECT_EQ(spins(wheels(rolling, std::numeric_limits<float>::infinity())), ticked);
}

TEST(LimitedExposure, SweepsTheTurnOfTheShutterWithinAFullTurnAndTheLimit) {
  constexpr float nan = std::numeric_limits<float>::quiet_NaN();
  constexpr float inf = std::numeric_limits<float>::infinity();
  constexpr float two_pi = 6.2831855f;
  // Exposure 2 sqrt 3 makes sigma 1, so the adaptive angle is six times the speed.
  constexpr float unit_sigma = 3.4641016f;
  const float edge = 37.699112f / 6.0f;
  // Exact equality matters because the Gaussian branch is a strict less-than: an angle rounded
  // just below 12 pi would test the other side.
  ASSERT_EQ(edge * 6.0f, 37.699112f) << "a speed whose adaptive angle is exactly 12 pi";
  struct Case {
    const char* what;
    // Rows with `limiting` false ignore `limit`, so the value they give there has no effect.
    bool adaptive, limiting;
    float speed, exposure, frame, share, limit;
    Sweep want;
  };
  // At 8 rad/s over 0.1 s the free angle is 0.8 rad, so a limit of 0.5 cuts it and one of 1.0 does
  // not. The row with a 1 s frame clamps it to 1/30 s and takes half, which outweighs the 0.001 s
  // exposure: 10 * 6 / 60 = 1 rad.
  const Case cases[] = {
      {"fixed: 100 rad/s over 0.1 s is a full turn, not 10 rad", false, false, 100.0f, 0.1f, 0.016f, 0.5f, 0, {false, two_pi}},
      {"fixed: a slow wheel", false, false, -2.0f, 0.1f, 0.016f, 0.5f, 0, {false, 0.2f}},
      {"adaptive: below 12 pi is Gaussian", true, false, 1.0f, unit_sigma, 0.016f, 0.5f, 0, {true, 6.0f}},
      {"adaptive: exactly 12 pi is a flat full turn", true, false, edge, unit_sigma, 0.016f, 0.5f, 0, {false, two_pi}},
      {"adaptive: the frame's share when it is longer", true, false, 10.0f, 0.001f, 1.0f, 0.5f, 0,
       {true, 10.0f * 6.0f * (1.0f / 30.0f) * 0.5f}},
      {"limit 0.5 with an angle of 0.8", false, true, 8.0f, 0.1f, 0.016f, 0.5f, 0.5f, {false, 0.5f}},
      {"limit 0.5 keeps the adaptive flag", true, true, 0.8f / 6.0f, unit_sigma, 0.016f, 0.5f, 0.5f, {true, 0.5f}},
      {"a limit above the angle changes nothing", false, true, 8.0f, 0.1f, 0.016f, 0.5f, 1.0f, {false, 0.8f}},
      {"limit 0 switches the blur off", true, true, 1.0f, unit_sigma, 0.016f, 0.5f, 0.0f, {false, 0.0f}},
      {"a negative limit is no limit", false, true, 8.0f, 0.1f, 0.016f, 0.5f, -1.0f, {false, 0.8f}},
      {"a NaN limit is no limit", false, true, 8.0f, 0.1f, 0.016f, 0.5f, nan, {false, 0.8f}},
      {"a limit without limiting is ignored", false, false, 8.0f, 0.1f, 0.016f, 0.5f, 0.0f, {false, 0.8f}},
      {"a NaN speed", true, false, nan, unit_sigma, 0.016f, 0.5f, 0, {false, 0.0f}},
      {"an infinite speed", false, true, inf, 0.1f, 0.016f, 0.5f, 1.0f, {false, 0.0f}},
      {"no exposure time", false, false, 100.0f, 0.0f, 0.016f, 0.5f, 0, {false, 0.0f}},
      {"a negative exposure time", true, false, 100.0f, -1.0f, 0.016f, 0.5f, 0, {false, 0.0f}},
      {"a NaN exposure time", false, false, 100.0f, nan, 0.016f, 0.5f, 0, {false, 0.0f}},
  };
  for (const Case& c : cases) {
    const Sweep got = limited_exposure(c.adaptive, c.limiting, c.speed, c.exposure, c.frame, c.share, c.limit);
    // The fields are compared apart: the flag must match exactly, while the angle may differ by
    // rounding.
    EXPECT_EQ(got.gaussian, c.want.gaussian) << c.what;
    EXPECT_FLOAT_EQ(got.angle, c.want.angle) << c.what;
  }
}

}  // namespace
}  // namespace quor_app::wheel_presentation
