#include "quor_app/race/presentation/wheel_presentation.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "quor_app/testing/sample_drive.hpp"

namespace quor_app::wheel_presentation {
namespace {

using quor_tools::source_vehicle::Controls;
using quor_tools::source_vehicle::Runtime;

class WheelPresentation : public test::SampleDrive {};

std::array<float, 4> spins(const std::array<quor_tools::source_vehicle::WheelPose, 4>& wheels) {
  return {wheels[0].spin, wheels[1].spin, wheels[2].spin, wheels[3].spin};
}

TEST_F(WheelPresentation, TheSpinRunsOnByAtMostOneTickOfTheFrameTime) {
  Runtime standing = car();
  EXPECT_EQ(spins(wheels(standing, 0.01f)), spins(standing.wheels())) << "nothing turns before the first tick";

  Runtime rolling = car();
  for (int i = 0; i < 40; ++i) ASSERT_TRUE(rolling.tick(Controls{1.0f, 0.0f, 0.0f, false}));
  const auto ticked = spins(rolling.wheels());
  float fastest = 0.0f;
  for (std::size_t w = 0; w < 4; ++w) fastest = std::max(fastest, std::abs(angular_speed(rolling, w)));
  ASSERT_GT(fastest, 1.0f) << "the driven wheels turn";

  const auto half = spins(wheels(rolling, 0.008f));
  const auto tick = spins(wheels(rolling, 0.016f));
  for (std::size_t w = 0; w < 4; ++w) {
    EXPECT_FLOAT_EQ(half[w], ticked[w] + 0.008f * angular_speed(rolling, w)) << w;
  }
  EXPECT_EQ(spins(wheels(rolling, 0.05f)), tick) << "a long frame shows no more than one tick of turning";
  EXPECT_EQ(spins(wheels(rolling, -0.01f)), ticked) << "a negative frame time turns nothing";
  EXPECT_EQ(spins(wheels(rolling, std::numeric_limits<float>::quiet_NaN())), ticked);
  EXPECT_EQ(spins(wheels(rolling, std::numeric_limits<float>::infinity())), ticked);
}

}  // namespace
}  // namespace quor_app::wheel_presentation
