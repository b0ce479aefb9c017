/*
 * Checks the text records a drive writes about itself and the pose it shows between two ticks. The
 * first tests fill sample structs by hand and compare the formatted lines, which pins field order,
 * spacing and number style. The DrivingSample tests build a Driving from the fixture's car and
 * capture what report() prints, to see which of those lines appear and in what order. The last
 * test blends a previous pose with the current one and checks which car indices have a pose at
 * all.
 */
#include "quor_app/race/tick/driving.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>

#include "quor_app/race/tick/pose_motion.hpp"
#include "quor_app/testing/sample_drive.hpp"
#include <algorithm>

namespace quor_app {
namespace {

TEST(Driving, DriveSampleFieldByField) {
  CarSample car;
  car.tick = 3;
  car.gear = 1;
  car.wheel_hits = 4;
  // Whole numbers inside a list must keep one decimal, so -3 prints as -3.0, whereas a scalar such
  // as brake prints as a bare 0.
  car.pose = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 2.5f, 0.25f, -3, 1};
  car.velocity = {0.5f, 0, -1, 0};
  car.wheel_brakes = {0, 0.5f, 0, 0};
  car.body_contacts = 7;
  car.suspension_gain = 0.25f;
  car.damage_levels[8] = 0.00001f;
  Controls c{0.75f, 0.0f, -0.5f, true};
  EXPECT_EQ(drive_sample_line("tick", 2, 1.5, c, false, car),
            "drive_sample version=1 event=tick segment=2 tick=3 seconds=0.048000 wall_seconds=1.500000 "
            "throttle=0.75 brake=0 steering=-0.5 handbrake=true gear=1 wheel_hits=4 "
            "pose=[1.0, 0.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 0.0, 1.0, 0.0, 2.5, 0.25, -3.0, 1.0] "
            "velocity=[0.5, 0.0, -1.0, 0.0] wheel_brakes=[0.0, 0.5, 0.0, 0.0] body_geometry=false body_contacts=7 "
            "body_events=false damage_rng_owned=false damage_rng=00000000 impact_flag=0 suspension_gain=0.25 "
            "damage_levels=[0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 1e-5]");

