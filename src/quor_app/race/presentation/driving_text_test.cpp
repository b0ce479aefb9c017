/*
 * Pins the exact wording and number forms of the driving text and the title. The tests start from
 * one small sample drive, switch on a few fields at a time and compare either the whole string or
 * a fragment with its surrounding line feeds. Many steps build on the fields set before them in
 * the same test, so their order matters.
 */
#include "quor_app/race/presentation/driving_text.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace quor_app::driving_text {
namespace {

// The shared starting point: a practice drive with no lap, race, trial, damage or sound, so a test
// sees only the parts it switches on itself.
Drive drive() {
  Drive d;
  d.car = "Car";
  d.track = "Track";
  d.speed = 25.0f;  // 90 km/h
  d.gear = 3;
  d.tick = 12;
  return d;
}

// Used where only one stretch of the text matters; the line feeds inside the searched part still
// pin the spacing around it.
bool has(const std::string& text, std::string_view part) { return text.find(part) != std::string::npos; }

TEST(DrivingText, TimesInMinutesSecondsAndMilliseconds) {
  struct Case {
    double seconds;
    const char* text;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The cases cover rounding (61234.6 ms goes up to 61235, 0.5 ms up to 1), the carry from 59.9996
  // s into a new minute, negative and not-a-number input, and an hour that stays in minutes.
  for (const Case& c : {Case{61.2346, "1:01.235"}, Case{-1.0, "0:00.000"}, Case{nan, "0:00.000"},
                        Case{0.0005, "0:00.001"}, Case{59.9996, "1:00.000"}, Case{3600.0, "60:00.000"},
                        Case{0.0, "0:00.000"}}) {
    EXPECT_EQ(time_text(c.seconds), c.text) << c.seconds;
  }
}

TEST(DrivingText, GearsAndWheels) {
  EXPECT_EQ(gear_text(0), "N");
  EXPECT_EQ(gear_text(9), "R");
  EXPECT_EQ(gear_text(4), "4");
  // Wheel 0 is the front right: the car's right is its negative x.
  EXPECT_EQ(wheel_name(0), "front-right");
  EXPECT_EQ(wheel_name(1), "front-left");
  EXPECT_EQ(wheel_name(2), "rear-right");
  EXPECT_EQ(wheel_name(3), "rear-left");
  // The first index past the four wheels and one far beyond it both have to fall back to the same
  // word.
  EXPECT_EQ(wheel_name(4), "unknown");
  EXPECT_EQ(wheel_name(200), "unknown");
}

TEST(DrivingText, TheTitleAndItsStatus) {
  Drive d = drive();
  EXPECT_EQ(title(d, first_help),
            "Quor prototype Car | 90.0 km/h | gear 3 | tick 12 | Arrows drive; Space handbrake; Esc/P pause; R restart");

  // The optional marks are all switched on at once, so the comparison fixes their order as well as
  // their words.
  d.handbrake = true;
  d.body_count = 5;
  d.body_events = true;
  d.deforms = true;
  d.paused = true;
  EXPECT_EQ(title(d, first_help), "Quor prototype Car | 90.0 km/h | gear 3 | HB | BODY 5 | EVENTS | DAMAGE | tick 12 | Paused");

  // A stop message beats the pause; the title keeps km/h whatever the pause menu asks for.
  d.stop_message = "tick 12: broken; R resets";
  d.miles = true;
  EXPECT_EQ(title(d, first_help),
            "Quor prototype Car | 90.0 km/h | gear 3 | HB | BODY 5 | EVENTS | DAMAGE | tick 12 | tick 12: broken; R resets");

  // A fresh drive, because the first one now carries a stop message and marks that would get in
  // the way of the lap text.
  Drive lap = drive();
  lap.lap = Lap{};
  EXPECT_TRUE(has(title(lap, first_help), " | gear 3 | Cross start line | tick 12 | "));
  lap.lap->started = true;
  // One lap begun before this one makes the title say LAP 2.
  lap.lap->counter = 1;
  lap.lap->current = 12.5;
  lap.lap->passed = 2;
  lap.lap->required = 5;
  lap.lap->invalid = true;
  lap.lap->best = 70.0;
  lap.trial_status = ready_status(3);
  EXPECT_TRUE(has(title(lap, first_help),
                  " | gear 3 | LAP 2 0:12.500 | SECTOR 2/5 INVALID | BEST 1:10.000 | READY 3 | tick 12 | "));
  EXPECT_EQ(running_status(2, 3, 75.25), " | LAP 2/3 | EVENT 1:15.250");
  EXPECT_EQ(finished_status(150.0), " | FINISHED 2:30.000");
}

TEST(DrivingText, TheDrivingTextOfAPracticeDrive) {
  Drive d = drive();
  // Without blocks, the two line feeds before them and the two after them meet, which gives the
  // four in a row.
  EXPECT_EQ(hud(d),
            "Car / Track practice\n90 km/h   Gear 3\n\n\n\n"
            "Space: handbrake | C: view | End: look back | RMB: look around | Esc/P: pause | R: restart");

  // Miles only with the pause menu's option; the sound hint only with engine sound.
  d.miles = true;
  d.engine_muted = false;
  // 90 km/h is 55.9 mph, so the rounded 56 shows that the conversion ran as well as the unit
  // changing.
  EXPECT_TRUE(has(hud(d), "\n56 mph   Gear 3\n"));
  EXPECT_TRUE(hud(d).ends_with("R: restart\nM: mute engine sound"));
  d.engine_muted = true;
  EXPECT_TRUE(hud(d).ends_with("R: restart\nSound muted - M enables"));

  // The stop message leads the message lines, the drive's messages and the damage line follow.
  d.stop_message = "stuck";
  d.messages = {"Flag"};
  // Index 4 lies just past the last wheel, so the damage line has to cope with a wheel that has no
  // name.
  d.damage = std::pair{Damage::lost, std::size_t{4}};
  EXPECT_TRUE(has(hud(d), "\n\nSimulation paused: stuck\nFlag\nLost the unknown wheel; controls disabled; R resets\n"
                          "Space: handbrake"));
  d.damage = std::pair{Damage::terminal, std::size_t{1}};
  EXPECT_TRUE(has(hud(d), "Terminal front-left wheel damage; controls disabled; R resets\n"));
}

TEST(DrivingText, WithTheRaceHudTheSpeedLineIsLeftToIt) {
  Drive d = drive();
  d.race_hud = true;
  d.event = Event::race;
  // The lap is filled in on purpose: its prompt must still be missing from the text below.
  d.lap = Lap{};
  EXPECT_EQ(hud(d), "Car / Track race\nSpace: handbrake | C: view | End: look back | RMB: look around | Esc/P: pause | R: restart");
  EXPECT_FALSE(has(hud(d), "km/h"));
}

TEST(DrivingText, LapAndRaceBlocks) {
  Drive d = drive();
  d.lap = Lap{};
  d.lap->invalid = true;
  EXPECT_TRUE(has(hud(d), "\n\nCross the start line (invalid)\n\n"));
  // The values follow the field order of Lap: started, invalid, counter, current, passed,
  // required, last, last_invalid, best. A field inserted in the middle would shift them.
  d.lap = Lap{true, false, 0, 61.2346, 1, 3, std::nullopt, false, std::nullopt};
  EXPECT_TRUE(has(hud(d), "\n\nLap 1   1:01.235\nSector 1/3\nLast  --\nBest  --\n\n"));
  d.lap = Lap{true, true, 2, 5.0, 0, 3, 80.0, true, 79.5};
  EXPECT_TRUE(has(hud(d), "Lap 3   0:05.000\nSector 0/3 - invalid lap\nLast  1:20.000 (invalid)\nBest  1:19.500"));

  // Gaps print as the standings give them, with one decimal.
  d.lap.reset();
  // Filled by position as well: before_start, position, cars, ahead, behind, chequered, over,
  // classification, racing_on, yellow. The gap of 12.34 s checks the cut to one decimal.
  d.race = Race{true, 2, 4, 12.34, 3.0, false, false, {}, false, false};
  EXPECT_TRUE(has(hud(d), "\n\nGrid 2/4\n\nAhead  +12.3 s\nBehind +3.0 s\n\n"));
  d.race->before_start = false;
  d.race->ahead.reset();
  d.race->chequered = true;
  EXPECT_TRUE(has(hud(d), "\n\nPosition 2/4\n\nBehind +3.0 s\nChequered flag\n\n"));
  d.race->yellow = true;
  // With both flags out, yellow is listed before chequered.
  EXPECT_TRUE(has(hud(d), "\n\nPosition 2/4\n\nBehind +3.0 s\nYellow flag\nChequered flag\n\n"));
  d.race->yellow = false;
  d.race->over = true;
  d.race->racing_on = true;
  d.race->classification = {"1. A  1:00.000", "2. You  1:01.000"};
  // The gap of 3.0 s behind is still set here, yet the result replaces it. The four closing line
  // feeds are two from the race block and two from the layout around it.
  EXPECT_TRUE(has(hud(d), "\n\nRACE RESULT - racing on, F: finish race\n1. A  1:00.000\n2. You  1:01.000\n\n\n\n"));
  d.trial = "Trial line";
  // The trial block stands ahead of the race block.
  EXPECT_TRUE(has(hud(d), "\n\nTrial line\n\nRACE RESULT"));
}

}  // namespace
}  // namespace quor_app::driving_text
