/*
 * Checks the clock arithmetic on its own, then the lamp timer, the records and the re-arming of
 * results through `tick` with a sample car. The drive stays at tick 0 throughout, so the tests
 * change the lamp state's epoch to make `tick` do its work again.
 */
#include "quor_app/race/presentation/le_mans_event.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "quor_app/lamps/vehicle_lights.hpp"
#include "quor_app/race/tick/driving.hpp"
#include "quor_app/race/time_trial/time_trial.hpp"
#include "quor_app/testing/car_packages.hpp"
#include "quor_app/testing/sample_drive.hpp"

namespace quor_app::le_mans_event {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// 1440 race seconds at 60 clock seconds each make exactly one day, so the clock ends where it
// began.
LeMansEvent day_event() {
  LeMansEvent e;
  e.time_limit = 1440.0;
  e.time_scale = 60.0;
  return e;
}

TEST(LeMansEvent, TheClockRunsFromThreeInTheAfternoonAndCountsTheDayDown) {
  LeMansEvent e = day_event();
  // No race time and a time of 0 must both leave the full day remaining.
  EXPECT_EQ(clock_line(e, std::nullopt, false), "Le Mans 15:00:00  remaining 24:00:00");
  EXPECT_EQ(clock_line(e, 0.0, true), "Le Mans 15:00:00  remaining 24:00:00  lights on");
  // Half the limit is twelve clock hours, so the clock passes midnight and both readings can be
  // checked at once.
  e.time_of_day = day_fraction(720.0, 1440.0, 60.0);
  EXPECT_EQ(clock_line(e, 720.0, false), "Le Mans 03:00:00  remaining 12:00:00");
  // Past the limit the clock stops at the end and nothing remains.
  e.time_of_day = day_fraction(5000.0, 1440.0, 60.0);
  EXPECT_EQ(clock_line(e, 5000.0, false), "Le Mans 15:00:00  remaining 00:00:00");
  EXPECT_DOUBLE_EQ(day_fraction(-5.0, 1440.0, 60.0), 0.625);
  // Without a limit or a scale only the clock shows.
  LeMansEvent open;
  EXPECT_EQ(clock_line(open, 100.0, false), "Le Mans 15:00:00");
}

class LeMansDrive : public test::SampleDrive {};

// Supplies what `race_time` reads: a trial in the running phase and the tick it started at.
time_trial::Trial running(std::uint64_t start) {
  time_trial::Trial trial;
  trial.state.phase = quor_world::time_trial::Running{};
  trial.state.tick = fixed_step_seconds;
  trial.start_tick = start;
  return trial;
}

TEST_F(LeMansDrive, LampsSwitchedOnInTheFirstQuarterSecondAreFullAtOnceAndTheRecordFollowsChanges) {
  const Driving d(car());
  LeMansEvent e = day_event();
  e.headlight_mode = 2;
  auto lights = vehicle_lights::initial(quor_tools::time_of_day::Mode::none, 1, 0);
  lights.epoch = 5;  // another segment: the event counts as changed
  const auto trial = running(0);
  auto lines = test::printed([&] { tick(d, &trial, e, lights); });
  // Race time is 0 here, inside the first quarter second, so the timer jumps straight to its full
  // value instead of building up.
  EXPECT_EQ(lights.model.value, 9.0);
  // This first record is due because neither the lamp state nor the hour was known before. Without
  // a timeline the sky prints as None.
  EXPECT_THAT(lines, ElementsAre("drive_time_of_day version=1 segment=0 tick=0 clock=15:00:00 day=true "
                                 "headlights=on intensity=1.000 cars_lit=1 sky=None"));
  // Nothing changed: no tick, no record.
  EXPECT_TRUE(test::printed([&] { tick(d, &trial, e, lights); }).empty());

  // Switched off early: dark at once.
  e.headlight_mode = 0;
  // The previous call set the epoch to the drive's segment; without another mismatch the unchanged
  // tick would return early.
  lights.epoch = 6;
  lines = test::printed([&] { tick(d, &trial, e, lights); });
  EXPECT_EQ(lights.model.value, vehicle_lights::dark);
  // The hour is still 15, so this record comes from the lamps going out.
  EXPECT_THAT(lines, ElementsAre(HasSubstr(" headlights=off intensity=0.000 cars_lit=0 sky=None")));

  // A rewind or restart re-arms the results.
  e.results_printed = true;
  lights.epoch = 7;
  (void)test::printed([&] { tick(d, &trial, e, lights); });
  // The trial is still running, so nothing sets the flag again within the same call.
  EXPECT_FALSE(e.results_printed);
}

}  // namespace
}  // namespace quor_app::le_mans_event
