#include <gtest/gtest.h>

#include <cmath>

#include "quor_app/camera/install.hpp"
#include "quor_app/race/driving.hpp"
#include "quor_app/testing/sample_drive.hpp"

namespace quor_app::camera {
namespace {

namespace math = quor_engine::math;
namespace sv = quor_tools::source_vehicle;

math::Vec3 v3(quor_world::Vec4 v) { return {v.x, v.y, v.z}; }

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
  const math::Vec3 place{0.0f, 1.9f, -5.5f};  // the sample's chase_close position

  sv::Runtime car = test::SampleDrive::car();
  sv::Controls controls;
  controls.throttle = 1.0f;
  float most_behind = 0.0f;
  float gap = 0.0f;
  const auto step = [&] {
    ASSERT_TRUE(car.tick(controls));
    const quor_world::Mat4 pose = matrix(car.pose());
    const auto v = car.velocity();
    FrameEvents events;
    const Shot shot = cameras.frame(Sample::from(pose, {v[0], v[1], v[2], v[3]}, {}, std::nullopt), events, 0.016f);
    const math::Vec3 ideal =
        v3(pose[0]) * place.x + v3(pose[1]) * place.y + v3(pose[2]) * place.z + v3(pose[3]);
    const math::Vec3 forward = math::normalize(v3(pose[2]));
    most_behind = std::max(most_behind, -math::dot(shot.translation - ideal, forward));
    gap = math::length(shot.translation - ideal);
  };
  for (int t = 0; t < 200; ++t) step();
  EXPECT_GT(most_behind, 0.1f) << "the eye trails while the car gathers speed";
  EXPECT_LE(most_behind, 3.0f + 1e-3f);
  controls = {};
  controls.brake = 1.0f;
  for (int t = 0; t < 1500; ++t) {
    step();
    const auto v = car.velocity();
    if (std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]) < 0.5f) break;
  }
  // Held still (the brake would reverse a stopped car): two seconds at rest.
  controls = {};
  controls.handbrake = true;
  for (int t = 0; t < 125; ++t) step();
  const auto v = car.velocity();
  // The held car still creeps a little; the eye sits on its place but for that.
  EXPECT_LT(gap, 0.1f) << "settled behind the car; velocity " << v[0] << " " << v[1] << " " << v[2];
  EXPECT_LT(gap, 0.1f * most_behind);
}

}  // namespace
}  // namespace quor_app::camera
