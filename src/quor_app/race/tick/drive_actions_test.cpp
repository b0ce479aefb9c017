/*
 * Drives the key system frame by frame on a bare world and looks at what it leaves behind: the
 * drive's segment number, the printed result lines and the exit messages. The fixture's frame
 * helper plays the part of the keyboard, so a test releases a key with an empty frame before
 * pressing it anew. Races and trials are put into the world ready made, which spares the tests
 * from driving one to its end.
 */
#include "quor_app/race/tick/drive_actions.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "quor_app/input/actions.hpp"
#include "quor_app/race/tick/driving.hpp"
#include "quor_app/race/presentation/present_resources.hpp"
#include "quor_app/race/time_trial/time_trial.hpp"
#include "quor_app/testing/sample_drive.hpp"
#include "quor_engine/platform/input.hpp"
#include "quor_tools/testing/race_lines.hpp"

namespace quor_app {
namespace {

using quor_engine::input::KeyCode;
using quor_engine::input::Keyboard;

// Keeps just the lines with the given prefix, so other output captured in the same frame does not
// disturb a test.
std::vector<std::string> starting(const std::string& text, std::string_view prefix) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with(prefix)) out.push_back(line);
  }
  return out;
}

class DriveActions : public test::SampleDrive {
 protected:
  void SetUp() override {
    world_.insert_resource(Driving(car()));
    world_.insert_resource(Keyboard{});
  }

  // One frame with `keys` held (pressed since the last frame when they were up).
  std::string frame(std::initializer_list<KeyCode> keys) {
    auto& keyboard = *world_.resource_mut<Keyboard>();
    // Last frame's presses are forgotten first; a key still held is pressed again below but no
    // longer counts as just pressed.
    keyboard.clear_just();
    for (KeyCode k : held_) {
      if (std::find(keys.begin(), keys.end(), k) == keys.end()) keyboard.release(k);
    }
    for (KeyCode k : keys) keyboard.press(k);
    held_.assign(keys.begin(), keys.end());
    ::testing::internal::CaptureStdout();
    // The system must succeed even on frames where it ignores the keys.
    EXPECT_TRUE(system_(world_));
    return ::testing::internal::GetCapturedStdout();
  }

  std::uint64_t segment() const { return world_.resource<Driving>()->segment; }
  std::size_t exits() {
    std::size_t n = 0;
    world_.messages<quor_engine::AppExit>().for_each([&](const quor_engine::AppExit& e) { n += e.is_success(); });
    // Clears the messages just counted, so the next call sees later exits only; the Escape test
    // relies on this to get 1 and then 0.
    world_.update_messages();
    world_.update_messages();
    return n;
  }

  // A race of three cars that the trial has seen through, its standings still open.
  void complete_race() {
    static const auto line = *quor_tools::ai_driver::Line::make(quor_tools::test::square_loop(250.0f, 25));
    Opponents o;
    o.names = {"You", "Ann", "Bob"};
    // The player stands first, matching place 0 that the F key names as the player's.
    const std::vector<quor_tools::ai_driver::Vec3> positions{{0, 0, 0}, {10, 0, 0}, {20, 0, 0}};
    o.standings = quor_tools::race::Standings::make(line, 1, positions[0], positions);
    world_.resource_mut<Driving>()->opponents = std::move(o);
    time_trial::Trial trial;
    trial.state.phase = quor_world::time_trial::Complete{};
    world_.insert_resource(trial);
  }

  quor_engine::ecs::World world_;
  quor_engine::SystemFn system_ = drive_actions_system();
  std::vector<KeyCode> held_;
};

TEST_F(DriveActions, RRestartsOncePerPress) {
  frame({KeyCode::R});
  EXPECT_EQ(segment(), 1u);
  frame({KeyCode::R});
  frame({KeyCode::R});
  EXPECT_EQ(segment(), 1u);  // held
  frame({});
  frame({KeyCode::R});
  EXPECT_EQ(segment(), 2u);

  // With a trial, the trial goes back to its start too.
  time_trial::Trial trial;
  trial.state.phase = quor_world::time_trial::Complete{};
  // Any set value would do: the restart must clear it, which the last check of this test reads.
  trial.start_tick = 40;
  world_.insert_resource(trial);
  frame({});
  frame({KeyCode::R});
  EXPECT_EQ(segment(), 3u);
  EXPECT_FALSE(world_.resource<time_trial::Trial>()->start_tick.has_value());
}

