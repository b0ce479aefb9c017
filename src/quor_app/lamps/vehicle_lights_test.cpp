#include "quor_app/lamps/vehicle_lights.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "quor_app/race/presentation/present_resources.hpp"
#include "quor_app/race/tick/driving.hpp"
#include "quor_app/testing/sample_drive.hpp"

namespace quor_app::vehicle_lights {
namespace {

using quor_tools::time_of_day::Mode;

constexpr double step = static_cast<double>(0.016f);

TEST(VehicleLightDelays, AreTheFixedSequenceWithinThreeToNineSeconds) {
  const std::vector<double> d = delays(200);
  ASSERT_EQ(d.size(), 200u);
  EXPECT_DOUBLE_EQ(d[0], 30.0 * 6.0 / 255.0 + 3.0);
  EXPECT_DOUBLE_EQ(d[1], 203.0 * 6.0 / 255.0 + 3.0);
  EXPECT_DOUBLE_EQ(d[2], 158.0 * 6.0 / 255.0 + 3.0);
  EXPECT_NEAR(d[0], 3.7058824, 1e-7);
  EXPECT_NEAR(d[1], 7.7764706, 1e-7);
  EXPECT_NEAR(d[2], 6.7176471, 1e-7);
  for (const double x : d) {
    EXPECT_GE(x, 3.0);
    EXPECT_LE(x, 9.0);
  }
  // The same in every race: drawn once per car, not shared between calls.
  EXPECT_EQ(delays(3), std::vector<double>(d.begin(), d.begin() + 3));
  EXPECT_TRUE(delays(0).empty());
}

TEST(VehicleLightState, AForcedNightLightsEveryCarWhoseDelayIsBelowNine) {
  State s = initial(Mode::forced_night, 200, 0);
  EXPECT_TRUE(s.on);
  EXPECT_EQ(s.model.value, 9.0);
  for (std::size_t i = 0; i < 200; ++i) {
    EXPECT_EQ(s.car(i).first, s.model.switch_on[i] < 9.0) << i;
  }
  // A delay of exactly 9 (r = 255) stays dark; a car past the delays counts as delay 0.
  s.model.switch_on.push_back(9.0);
  EXPECT_FALSE(s.car(200).first);
  EXPECT_TRUE(s.car(500).first);
  update(s, 100, 0, s.wanted());
  EXPECT_EQ(s.model.value, 9.0) << "held at 9 by every update";

  const State day = initial(Mode::timeline, 2, 1);
  EXPECT_FALSE(day.on);
  EXPECT_EQ(day.model.value, 0.0);
  EXPECT_FALSE(day.car(0).first);
  EXPECT_EQ(day.environment, 1);
}

TEST(VehicleLightUpdate, SwitchesOnFromZeroAndOffFromNineAtTheDrivesPace) {
  // Not wanted within the first quarter second: dark at once.
  State s = initial(Mode::timeline, 3, 0);
  update(s, 10, 0, false);
  EXPECT_EQ(s.model.value, dark);
  EXPECT_EQ(s.last_tick, 10u);

  // Wanted after a switch-off: from 0, plus the time since the last update, once past 0.25 s.
  update(s, 20, 0, true);
  EXPECT_DOUBLE_EQ(s.model.value, 10 * step);
  update(s, 30, 0, true);
  EXPECT_DOUBLE_EQ(s.model.value, 20 * step);
  // Brightness fades in over a quarter second after the delay.
  s.model.value = s.model.switch_on[0] + 0.125;
  EXPECT_EQ(s.car(0), (std::pair{true, 0.5}));

  // Switching off caps the timer at 9 and counts down; below 0 it rests dark.
  s.model.value = 20.0;
  update(s, 40, 0, false);
  EXPECT_DOUBLE_EQ(s.model.value, 9.0 - 10 * step);
  s.model.value = 0.05;
  update(s, 50, 0, false);
  EXPECT_DOUBLE_EQ(s.model.value, 0.05 - 10 * step);
  update(s, 60, 0, false);
  EXPECT_EQ(s.model.value, dark);
  s.model.value = std::numeric_limits<double>::quiet_NaN();
  update(s, 61, 0, false);
  EXPECT_DOUBLE_EQ(s.model.value, 9.0 - step) << "a NaN timer counts as 9";

  // Wanted within the first quarter second: straight to 9.
  State early = initial(Mode::timeline, 1, 0);
  update(early, 15, 0, true);
  EXPECT_EQ(early.model.value, 9.0);
}

TEST(VehicleLightUpdate, TheSameClockChangesNothingAndARestartOrRewindAdvancesNothing) {
  State s = initial(Mode::timeline, 3, 0);
  s.last_tick = 100;
  s.epoch = 2;
  s.model.value = 5.0;
  update(s, 100, 2, true);
  EXPECT_EQ(s.model.value, 5.0);
  update(s, 100, 2, false);
  EXPECT_EQ(s.model.value, 5.0);

  update(s, 90, 2, true);  // a rewind
  EXPECT_EQ(s.model.value, 5.0);
  EXPECT_EQ(s.last_tick, 90u);
  update(s, 200, 3, true);  // a restart
  EXPECT_EQ(s.model.value, 5.0);
  EXPECT_EQ(s.epoch, 3u);
  EXPECT_EQ(s.last_tick, 200u);
  update(s, 201, 3, true);
  EXPECT_DOUBLE_EQ(s.model.value, 5.0 + step);
}

class VehicleLightTick : public test::SampleDrive {};

TEST_F(VehicleLightTick, FollowsTheDrivesClockExceptDuringTheTwentyFourHourEvent) {
  quor_engine::App app;
  install(app, Mode::timeline, 2);
  ASSERT_TRUE(app.world().contains_resource<State>());
  EXPECT_EQ(app.world().resource<State>()->environment, environment_unavailable);
  EXPECT_EQ(app.world().resource<State>()->model.switch_on, delays(2));

  auto& world = app.world();
  world.insert_resource(Driving(car()));
  auto& driving = *world.resource_mut<Driving>();
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(driving.world->tick(std::array{quor_tools::source_vehicle::Controls{}}).has_value());
  world.resource_mut<State>()->on = true;  // switched on: lights wanted past the first quarter second

  world.insert_resource(le_mans_event::LeMansEvent{});
  tick(world);
  const State* s = world.resource<State>();
  EXPECT_EQ(s->last_tick, 0u) << "the event advances the timer itself";
  EXPECT_EQ(s->model.value, 0.0);

  world.remove_resource<le_mans_event::LeMansEvent>();
  tick(world);
  EXPECT_EQ(s->last_tick, 20u);
  EXPECT_EQ(s->model.value, 9.0);
  driving.segment = 1;
  tick(world);
  EXPECT_EQ(s->epoch, 1u);
}

TEST_F(VehicleLightTick, ReadsTheRoutesDaylightSwitchFromTheTrackEnvironment) {
  for (const auto& [vehicle, headlights, flag] : {std::tuple{true, false, 1}, std::tuple{true, true, 0},
                                                  std::tuple{false, false, 0}}) {
    quor_engine::App app;
    quor_tools::environment::Environment e;
    e.vehicle_lights_on = vehicle;
    e.headlights_on = headlights;
    app.world().insert_resource(std::move(e));
    install(app, Mode::none, 1);
    EXPECT_EQ(app.world().resource<State>()->environment, flag);
  }
}

}  // namespace
}  // namespace quor_app::vehicle_lights
