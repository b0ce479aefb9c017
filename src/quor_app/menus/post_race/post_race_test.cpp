/*
 * Drives the post-race update one simulated frame at a time and checks the stages, printed records
 * and exit messages that result. The fixture owns the world, the car state and the unattended
 * settings; a test changes these, feeds held actions through `frame` or `press`, and reads back
 * `PostRace`, `Driving` or the captured output. Calling `SetUp` again inside a test replaces the
 * resources it inserts but leaves the car state and other resources as they were. The slow-motion
 * and status tests do without the fixture.
 */
#include "quor_app/menus/post_race/post_race.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "quor_app/input/actions.hpp"
#include "quor_app/input/sample.hpp"
#include "quor_app/race/presentation/present_resources.hpp"
#include "quor_app/race/tick/driving.hpp"
#include "quor_app/race/time_trial/time_trial.hpp"
#include "quor_app/testing/sample_drive.hpp"
#include "quor_app/testing/trace_lines.hpp"
#include "quor_engine/app/time.hpp"

namespace quor_app::post_race {
namespace {

using input::Action;
using ::testing::ElementsAre;
using K = Stage::Kind;

// A step that adds up exactly in single precision.
constexpr double dt = 1.0 / 64.0;

class PostRaceUpdate : public test::SampleDrive {
 protected:
  void SetUp() override {
    world_.insert_resource(Driving(car()));
    world_.insert_resource(input::Actions{});
    world_.insert_resource(input::ShiftQueue{});
    world_.insert_resource(quor_engine::time::RealTime{});
    world_.insert_resource(PostRace{});
    unattended_.read = true;
  }
  // Fetched from the world at each use, so a test sees the new resource after a repeated `SetUp`.
  PostRace& p() { return *world_.resource_mut<PostRace>(); }
  Driving& d() { return *world_.resource_mut<Driving>(); }

  // Runs one update with exactly the listed actions held and returns what it printed. Actions not
  // listed are released, so a bare `frame()` is a step with no input.
  std::string frame(std::initializer_list<Action> held = {}) {
    auto& actions = *world_.resource_mut<input::Actions>();
    for (std::size_t i = 0; i < input::action_count; ++i) {
      const bool down = std::find(held.begin(), held.end(), static_cast<Action>(i)) != held.end();
      auto& s = actions.states[i];
      // A press counts on the frame the action goes down. This line must read `held` before the
      // next one overwrites it; the other way round `just_pressed` would stay false.
      s.just_pressed = down && !s.held;
      s.held = down;
    }
    auto& real = *world_.resource_mut<quor_engine::time::RealTime>();
    // Real time is advanced by hand, which ties every wait in these tests to a frame count: 64
    // frames are one second.
    real.delta = quor_engine::time::from_seconds(dt);
    real.elapsed += real.delta;
    ::testing::internal::CaptureStdout();
    // The callback ignores the drive it is given and returns a copy of `car_`, so a test sets the
    // car's terminal state and speed by writing to that member between frames.
    const auto result = update(world_, unattended_, [this](const Driving&) { return car_; });
    std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_TRUE(result) << (result ? "" : result.error());
    return out;
  }
  // The second frame releases the action, so that pressing the same one again counts as new. The
  // output of both frames is joined, which means a record from either shows up in the result.
  std::string press(Action action) {
    std::string out = frame({action});
    return out + frame();
  }
  std::size_t exits() {
    std::size_t n = 0;
    world_.messages<quor_engine::AppExit>().for_each([&](const quor_engine::AppExit&) { ++n; });
    return n;
  }
  // The trailing space in the prefix keeps out records with a longer name, such as
  // "drive_post_race_table".
  static std::vector<std::string> records(const std::string& out) {
    return test::starting(test::lines(out), "drive_post_race ");
  }
  // Frames until the wreck page shows (at most 10 s); the wreck timer's seconds then, with the
  // car at rest from `rest` seconds of it on.
  std::optional<double> wreck_page_at(std::optional<double> rest) {
    car_.terminal = Terminal::wrecked;
    for (int frames = 1; frames <= 640; ++frames) {
      // The time this frame will bring the wreck timer to. Multiples of 1/64 are exact, so the
      // callers can compare with ==.
      const double t = frames * dt;
      car_.speed = rest && t >= *rest ? 0.0f : 5.0f;
      frame();
      if (p().stage.kind == K::Wreck) return t;
    }
    return std::nullopt;
  }