  // Seconds come from the single-precision step widened to double; an owned generator prints
  // its state in eight hexadecimal digits.
  car.tick = 1'000'000;
  // Left unset above, where the line reads damage_rng_owned=false with eight zeros; 0xBEEF needs
  // four zeros of padding.
  car.damage_rng = 0xBEEFu;
  // The float 0.016 is about 0.01600000076 as a double, so a million ticks give 16000.000760; an
  // exact step would print 16000.000000.
  const std::string line = drive_sample_line("exit", 0, 0.0, Controls{}, true, car);
  EXPECT_NE(line.find(" seconds=16000.000760 "), std::string::npos) << line;
  EXPECT_NE(line.find(" body_geometry=true "), std::string::npos);
  EXPECT_NE(line.find(" damage_rng_owned=true damage_rng=0000beef "), std::string::npos);
}

TEST(Driving, HandlingSampleNamesTheTerminalWheelOnlyForAWheelLost) {
  CarSample car;
  car.tick = 9;
  car.effects = {1, 0, 0, 0, 0, 0, 0, 0.5f};
  car.wheel_levels = {0, 0, 0.25f, 0};
  // The line prints 2 for this word, not 770, so the 0x03 in the second byte must not reach the
  // output.
  car.terminal_wheel_word = 0x0302u;
  struct Case {
    std::uint32_t status;
    const char* wheel;
    const char* disabled;
  };
  // Statuses 3 and 4 print the wheel, 7 and 6 print none although the word is still set, and of
  // these four 6 alone reports the controls as disabled.
  for (const Case& k : {Case{7, "none", "false"}, Case{3, "2", "false"}, Case{4, "2", "false"},
                        Case{6, "none", "true"}}) {
    car.status = k.status;
    EXPECT_EQ(handling_sample_line("tick", 1, car),
              "drive_handling_sample version=1 event=tick segment=1 tick=9 status=" + std::to_string(k.status) +
                  " terminal_wheel=" + k.wheel +
                  " effects_3a0_3bc=[1.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.5] wheel_levels=[0.0, 0.0, 0.25, 0.0] "
                  "controls_disabled=" + k.disabled);
  }
}

TEST(Driving, LapSampleStatusAndTheSaturatingLapNumber) {
  LapSample lap;
  lap.total_gates = 32;
  lap.required_gates = 3;
  lap.next_gate = 0;
  EXPECT_EQ(lap_sample_line("tick", 0, 5, lap),
            "drive_lap_sample version=1 event=tick segment=0 tick=5 lap=1 status=waiting elapsed=none next_gate=0 "
            "passed_gates=0 total_gates=32 required_gates=3 valid_laps=0 attempts=0 best=none");
  lap.started = true;
  lap.elapsed = 1.25;
  lap.best = 61.5;
  lap.next_gate.reset();
  // The printed lap is laps plus one: 2 gives lap=3, as 0 gave lap=1 above.
  lap.laps = 2;
  const std::string running = lap_sample_line("tick", 0, 5, lap);
  EXPECT_NE(running.find(" lap=3 status=running elapsed=1.250000000 next_gate=none "), std::string::npos) << running;
  EXPECT_NE(running.find(" best=61.500000000"), std::string::npos);
  // started is still true here, so this also shows that invalid takes precedence over running.
  lap.valid = false;
  // Adding one to the largest 32-bit value would wrap to 0; the line must stay at 4294967295.
  lap.laps = std::numeric_limits<std::uint32_t>::max();
  EXPECT_NE(lap_sample_line("tick", 0, 5, lap).find(" lap=4294967295 status=invalid "), std::string::npos);
}

TEST(DrivingRecords, TheDeformationSampleLine) {
  DeformationSample d;
  d.bulk_calls = 3;
  d.records = 41;
  d.seed = 0xAB;
  d.mode = 1;
  d.pending_geometry = true;
  d.moved_positions = 12;
  d.maximum_displacement = 0.25f;
  EXPECT_EQ(deformation_sample_line("reset", 2, 9, d),
            "drive_deformation_sample version=1 event=reset segment=2 tick=9 bulk_calls=3 records=41 "
            "crt_seed=000000ab mode=1 pending_geometry=true moved_positions=12 maximum_displacement=0.25");
  EXPECT_EQ(deformation_sample_line("tick", 0, 0, DeformationSample{}),
            "drive_deformation_sample version=1 event=tick segment=0 tick=0 bulk_calls=0 records=0 "
            "crt_seed=00000000 mode=0 pending_geometry=false moved_positions=0 maximum_displacement=0");
}

class DrivingSample : public test::SampleDrive {};

TEST_F(DrivingSample, TheSwitchSilencesTickSamplesButNotOtherEvents) {
  Driving d(car());
  // The switch is not part of d, so it has to be turned off again before the second half and
  // before other tests run.
  silence_tick_samples(true);
  ::testing::internal::CaptureStdout();
  d.report("tick", Controls{});
  d.report("reset", Controls{});
  const std::string out = ::testing::internal::GetCapturedStdout();
  silence_tick_samples(false);
  EXPECT_EQ(out.find("event=tick"), std::string::npos) << out;
  // Searching backwards from position 0 can match only at the start, so the reset sample must be
  // the very first output.
  EXPECT_EQ(out.rfind("drive_sample version=1 event=reset ", 0), 0u) << out;
  ::testing::internal::CaptureStdout();
  d.report("tick", Controls{});
  EXPECT_EQ(::testing::internal::GetCapturedStdout().rfind("drive_sample version=1 event=tick ", 0), 0u);
}

TEST_F(DrivingSample, ReportWritesNoLapSampleWithoutLapTimingAndNoDeformationSample) {
  Driving d(car());
  ::testing::internal::CaptureStdout();
  d.report("tick", Controls{});
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(out.rfind("drive_sample version=1 event=tick segment=0 tick=0 seconds=0.000000 ", 0), 0u) << out;
  // The leading newline requires the handling record to begin its own line after the drive sample.
  EXPECT_NE(out.find("\ndrive_handling_sample version=1 event=tick segment=0 tick=0 status="), std::string::npos);
  EXPECT_EQ(out.find("drive_lap_sample"), std::string::npos);
  EXPECT_EQ(out.find("drive_deformation_sample"), std::string::npos);
  // Four velocity lanes, the fourth unused.
  const auto at = out.find(" velocity=[");
  // Stops the test here, since npos would put the iterator offsets below out of range.
  ASSERT_NE(at, std::string::npos);
  const auto end = out.find(']', at);
  EXPECT_EQ(std::count(out.begin() + static_cast<std::ptrdiff_t>(at), out.begin() + static_cast<std::ptrdiff_t>(end), ','), 3);

  auto timed = car();
  ASSERT_TRUE(timed.enable_lap_timing(root()).has_value());
  Driving lapped(std::move(timed));
  ::testing::internal::CaptureStdout();
  lapped.report("tick", Controls{});
  EXPECT_NE(::testing::internal::GetCapturedStdout().find("\ndrive_lap_sample version=1 event=tick segment=0 tick=0 lap=1 "
                                                          "status=waiting "),
            std::string::npos);
}

TEST_F(DrivingSample, ShownPose) {
  Driving d(car());
  const quor_world::Mat4 now = matrix(d.car().pose());
  // Before the first tick there is nothing to blend from.
  ASSERT_TRUE(d.shown_pose(0).has_value());
  EXPECT_TRUE(quor_world::bits_equal(*d.shown_pose(0), now));
  // Without opponents only the player is a car.
  EXPECT_FALSE(d.shown_pose(1).has_value());
  EXPECT_FALSE(d.shown_pose(20).has_value());

  // With a previous pose the result is the blend.
  quor_world::Mat4 before = now;
  // Row 3 holds the translation, so the previous pose lies 2 units lower in x; a quarter of the
  // way forward leaves now minus 1.5.
  before[3].x -= 2.0f;
  d.previous_poses.poses = {before};
  d.alpha = 0.25f;
  // Bit equality ties shown_pose to between_poses with the older pose first; the next check
  // confirms the number without that function.
  EXPECT_TRUE(quor_world::bits_equal(*d.shown_pose(0), between_poses(before, now, 0.25f)));
  EXPECT_NEAR(d.shown_pose(0)->row[3].x, now[3].x - 1.5f, 1e-5f);

  // Opponents without a loaded world still have no car above 0.
  d.opponents.emplace();
  EXPECT_FALSE(d.shown_pose(1).has_value());
  EXPECT_EQ(d.cars(), 1u);
}

}  // namespace
}  // namespace quor_app
