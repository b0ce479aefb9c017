#include <gtest/gtest.h>

#include <cmath>

#include "quor_app/camera/install.hpp"
#include "quor_app/race/tick/driving.hpp"
#include "quor_app/testing/camera_drive.hpp"
#include "quor_app/testing/sample_drive.hpp"

namespace quor_app::camera {
namespace {

class ScriptedDrive : public test::SampleDrive {};

// The sample car's scripted drive, 200 ticks at full throttle and then braking to a stop, seen
// through its own chase_close view: the eye trails its place behind the car while the car gathers
// speed, and settles there once the car has stopped.
TEST_F(ScriptedDrive, TheChaseEyeTrailsWhileAcceleratingAndSettlesOnceTheCarStops) {
  quor_fixtures::TempDir data;
  ::testing::internal::CaptureStdout();
  Cameras cameras = restore(root(), "lac", data.path(), Fov{}, std::nullopt);
  ::testing::internal::GetCapturedStdout();
  ASSERT_EQ(cameras.views()[cameras.selected()].name, "chase_close");
  const test::CameraDrive d = test::camera_drive(test::SampleDrive::car(), cameras);
  EXPECT_GT(d.most_behind, 0.1f) << "the eye trails while the car gathers speed";
  EXPECT_LE(d.most_behind, 3.0f + 1e-3f);
  // The held car still creeps a little; the eye sits on its place but for that.
  EXPECT_LT(d.gap, 0.1f) << "settled behind the car";
  EXPECT_LT(d.gap, 0.1f * d.most_behind);
}

}  // namespace
}  // namespace quor_app::camera