TEST_F(DriveActions, FFinishesOnlyACompleteTrialsOpenRace) {
  // No trial, no opponents: nothing.
  EXPECT_TRUE(starting(frame({KeyCode::F}), "drive_race_result").empty());

  complete_race();
  // F is still held from the check above, so without this empty frame the next F would not be a
  // new press.
  frame({});
  const auto results = starting(frame({KeyCode::F}), "drive_race_result ");
  ASSERT_EQ(results.size(), 3u);
  // Read after the race has closed, so these are the final standings that F printed from.
  const auto lines = world_.resource<Driving>()->opponents->standings->classification(
      world_.resource<Driving>()->opponents->names);
  for (std::size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(results[i], "drive_race_result " + lines[i]);
  ASSERT_TRUE(world_.resource<Driving>()->opponents->standings->over());

  // Once the standings are over, F prints nothing.
  frame({});
  EXPECT_TRUE(starting(frame({KeyCode::F}), "drive_race_result").empty());
}

TEST_F(DriveActions, FBeforeTheTrialIsCompleteDoesNothing) {
  complete_race();
  // The race stays as it was and only the phase changes, so the phase alone must stop F.
  world_.resource_mut<time_trial::Trial>()->state.phase = quor_world::time_trial::Running{};
  EXPECT_TRUE(starting(frame({KeyCode::F}), "drive_race_result").empty());
  EXPECT_FALSE(world_.resource<Driving>()->opponents->standings->over());
}

TEST_F(DriveActions, EscapeEndsTheRunOnlyWithoutActions) {
  frame({KeyCode::Escape});
  EXPECT_EQ(exits(), 1u);
  // The mere presence of the action state is enough to take Escape away from this system.
  world_.insert_resource(input::Actions{});
  frame({});
  frame({KeyCode::Escape});
  EXPECT_EQ(exits(), 0u);
}

TEST_F(DriveActions, NoKeyCountsDuringPlaybackOrWhileTheFrontEndHoldsThem) {
  // With a complete trial and an open race, and no action state, all three keys would act if they
  // were let through.
  complete_race();
  struct Case {
    replay::Mode mode;
    bool paused;
    replay::Playback playback;
    bool withheld;
  };
  // The first three cases each break plain recording in one way: by mode, by pause, by playback.
  // The fourth records plainly and withholds the keys, so it tests the front end's check by
  // itself.
  for (const Case& c : {Case{replay::Mode::playback, false, replay::Playback::idle, false},
                        Case{replay::Mode::recording, true, replay::Playback::idle, false},
                        Case{replay::Mode::recording, false, replay::Playback::playing, false},
                        Case{replay::Mode::recording, false, replay::Playback::idle, true}}) {
    replay::Replay replay;
    replay.mode = c.mode;
    replay.paused = c.paused;
    replay.playback = c.playback;
    world_.insert_resource(std::move(replay));
    front_end::FrontEnd screen;
    screen.withhold_keys = c.withheld;
    world_.insert_resource(std::move(screen));
    // Releases the previous case's keys, so that each case presses all three afresh.
    frame({});
    const std::string out = frame({KeyCode::R, KeyCode::F, KeyCode::Escape});
    // The world is shared by all cases, so a restart in any of them would keep the segment off 0
    // from then on.
    EXPECT_EQ(segment(), 0u);
    EXPECT_TRUE(starting(out, "drive_race_result").empty());
    EXPECT_EQ(exits(), 0u);
  }
  // Plain recording with the front end letting go: the keys count again.
  world_.insert_resource(replay::Replay{});
  world_.insert_resource(front_end::FrontEnd{});
  frame({});
  frame({KeyCode::R});
  EXPECT_EQ(segment(), 1u);
}

TEST(RaceTime, TicksSinceTheTrialsStart) {
  EXPECT_EQ(race_time(100, std::nullopt), 0.0);
  // The start lies 40 ticks ahead, and the time stays at 0 rather than going negative or wrapping.
  EXPECT_EQ(race_time(100, 140), 0.0);
  EXPECT_EQ(race_time(1100, 100), 1000.0 * fixed_step_seconds);
}

}  // namespace
}  // namespace quor_app
