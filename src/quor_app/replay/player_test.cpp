/*
 * Checks the playback clock by putting a Player in a known state, stepping it with chosen controls
 * and comparing the mode, speed, time and wrap result. A table covers triggers, pause, single
 * steps and both ends of the recording, one step per case. Other tests chain several steps, where
 * the state one call leaves is the input of the next. Start times and the printed texts are
 * compared with worked values.
 */
#include "quor_app/replay/player.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "quor_app/replay/replay.hpp"

namespace quor_app::replay::player {
namespace {

// The recording spans 0 to 20 s and wraps to 10 s, so a time near 20 exercises the end and one
// near 0 the start.
Player at(double time, Mode mode = Mode::playing) {
  Player p;
  p.start = 0.0;
  p.end = 20.0;
  p.loop_to = 10.0;
  p.time = time;
  p.mode = mode;
  return p;
}

// A held trigger is rescaled before it sets the speed: 0.11 becomes (0.11 - 0.1) / 0.9 = 0.0111,
// forward play runs at 1 + 3 * 0.0111 = 1.0333, and 0.1 s moves the clock from 5 to 5.10333.
TEST(ReplayPlayer, StepTable) {
  const struct {
    const char* what;
    Player before;
    PlayerInput input;
    double dt;
    Mode mode;
    float speed;
    double time;
    bool wrapped;
  } cases[] = {
      {"full forward while playing runs four times", at(5), {0, 1.0f}, 0.1, Mode::playing, 4.0f, 5.4, false},
      {"forward barely held runs just above 1", at(5), {0, 0.11f}, 0.1, Mode::playing, 1.0333334f, 5.1033333, false},
      {"a trigger at the threshold counts nothing", at(5), {0, 0.1f}, 0.1, Mode::playing, 1.0f, 5.1, false},
      {"full rewind while playing runs back four times", at(5), {1.0f, 0}, 0.1, Mode::playing, -4.0f, 4.6, false},
      {"full rewind while paused scrubs back at 1x", at(5, Mode::paused), {1.0f, 0}, 0.1, Mode::scrubbing, -1.0f, 4.9,
       false},
      {"paused stays put", at(5, Mode::paused), {}, 0.1, Mode::paused, 1.0f, 5.0, false},
      {"a step forward pauses and moves a sixtieth", at(5), {.step_forward = true}, 0.1, Mode::paused, 1.0f,
       5.0 + 1.0 / 60.0, false},
      {"a step back from the start stays at the start", at(0), {.step_back = true}, 0.1, Mode::paused, 1.0f, 0.0, false},
      {"pause toggles", at(5), {.pause = true}, 0.1, Mode::paused, 1.0f, 5.0, false},
      {"play past the end wraps to the start-up time", at(19.95), {}, 0.1, Mode::playing, 1.0f, 10.0, true},
      {"scrubbing forward stops at the end", at(19.95, Mode::scrubbing), {0, 1.0f}, 0.1, Mode::scrubbing, 1.0000001f,
       20.0, false},
      {"rewinding stops at the start", at(0.1), {1.0f, 0}, 0.1, Mode::playing, -4.0f, 0.0, false},
  };
  for (const auto& c : cases) {
    Player p = c.before;
    // No lap starts, so nothing but the triggers, buttons and dt can move the clock.
    const std::vector<double> laps;
    EXPECT_EQ(p.step(c.input, laps, c.dt), c.wrapped) << c.what;
    EXPECT_EQ(p.mode, c.mode) << c.what;
    EXPECT_NEAR(p.speed, c.speed, 1e-5) << c.what;
    EXPECT_NEAR(p.time, c.time, 1e-6) << c.what;
  }
}

TEST(ReplayPlayer, ReleasingTheTriggerWhileScrubbingPausesAtSpeedOne) {
  Player p = at(5, Mode::paused);
  const std::vector<double> laps;
  p.step({1.0f, 0}, laps, 0.5);
  EXPECT_EQ(p.mode, Mode::scrubbing);
  EXPECT_NEAR(p.time, 4.5, 1e-6);
  // No trigger is held now, so this half second passes without moving the clock from 4.5.
  p.step({}, laps, 0.5);
  EXPECT_EQ(p.mode, Mode::paused);
  EXPECT_EQ(p.speed, 1.0f);
  EXPECT_NEAR(p.time, 4.5, 1e-6);
}

TEST(ReplayPlayer, SlowMotionAndLaps) {
  const std::vector<double> laps{2.0, 8.0, 14.0, 25.0};
  Player p = at(5);
  // Slow motion plays at a tenth of the rate, so one second moves the clock by 0.1.
  p.step({.slow = true}, laps, 1.0);
  EXPECT_TRUE(p.slow);
  EXPECT_NEAR(p.time, 5.1, 1e-6);
  p = at(5, Mode::paused);
  // With a dt of 0 only the jump can move the clock, so the times compare exactly.
  p.step({.next_lap = true}, laps, 0.0);
  EXPECT_EQ(p.time, 8.0);
  p.step({.next_lap = true}, laps, 0.0);
  EXPECT_EQ(p.time, 14.0);
  p.step({.next_lap = true}, laps, 0.0);  // the next lap start lies past the end: nothing
  EXPECT_EQ(p.time, 14.0);
  p.time = 8.5;  // within a second of the lap start: the one before it
  p.step({.previous_lap = true}, laps, 0.0);
  EXPECT_EQ(p.time, 2.0);
  p.step({.previous_lap = true}, laps, 0.0);
  EXPECT_EQ(p.time, 0.0);  // none before: the start
}

TEST(ReplayPlayer, StartTimes) {
  EXPECT_EQ(start_time(Kind::instant, Origin::race, std::nullopt, 0.0, 30.0), 20.0);
  EXPECT_EQ(start_time(Kind::instant, Origin::race, std::nullopt, 0.0, 6.0), 0.0);  // under 10 s: the first frame
  EXPECT_EQ(start_time(Kind::full, Origin::results, std::nullopt, 2.0, 30.0), 2.0);
  // Ten seconds before the pause menu's 15 gives 5; counting from the end would give 20.
  EXPECT_EQ(start_time(Kind::instant, Origin::pause_menu, 15.0, 0.0, 30.0), 5.0);
  // 50 - 10 = 40 lies past the end, so the start is held at 30.
  EXPECT_EQ(start_time(Kind::instant, Origin::pause_menu, 50.0, 0.0, 30.0), 30.0);
}

TEST(ReplayPlayer, Records) {
  EXPECT_EQ(start_line({Kind::instant, Origin::race, 2, 900, 4.4, 0.0, 14.4, false, false, 433, 20000, 0}),
            "drive_race_replay version=1 event=start kind=Instant origin=Race segment=2 tick=900 from=4.400 "
            "start=0.000 end=14.400 slow=false terminal=false frames=433 memory_bytes=20000 spooled_bytes=0");
  EXPECT_EQ(empty_line(Kind::instant), "drive_race_replay version=1 event=empty kind=Instant");
  EXPECT_EQ(exit_line(Origin::pause_menu, 3.25), "drive_race_replay version=1 event=exit origin=PauseMenu time=3.250");
  EXPECT_EQ(loop_line(10.0), "drive_race_replay version=1 event=loop time=10.000");
  Player p = at(5);
  EXPECT_EQ(state_text(p), "PLAY");
  // The speed is still 1 here, so the mode has to be looked at before the speed.
  p.mode = Mode::paused;
  EXPECT_EQ(state_text(p), "PAUSED");
  p.mode = Mode::playing;
  p.speed = 2.5f;
  EXPECT_EQ(state_text(p), "2.50x");
}

}  // namespace
}  // namespace quor_app::replay::player
