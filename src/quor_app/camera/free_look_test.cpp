/*
 * Checks the look's arithmetic by calling fixed_look, step and wrap directly with hand-made
 * frames, so neither a world nor a real clock is needed. Time passes only through the delta and
 * elapsed values in each Frame.
 */
#include "quor_app/camera/free_look.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace quor_app::free_look {
namespace {

TEST(FreeLook, FixedLookSetting) {
  const auto look = fixed_look(" 0.5 , 0.2 ");
  ASSERT_TRUE(look);
  EXPECT_EQ(look->yaw, 0.5f);
  EXPECT_EQ(look->pitch, 0.2f);
  EXPECT_EQ(fixed_look("0.5,1")->pitch, 0.45f);
  EXPECT_EQ(fixed_look("0.5,-1")->pitch, -0.15f);
  EXPECT_EQ(fixed_look("4,0")->yaw, 4.0f);  // not wrapped
  for (const char* none : {"0.5", "a,b", "0.5,", "1,2,3", "0x1,0", ""}) {
    EXPECT_FALSE(fixed_look(none).has_value()) << none;
  }
  EXPECT_FALSE(fixed_look(std::nullopt).has_value());
}

TEST(FreeLook, MouseDragAndReturn) {
  Frame drag{true, -100.0f, 0.0f, 1.0f / 60.0f, 0.0f};
  // Motion of -100 turns the yaw by +0.5, and 3.5 wraps to -2.7832.
  const FreeLook turned = step({3.0f, 0.0f}, std::nullopt, std::nullopt, drag);
  EXPECT_NEAR(turned.yaw, -2.7832f, 1e-4f);
  drag.motion_x = 0.0f;
  drag.motion_y = 1000.0f;
  // 1000 units would tilt by 2 radians, so the upper pitch limit decides the result.
  EXPECT_EQ(step({}, std::nullopt, std::nullopt, drag).pitch, 0.45f);
  // Held without motion: nothing moves, no return to centre.
  drag.motion_y = 0.0f;
  EXPECT_FLOAT_EQ(step({1.0f, 0.1f}, std::nullopt, std::nullopt, drag).yaw, 1.0f);

  // Released at 60 frames a second, a yaw of 1 is exactly 0 on frame 93 and not before.
  FreeLook look{1.0f, 0.0f};
  const Frame released{false, 0.0f, 0.0f, 1.0f / 60.0f, 0.0f};
  int frames = 0;
  // Each frame multiplies the yaw by exp(-0.1). It first falls below 0.0001 at exp(-9.3), hence 93
  // frames; the cap of 1000 ends the loop if the snap to zero never comes.
  while (look.yaw != 0.0f && frames < 1000) {
    look = step(look, std::nullopt, std::nullopt, released);
    ++frames;
  }
  EXPECT_EQ(frames, 93);
  // A yaw past pi returns the short way.
  EXPECT_LT(step({3.5f, 0.0f}, std::nullopt, std::nullopt, released).yaw, 0.0f);
}

TEST(FreeLook, FixedAndOrbit) {
  const FreeLook fixed{4.0f, 0.2f};
  const Frame drag{true, -100.0f, 50.0f, 1.0f / 60.0f, 10.0f};
  // The button is held and the mouse moves, yet the fixed look wins.
  const FreeLook pinned = step({}, fixed, std::nullopt, drag);
  EXPECT_EQ(pinned.yaw, 4.0f);
  EXPECT_EQ(pinned.pitch, 0.2f);
  const FreeLook orbit = step({}, std::nullopt, CaptureOrbitRate{0.5f}, drag);
  EXPECT_NEAR(orbit.yaw, -1.2832f, 1e-4f);
  EXPECT_EQ(orbit.pitch, 0.0f);
  // Even at rate zero the orbit wraps its base yaw, so 4 becomes -2.2832 here, while the pinned
  // look above stays at 4.
  EXPECT_NEAR(step({}, fixed, CaptureOrbitRate{0.0f}, drag).yaw, wrap(4.0f), 0.0f);
  EXPECT_LT(wrap(4.0f), 3.1415927f);
}

}  // namespace
}  // namespace quor_app::free_look