  quor_engine::ecs::World world_;
  Unattended unattended_;
  CarState car_;
};

TEST_F(PostRaceUpdate, AWreckedCarReachesTheWreckPageASecondAfterItRestsOrAfterFourSecondsOfRolling) {
  EXPECT_EQ(wreck_page_at(2.5), 3.5);  // at rest from 2.5 s
  // The stage is still Wreck from the run above; without a fresh `PostRace` the helper would find
  // the page already there.
  SetUp();
  EXPECT_EQ(wreck_page_at(0.0), 3.0);  // at rest at once: not before 2 s, then a second
  SetUp();
  const auto rolling = wreck_page_at(std::nullopt);
  ASSERT_TRUE(rolling);
  // The first frame past 4 s is at 4 + 1/64, and the second of countdown ends at 5 + 1/64.
  // Together the two bounds allow just that frame, the 321st.
  EXPECT_GT(*rolling, 5.0);  // the countdown starts once past 4 s
  EXPECT_LE(*rolling, 5.0 + dt);
}

TEST_F(PostRaceUpdate, TheWreckPageAsksForTheWrecksReplayOnce) {
  world_.insert_resource(replay::Replay{});
  car_.terminal = Terminal::wrecked;
  std::vector<std::string> lines;
  // 300 frames are about 4.7 s, less than the 5 s a rolling car needs, so the page is reached in
  // time only because the untouched `car_` counts as at rest.
  for (int i = 0; i < 300 && p().stage.kind != K::Wreck; ++i) {
    for (const auto& line : records(frame())) lines.push_back(line);
  }
  EXPECT_THAT(lines, ElementsAre("drive_post_race version=1 segment=0 tick=0 stage=wreck"));
  const auto& request = world_.resource<replay::Replay>()->request;
  ASSERT_TRUE(request);
  EXPECT_EQ(request->kind, replay::Kind::instant);
  EXPECT_EQ(request->origin, replay::Origin::results);
  EXPECT_EQ(request->at, 0.0);  // the tick the wreck was first seen, in seconds
  EXPECT_FALSE(p().terminal_request);
}

TEST_F(PostRaceUpdate, PausingStopsTheWreckTimer) {
  car_.terminal = Terminal::wrecked;
  d().paused = true;
  // A full second of paused frames: the wreck is noticed, but none of that time is counted.
  for (int i = 0; i < 64; ++i) frame();
  EXPECT_EQ(p().wreck_timer, 0.0f);
  EXPECT_TRUE(p().wreck_seen);
  d().paused = false;
  frame();
  // Exactly one step, so the paused second was not added afterwards.
  EXPECT_EQ(p().wreck_timer, static_cast<float>(dt));
  // A car that is no longer wrecked clears it.
  car_.terminal = Terminal::none;
  frame();
  EXPECT_EQ(p().wreck_timer, 0.0f);
  EXPECT_FALSE(p().wreck_seen);
}

TEST(PostRaceSlowMotion, TheClockRunsAtATenthForASecondThenRecoversByAbout1Point47) {
  struct Case {
    float timer;
    double speed;
  };
  // The expected speeds follow 0.1 + 4(t - 1)^2 after the first second, capped at 1. At 1.25 that
  // is 0.1 + 4 * 0.0625 = 0.35, and at 1.47 it is 0.1 + 4 * 0.2209 = 0.9836.
  for (const Case& c : {Case{0.5f, 0.1}, Case{0.999f, 0.1}, Case{1.0f, 0.1}, Case{1.25f, 0.35}, Case{1.47f, 0.9836},
                        Case{1.475f, 1.0}, Case{1.9f, 1.0}}) {
    SCOPED_TRACE(c.timer);
    EXPECT_NEAR(slow_motion_speed(c.timer), c.speed, 1e-4);
  }
  // Just before the cap: 0.1 + 4 * 0.474^2 is about 0.9987, while 1.475 would give 1.0025 and is
  // cut to 1.
  EXPECT_LT(slow_motion_speed(1.474f), 1.0);
}

TEST(PostRaceSlowMotion, TheSystemSlowsWhileTheTimerRunsAndRestoresFullSpeedOnce) {
  quor_engine::ecs::World world;
  world.insert_resource(quor_engine::time::VirtualTime{});
  world.insert_resource(PostRace{});
  auto system = wreck_slow_motion_system();
  const auto speed_at = [&](float timer) {
    world.resource_mut<PostRace>()->wreck_timer = timer;
    EXPECT_TRUE(system(world));
    return world.resource<quor_engine::time::VirtualTime>()->relative_speed;
  };
  // The calls build on one another: an idle timer, the slow second, the recovery, then the return
  // to full speed that the last check relies on.
  EXPECT_EQ(speed_at(0.0f), 1.0);
  EXPECT_EQ(speed_at(0.5f), 0.1);
  EXPECT_NEAR(speed_at(1.25f), 0.35, 1e-6);
  EXPECT_EQ(speed_at(2.0f), 1.0);
  // Once restored, another module's speed is left alone.
  world.resource_mut<quor_engine::time::VirtualTime>()->relative_speed = 0.5;
  EXPECT_EQ(speed_at(0.0f), 0.5);
}

TEST_F(PostRaceUpdate, ACompletedRunShowsTwoStatisticsPagesBeforeTheResultsAndOneBeforeAScoreboard) {
  time_trial::Trial trial;
  trial.state.phase = quor_world::time_trial::Complete{};
  world_.insert_resource(trial);
  EXPECT_THAT(records(frame()), ElementsAre("drive_post_race version=1 segment=0 tick=0 stage=stats"));
  EXPECT_EQ(p().stage.kind, K::Stats);
  // With the frame that showed the page this makes 127 frames, or 1.984 s, one step short of the 2
  // s.
  for (int i = 0; i < 126; ++i) frame();
  EXPECT_EQ(p().stat_page, 0u);
  frame();  // 2 s on the first page, counted from the frame that showed it
  EXPECT_EQ(p().stat_page, 1u);
  for (int i = 0; i < 256; ++i) frame();
  EXPECT_EQ(p().stat_page, 1u);  // the last page stays
  EXPECT_THAT(records(press(Action::menu_select)),
              ElementsAre("drive_post_race version=1 segment=0 tick=0 command=Finalize stage=Results"));

  SetUp();
  world_.insert_resource(trial);
  p().return_page = Return::Scoreboard;
  // Five seconds, long enough for a second page to have come up if this route had one.
  for (int i = 0; i < 320; ++i) frame();
  EXPECT_EQ(p().stat_page, 0u);
  press(Action::menu_select);
  EXPECT_EQ(p().stage.kind, K::Scoreboard);
}

TEST_F(PostRaceUpdate, ContinueOnTheScoreboardLeadsToTheResultsAndOnTheResultsLeavesTheRace) {
  p().stage = Stage::of(K::Scoreboard);
  // Moving on from the scoreboard prints no record, unlike the step out of the results below.
  EXPECT_TRUE(records(press(Action::menu_select)).empty());
  EXPECT_EQ(p().stage.kind, K::Results);
  EXPECT_EQ(exits(), 0u);
  EXPECT_THAT(records(press(Action::menu_select)),
              ElementsAre("drive_post_race version=1 segment=0 tick=0 command=Exit stage=Results"));
  EXPECT_EQ(exits(), 1u);
}

TEST_F(PostRaceUpdate, RestartingFromAConfirmationHidesTheScreenAtOnceAndTheNewSegmentResetsTheRest) {
  p().stage = Stage::of(K::Results);
  p().wreck_timer = 1.0f;
  // The cursor starts at row 0, so one step up wraps round to row 3.
  press(Action::menu_up);  // the restart row, last of four
  press(Action::menu_select);
  EXPECT_EQ(p().stage, Stage::confirming(Confirm::Restart, Return::Results));
  EXPECT_EQ(stage_text(p().stage), "Confirm(Restart, Results)");
  // A single `frame` and not `press`: the release frame would already take up the new segment and
  // blur the two steps. The record still carries segment 0, although the drive is at segment 1
  // when the frame ends.
  EXPECT_THAT(records(frame({Action::menu_select})),
              ElementsAre("drive_post_race version=1 segment=0 tick=0 command=Restart stage=Hidden"));
  EXPECT_EQ(p().stage.kind, K::Hidden);
  EXPECT_EQ(d().segment, 1u);
  frame();
  EXPECT_EQ(p().segment, 1u);
  EXPECT_EQ(p().cursor, 0u);
  // Entry 1 is the one that confirms, as the select above shows with no cursor movement before it.
  EXPECT_EQ(p().confirm_cursor, 1u);
}

TEST_F(PostRaceUpdate, DeclineAndBackReturnToThePageTheConfirmationCameFrom) {
  p().stage = Stage::of(K::Wreck);
  press(Action::menu_down);
  press(Action::menu_select);  // retire
  EXPECT_EQ(p().stage, Stage::confirming(Confirm::RetireRace, Return::Wreck));
  press(Action::menu_back);
  EXPECT_EQ(p().stage.kind, K::Wreck);
  p().test_drive = true;
  // The same page asks a different question once `test_drive` is set.
  press(Action::menu_select);
  EXPECT_EQ(p().stage, Stage::confirming(Confirm::FinishTestDrive, Return::Wreck));
  // One step left goes from the confirming entry 1 to entry 0, which declines.
  press(Action::menu_left);
  press(Action::menu_select);  // decline
  EXPECT_EQ(p().stage.kind, K::Wreck);
}

TEST_F(PostRaceUpdate, AnUnattendedScriptedRunRetiresFromTheWreckPageAndAsksForNoReplay) {
  world_.insert_resource(replay::Replay{});
  d().script = Script{};
  unattended_.seconds = 1.0;
  car_.terminal = Terminal::wrecked;
  std::vector<std::string> lines;
  // No action is held in these frames, so the retirement comes from the update itself. The limit
  // is 8 s, and the loop ends at the first exit message.
  for (int i = 0; i < 64 * 8 && exits() == 0; ++i) {
    for (const auto& line : records(frame())) lines.push_back(line);
  }
  EXPECT_THAT(lines, ElementsAre("drive_post_race version=1 segment=0 tick=0 stage=wreck",
                                 "drive_post_race version=1 segment=0 tick=0 command=RetireAndExit "
                                 "stage=Confirm(RetireRace, Wreck)"));
  EXPECT_EQ(exits(), 1u);
  EXPECT_FALSE(world_.resource<replay::Replay>()->request);
}

TEST_F(PostRaceUpdate, ADisqualifiedCarGoesStraightToTheResults) {
  car_.terminal = Terminal::disqualified;
  // One frame is enough: unlike a wreck, a disqualification has no timer to wait for.
  EXPECT_THAT(records(frame()),
              ElementsAre("drive_post_race version=1 segment=0 tick=0 stage=results reason=disqualified"));
  EXPECT_EQ(p().stage.kind, K::Results);
}

TEST(PostRaceTerminal, HandlingStatusesMapToTheTerminalStates) {
  EXPECT_EQ(terminal_state(0), Terminal::none);
  EXPECT_EQ(terminal_state(wheel_damaged_status), Terminal::wrecked);
  EXPECT_EQ(terminal_state(wheel_off_status), Terminal::wrecked);
  EXPECT_EQ(terminal_state(disqualified_status), Terminal::disqualified);
}

}  // namespace
}  // namespace quor_app::post_race
