// The reach and the driver on the sample car: backed into reverse on the grid, then driven at full throttle
// until the automatic box has changed up into third, the reach's phases and the lever's gate,
// tick by tick, as reviewed.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "quor_app/cockpit/cockpit.hpp"
#include "quor_app/cockpit/driver/driver_pose.hpp"
#include "quor_app/cockpit/reach/reach.hpp"
#include "quor_app/cockpit/wheel.hpp"
#include "quor_app/cars/matrix4.hpp"
#include "quor_app/race/tick/driving.hpp"
#include "quor_app/testing/sample_drive.hpp"
#include "quor_formats/render/scene.hpp"
#include "quor_world/vehicle/image/state_record.hpp"

namespace quor_app::reach {
namespace {

namespace sr = quor_world::state_record;

class ReachSample : public test::SampleDrive {};

// "tick:phase/gate gear=g" whenever the phase, the gate the lever stands in or the car's gear
// changes.
TEST_F(ReachSample, FullThrottleFromReverseThroughSecondIntoThird) {
  Car package;
  testing::internal::CaptureStdout();
  auto cockpit = cockpit::append(root(), "lac", package, quor_formats::scene::identity, std::nullopt);
  const std::string out = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(cockpit) << cockpit.error();
  ASSERT_TRUE(cockpit->reach_setup && cockpit->interior);
  EXPECT_EQ(cockpit->reach_setup->kind, 2);
  // The sample's driver is seated, so the cockpit keeps its lever and says so.
  ASSERT_TRUE(cockpit->driver);
  ASSERT_TRUE(cockpit->lever);
  EXPECT_TRUE(cockpit->lever->rig);
  EXPECT_TRUE(cockpit->lever->handbrake_clip);
  EXPECT_NE(out.find("cockpit_driver joints=19 skin=2 parts=1 limbs=4\n"
                     "cockpit_reach stem=lac gear_right=true handbrake_right=true small=false kind=2 gear=true "
                     "handbrake=true clips=17/[22, 23]/83/88 lengths=[0.5, 0.6, 0.6, 0.5, 0.4]\n"),
            std::string::npos)
      << out;
  EXPECT_EQ(cockpit->clip_lengths, (std::array{0.5f, 0.6f, 0.6f, 0.5f, 0.4f}));
  EXPECT_EQ(cockpit::reach_line("lac", *cockpit->reach_setup, *cockpit->lever, {0.5f, 0.75f, 0.75f, 1, 0.25f}),
            "cockpit_reach stem=lac gear_right=true handbrake_right=true small=false kind=2 gear=true handbrake=true "
            "clips=17/[22, 23]/83/88 lengths=[0.5, 0.75, 0.75, 1.0, 0.25]");

  quor_engine::ecs::World world;
  world.insert_resource(Driving(car()));
  world.insert_resource(std::move(*cockpit));
  world.insert_resource(Reaching{});
  quor_engine::ecs::Tick last = 0;
  const auto frame = [&] {
    last = world.begin_system(last);
    update(world);
  };

  // The runtime keeps the byte the reach reads as "the gearbox settles" (which makes it leave the
  // gear alone) set from the car's build until its automatic box first changes into or out of
  // reverse: the car backs off the grid first, then goes full throttle.
  std::vector<std::string> changes;
  std::string seen;
  const auto drive = [&](float throttle, float brake) {
    Driving& d = *world.resource_mut<Driving>();
    quor_tools::source_vehicle::Controls controls;
    controls.throttle = throttle;
    controls.brake = brake;
    EXPECT_TRUE(d.world->tick(std::array{controls}));
    frame();
    const State& s = *world.resource<Reaching>()->state;
    const std::int32_t gear = sr::read_signed(d.car().world().outer.image, sr::gear);
    const std::string state = std::to_string(s.phase) + "/" + std::to_string(s.lever_gear) + " gear=" + std::to_string(gear);
    if (state != seen) changes.push_back(std::to_string(d.ticks()) + ":" + state);
    seen = state;
    return gear;
  };
  int tick = 0;
  while (tick < 200 && drive(0.0f, 1.0f) != 9) ++tick;
  ASSERT_LT(tick, 200) << "the automatic box never took reverse";
  for (int k = 0; k < 60; ++k) drive(0.0f, 1.0f);
  std::int32_t highest = 0;
  for (tick = 0; tick < 3000 && highest < 3; ++tick) {
    const std::int32_t gear = drive(1.0f, 0.0f);
    if (gear != 9) highest = std::max(highest, gear);
  }
  ASSERT_EQ(highest, 3);
  for (int k = 0; k < 60; ++k) drive(1.0f, 0.0f);
  // Out of reverse, into first, second (the box hunts between first and second, then second and
  // third, and the hand waits on the lever for each change) and third.
  const std::vector<std::string> golden{
      "1:0/0 gear=9", "71:1/0 gear=1", "103:4/0 gear=1", "134:4/1 gear=1", "158:2/1 gear=1",
      "190:0/1 gear=1", "290:1/1 gear=2", "303:1/1 gear=1", "316:1/1 gear=2", "322:4/1 gear=2",
      "348:4/2 gear=2", "379:2/2 gear=2", "404:2/2 gear=3", "411:0/2 gear=3", "412:1/2 gear=3",
      "417:1/2 gear=2", "430:1/2 gear=3", "443:1/2 gear=2", "444:4/2 gear=2", "456:2/2 gear=3"};
  std::string listed;
  for (const auto& c : changes) listed += "\"" + c + "\", ";
  EXPECT_EQ(changes, golden) << listed;
}

}  // namespace
}  // namespace quor_app::reach

namespace quor_app::driver {
namespace {

class DriverSample : public test::SampleDrive {};

// The sample's driver, posed with the wheel straight: both hands on their grips of the rim, the
// right foot on the throttle pedal.
TEST_F(DriverSample, TheHandsHoldTheRimAndTheFootRestsOnThePedal) {
  Car package;
  testing::internal::CaptureStdout();
  auto cockpit = cockpit::append(root(), "lac", package, quor_formats::scene::identity, std::nullopt);
  testing::internal::GetCapturedStdout();
  ASSERT_TRUE(cockpit) << cockpit.error();
  ASSERT_TRUE(cockpit->driver && cockpit->interior);
  const Driver& d = *cockpit->driver;
  const std::vector<std::uint32_t> still;
  const auto poses = interior_anim::pose(*cockpit->interior, cockpit::plays(*cockpit->interior, 0.0f, still));
  const auto joints = posed(d, nullptr, {}, 0.0f, poses);
  for (const std::size_t limb : {std::size_t{0}, std::size_t{1}, std::size_t{3}}) {
    SCOPED_TRACE(limb);
    ASSERT_TRUE(d.limbs[limb].target);
    const auto target = target_matrix(*d.limbs[limb].target, poses);
    ASSERT_TRUE(target);
    const Matrix4 end = matrix4::multiply(d.root, joints[d.limbs[limb].end]);
    for (std::size_t k = 12; k < 15; ++k) EXPECT_NEAR(end[k], (*target)[k], 1e-3f) << k;
  }
  EXPECT_FALSE(d.limbs[2].target);  // the left foot has no dummy: it rests as animated
  // Part and seat: one level-1 part, at the seat.
  std::size_t parts = 0;
  for (const Part& part : package.parts) parts += part.name.starts_with("interior/driver/") ? 1 : 0;
  EXPECT_EQ(parts, 1u);
}

}  // namespace
}  // namespace quor_app::driver
