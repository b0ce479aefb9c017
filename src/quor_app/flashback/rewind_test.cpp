/*
 * Drives a sample car through real ticks, rewinds it and checks that the re-simulated race matches
 * the first run; also checks the refusals, the white-out, the colour grading and the install
 * record. The race, its inputs and the flashback are resources of one world: run_to fills them,
 * rewind copies a checkpoint back and calls advance until nothing is pending, and the results are
 * compared with copies taken at tick 700. A derived fixture adds a recorded replay and goes
 * through update, as a key press would. Much is checked on printed records, and GoogleTest allows
 * one stdout capture at a time, so helpers that capture must not be called inside another capture.
 */
#include "quor_app/flashback/rewind.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "quor_app/camera/orbit.hpp"
#include "quor_app/input/actions.hpp"
#include "quor_app/input/sample.hpp"
#include "quor_app/menus/post_race/post_race.hpp"
#include "quor_app/race/events/drift_event.hpp"
#include "quor_app/race/presentation/race_hud.hpp"
#include "quor_app/race/tick/drive_tick.hpp"
#include "quor_app/race/time_trial/time_trial.hpp"
#include "quor_app/replay/replay.hpp"
#include "quor_app/replay/replay_effects.hpp"
#include "quor_app/testing/sample_drive.hpp"
#include "quor_engine/app/app.hpp"
#include "quor_engine/app/time.hpp"
#include "quor_engine/ecs/world.hpp"
#include "quor_engine/scene/camera.hpp"
#include "quor_engine/ui/node.hpp"
#include "quor_fixtures/core/temp_dir.hpp"

namespace quor_app::flashback {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The sample car driven by the drive's own tick in a world of its own, steered by a pattern of
// inputs that a re-simulation has to follow to arrive where the first run did.
class Rewind : public test::SampleDrive {
 protected:
  // Also called by hand to start over within a test: the race, inputs and flashback are replaced
  // by fresh ones, while at_700_, drift_at_700_, shifting_ and resources a test added itself stay
  // as they were.
  void SetUp() override {
    w_.insert_resource(Driving(car()));
    w_.insert_resource(input::Actions{});
    w_.insert_resource(input::ShiftQueue{});
    w_.insert_resource(Inputs{});
    Flashback f;
    // Two flashbacks to spend: tests read the 2 back as flashbacks_left, and set allowed to 0 to
    // run out.
    f.allowed = f.allowed_at_install = 2;
    w_.insert_resource(std::move(f));
    tick_ = quor_engine::register_system(w_, "drive_tick", drive_tick_system());
  }

  // These dereference without a check, so the resource has to be in the world: while a rewind has
  // the flashback taken out, flashback() would follow a null pointer.
  Driving& driving() { return *w_.resource_mut<Driving>(); }
  Flashback& flashback() { return *w_.resource_mut<Flashback>(); }

  // The inputs depend on the tick number alone. In each 200 ticks the throttle is full for
  // remainders 0 to 149 and the brake is at 0.6 from 170; in each 300 the car steers right at 0.5
  // for remainders 121 to 179. Tick 380, for instance, brakes (380 % 200 = 180) and does not steer
  // (380 % 300 = 80).
  void steer(std::uint64_t tick) {
    auto& a = *w_.resource_mut<input::Actions>();
    const auto set = [&](input::Action action, float value) {
      a.states[static_cast<std::size_t>(action)].value = value;
    };
    set(input::Action::accelerate, tick % 200 < 150 ? 1.0f : 0.0f);
    set(input::Action::brake, tick % 200 >= 170 ? 0.6f : 0.0f);
    set(input::Action::steer_right, tick % 300 > 120 && tick % 300 < 180 ? 0.5f : 0.0f);
    // Shifts fall on ticks ending in 40: up at 40 and 140, down at 240, then the same again from
    // 340. Ticks 501 to 700 thus hold a shift down at 540 and one up at 640, which a rewind from
    // checkpoint 500 to 700 has to repeat.
    if (shifting_ && tick % 100 == 40) {
      w_.resource_mut<input::ShiftQueue>()->push(tick % 300 < 200 ? input::Shift::shift_up() : input::Shift::shift_down());
    }
  }

  // Runs the drive to `to` as the fixed schedule would: the tick, the inputs, the checkpoints.
  void run_to(std::uint64_t to) {
    // This capture is closed before the method returns, so a caller can start its own afterwards
    // but must not have one open during the call.
    testing::internal::CaptureStdout();
    while (driving().ticks() < to) {
      // Steers for the tick about to run, not the last one done: at zero ticks the inputs set are
      // those of tick 1.
      steer(driving().ticks() + 1);
      ASSERT_TRUE(quor_engine::run_system(w_, tick_).has_value());
      if (w_.resource<drift_event::DriftEvent>() != nullptr) {
        ASSERT_TRUE(drift_event::tick_system(w_).has_value());
      }
      const Driving& d = driving();
      auto& inputs = *w_.resource_mut<Inputs>();
      // Filed under the tick just run, with the controls and shift read back from the drive and
      // not from the actions, so that a re-simulation of the same tick can be fed the same values.
      inputs.entries.push_back(Input{d.ticks(), d.last_controls, d.last_shift});
      Live live;
      live.segment = d.segment;
      live.car = watched(d);
      // The state is handed over as a function, taken after the drive's and the drift event's
      // ticks so that both stand at the same tick. The tests below see checkpoints at ticks 1, 250
      // and 500, so a target such as 125 has to go back to tick 1.
      capture(flashback(), inputs, live, [&] { return take(d, nullptr, nullptr, w_.resource<drift_event::DriftEvent>()); });
      // A copy of the car, which driving on to tick 1000 does not change; it is what the rewound
      // race is measured against.
      if (d.ticks() == 700) at_700_.emplace(d.car());
      if (d.ticks() == 700 && w_.resource<drift_event::DriftEvent>() != nullptr) {
        drift_at_700_ = w_.resource<drift_event::DriftEvent>()->save();
      }
    }
    (void)testing::internal::GetCapturedStdout();
  }

  // Puts the race back to `target` as an accepted request does, then re-simulates frame by frame.
  std::string rewind(std::uint64_t target, quor_engine::SystemId tick,
                     const std::function<Clock::time_point()>& now = Clock::now, std::size_t* frames = nullptr) {
    Flashback& f = flashback();
    // The checkpoint at or before the target: 500 for a target of 700, 250 for 280.
    const Checkpoint* base = f.base(target);
    EXPECT_NE(base, nullptr);
    // Read before restore, which sets the drive's tick count back to the checkpoint's; afterwards
    // the undone length of the race could no longer be told.
    const std::uint64_t from = driving().ticks();
    restore(*base, driving(), nullptr, *w_.resource_mut<Inputs>(), nullptr,
            w_.resource_mut<drift_event::DriftEvent>());
    f.pending = Flashback::Resume{base->tick, target, from, Clock::now()};
    f.resume_pending = true;
    // What the player holds now plays no part: the recorded inputs drive.
    auto& a = *w_.resource_mut<input::Actions>();
    // Full left lock, which the pattern in steer never uses, so a re-simulation that read the live
    // actions would leave the first run's path and fail the comparison.
    a.states[static_cast<std::size_t>(input::Action::steer_left)].value = 1.0f;
    testing::internal::CaptureStdout();
    std::size_t n = 0;
    // The cap ends the loop if the rewind never settles, so a test fails on its missing record
    // instead of hanging.
    while (flashback().pending && n < 10'000) {
      ++n;
      // The flashback is out of the world while advance runs systems on that world and changes the
      // flashback through a reference. It has to go back in before the loop condition, which looks
      // it up again.
      Flashback taken = std::move(*w_.remove_resource<Flashback>());
      advance(w_, taken, tick, now);
      w_.insert_resource(std::move(taken));
    }
    if (frames != nullptr) *frames = n;
    return testing::internal::GetCapturedStdout();
  }

  quor_engine::ecs::World w_;
  quor_engine::SystemId tick_;
  std::optional<quor_tools::source_vehicle::Runtime> at_700_;
  std::optional<drift_event::DriftEvent::Saved> drift_at_700_;
  bool shifting_ = false;  // the player shifts a manual gearbox now and then
};

// The base is checkpoint 500, so 200 ticks are run again to reach 700. The record is matched up to
// "ms=", as the time taken differs from run to run.
TEST_F(Rewind, ARaceRewoundFromOneThousandToSevenHundredIsTheRaceThatRanToSevenHundred) {
  run_to(1000);
  ASSERT_TRUE(at_700_);
  const std::string out = rewind(700, tick_);
  EXPECT_TRUE(out.find("drive_flashback version=1 event=restored segment=0 from=1000 target=700 checkpoint=500 "
                       "ran=200 ms=") != std::string::npos)
      << out;
  const Driving& d = driving();
  EXPECT_EQ(d.ticks(), 700u);
  EXPECT_TRUE(d.paused);  // the white-out holds the race until it resumes
  // Compared for equality with no tolerance: the same state driven with the same inputs has to
  // give the same car, and the smallest drift is a failure.
  EXPECT_EQ(d.car().world().outer.image, at_700_->world().outer.image);
  EXPECT_EQ(flat_pose(d.car().pose()), flat_pose(at_700_->pose()));
  // Nothing of the undone race is kept: its checkpoints and inputs past the resume tick go.
  const Flashback& f = flashback();
  // The checkpoint the race went back to is kept, since it lies before the resume tick.
  EXPECT_EQ(f.checkpoints.back().tick, 500u);
  EXPECT_FALSE(f.resume_pending);
  EXPECT_EQ(w_.resource<Inputs>()->entries.back().tick, 700u);
  ASSERT_TRUE(f.last);
  EXPECT_EQ(f.last->tick, 700u);
}

// Without the recorded shifts at ticks 540 and 640 the car would be in another gear and its state
// at 700 would differ.
TEST_F(Rewind, AManualGearboxShiftsAgainWhereTheRaceFirstDid) {
  auto aids = driving().car().assists();
  aids.manual_gearbox = true;
  ASSERT_TRUE(driving().set_assists(aids).has_value());
  shifting_ = true;
  run_to(1000);
  ASSERT_TRUE(at_700_);
  // A request of the moment waits for the race to resume: the re-simulated ticks take none.
  w_.resource_mut<input::ShiftQueue>()->push(input::Shift::shift_down());
  const std::string out = rewind(700, tick_);
  ASSERT_NE(out.find("event=restored segment=0 from=1000 target=700 checkpoint=500 ran=200 "), std::string::npos)
      << out;
  EXPECT_EQ(driving().car().world().outer.image, at_700_->world().outer.image);
  // Exactly the request pushed before the rewind is left: the first run used up its own shifts,
  // and the re-simulation neither took this one nor added to the queue.
  EXPECT_EQ(w_.resource<input::ShiftQueue>()->size(), 1u);
}

TEST_F(Rewind, ALongRewindWithASlowTickSpansFramesOfAtMostEightMilliseconds) {
  run_to(1000);
  // Only the first checkpoint kept: a rewind to 601 re-simulates 600 ticks, each costing a
  // millisecond of a fake clock.
  while (flashback().checkpoints.size() > 1) flashback().checkpoints.pop_back();
  // The fake clock moves only when the slow tick runs, so the number of frames does not depend on
  // the speed of the machine.
  Clock::time_point clock{};
  // Wraps a drive tick of its own and adds the millisecond first; the clock is held by reference
  // so that the function given to advance below reads the same time.
  const auto slow = quor_engine::register_system(w_, "slow drive_tick",
                                                 [tick = drive_tick_system(), &clock](quor_engine::ecs::World& w) mutable {
                                                   clock += 1ms;
                                                   return tick(w);
                                                 });
  Flashback& f = flashback();
  restore(*f.base(601), driving(), nullptr, *w_.resource_mut<Inputs>());
  // Filled in by hand in the order checkpoint, target, tick rewound from. With one checkpoint
  // left, the base of 601 is tick 1, which makes 600 ticks to run.
  f.pending = Flashback::Resume{1, 601, 1000, Clock::now()};
  testing::internal::CaptureStdout();
  std::size_t frames = 0;
  while (flashback().pending && frames < 1000) {
    ++frames;
    const auto began = clock;
    Flashback taken = std::move(*w_.remove_resource<Flashback>());
    advance(w_, taken, slow, [&] { return clock; });
    w_.insert_resource(std::move(taken));
    EXPECT_LE(clock - began, 8ms);
  }
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(driving().ticks(), 601u);
  // After seven ticks 7 ms are spent, which is within the budget of 7,999,999 ns, so an eighth
  // runs; at 8 ms the frame ends. 600 ticks at eight a frame are 75 frames. A budget of a full 8
  // ms would let a ninth tick in and break the limit checked in the loop.
  EXPECT_EQ(frames, 75u);  // eight ticks a frame
  EXPECT_NE(out.find("event=restored segment=0 from=1000 target=601 checkpoint=1 ran=600 "), std::string::npos) << out;
}

// The parts are saved at tick 9 and moved on to 40 before the restore, so reading 9 afterwards
// shows that the value came from the checkpoint. The restore also raises the rewound mark on them.
TEST_F(Rewind, TheDamagePartsComeBackWithTheCheckpoint) {
  run_to(10);
  damage_parts::DamageParts parts;
  parts.last_tick = 9;
  auto [state, vectors] = take(driving(), nullptr, &parts);
  Checkpoint c;
  c.state = std::move(state);
  c.tick = 9;
  parts.last_tick = 40;
  restore(c, driving(), nullptr, *w_.resource_mut<Inputs>(), &parts);
  EXPECT_EQ(parts.last_tick, 9u);
  EXPECT_TRUE(parts.rewound);
}

TEST_F(Rewind, ADriftEventScoresTheReSimulatedTicksAgainFromItsCheckpoint) {
  // A freestyle run under way: the drift tick scores the car on every tick after the drive's.
  time_trial::Trial trial;
  trial.state.phase = quor_world::time_trial::Running{};
  w_.insert_resource(std::move(trial));
  // Inserted before the run, because run_to looks for this resource on each tick and scores,
  // checkpoints and saves the event at 700 only when it is there.
  w_.insert_resource(drift_event::DriftEvent::make({1, drift_event::Discipline::freestyle, 1},
                                                   quor_tools::drift::Settings{}, {}, std::nullopt, {}, 0));
  run_to(1000);
  ASSERT_TRUE(drift_at_700_);
  // Shows that the event was scored up to the end of the first run, so the 700 found after the
  // rewind is a real step back.
  ASSERT_EQ(w_.resource<drift_event::DriftEvent>()->last_tick, 1000u);
  const std::string out = rewind(700, tick_);
  ASSERT_NE(out.find("event=restored segment=0 from=1000 target=700 checkpoint=500 ran=200 "), std::string::npos)
      << out;
  // Put back to tick 500 and scored on to 700: the event stands as the run that first got there.
  const auto now = w_.resource<drift_event::DriftEvent>()->save();
  EXPECT_EQ(now.last_tick, 700u);
  // The sizes are compared with an assertion that ends the test, so the entries are not indexed
  // when they differ.
  ASSERT_EQ(now.entries.size(), drift_at_700_->entries.size());
  const auto& a = now.entries[0].scorer;
  const auto& b = drift_at_700_->entries[0].scorer;
  EXPECT_EQ(a.total, b.total);
  EXPECT_EQ(a.banked, b.banked);
  EXPECT_EQ(a.multiplier, b.multiplier);
  EXPECT_EQ(a.was_scoring, b.was_scoring);
}

// The system reports success but leaves the tick count at 250, the checkpoint below 280. Without a
// check for this, advance would run it again and again without coming nearer to the target;
// instead the rewind ends as failed and is no longer pending.
TEST_F(Rewind, ATickThatDoesNotMoveFails) {
  run_to(300);
  const auto stuck = quor_engine::register_system(w_, "stuck", [](quor_engine::ecs::World&) -> quor_engine::SystemResult { return {}; });
  const std::string out = rewind(280, stuck);
  EXPECT_EQ(out,
            "drive_flashback version=1 event=failed segment=0 target=280 reached=250 "
            "error=\"the race did not tick at 250\"\n");
  EXPECT_FALSE(flashback().pending);
  EXPECT_EQ(driving().ticks(), 250u);
}

// A replay of the run so far, shown from its cursor.
class Refusals : public Rewind {
 protected:
  // Drives one tick at a time and records the replay after each, so the stream has the whole run.
  // The capture around record starts after run_to has closed its own, as two cannot be open
  // together.
  void record_replay(std::uint64_t to, std::optional<replay::stream::Limits> small = std::nullopt) {
    replay::Replay r;
    if (small) {
      r.stream.emplace(*small, spool_.path() / "replay.spool");
    } else {
      r.stream.emplace(replay::limits);
    }
    w_.insert_resource(std::move(r));
    while (driving().ticks() < to) {
      run_to(driving().ticks() + 1);
      testing::internal::CaptureStdout();
      replay::record(*w_.resource_mut<replay::Replay>(), driving(), nullptr);
      (void)testing::internal::GetCapturedStdout();
    }
  }
  // Sets up a playback by hand, with the cursor in seconds. emplace throws away what an earlier
  // call left, so a test can move the cursor by calling this again.
  void show(double cursor, replay::Kind kind = replay::Kind::instant) {
    auto& r = *w_.resource_mut<replay::Replay>();
    r.showing.emplace();
    r.showing->kind = kind;
    r.showing->player.time = cursor;
  }
  // Frames of pressing the flashback key: the trace.
  std::string press(std::size_t frames = 10) {
    // One capture spans all the frames, so a line printed on more than one of them shows up more
    // than once in the result.
    testing::internal::CaptureStdout();
    for (std::size_t i = 0; i < frames; ++i) {
      w_.resource_mut<input::Actions>()->states[static_cast<std::size_t>(input::Action::replay_jump_in)].just_pressed =
          true;
      update(w_);
    }
    return testing::internal::GetCapturedStdout();
  }
  // The live race's time in seconds at 0.016 s a tick: about 6.4 after 400 ticks.
  double live() { return static_cast<double>(driving().ticks()) * static_cast<double>(0.016f); }
  quor_fixtures::TempDir spool_;
};

// Each case starts from a race of 400 ticks, about 6.4 s. A cursor at 2.0 s is well inside it, so
// what each arrangement changes is what brings its own reason.
TEST_F(Refusals, EachReasonIsPrintedOnceOverTenFrames) {
  struct Case {
    const char* reason;
    std::function<void()> arrange;
    bool small_window = false;
  };
  const Case cases[] = {
      {"no replay", [&] { w_.resource_mut<replay::Replay>()->showing.reset(); }},
      {"not an instant replay", [&] { show(2.0, replay::Kind::full); }},
      {"no flashbacks left", [&] { show(2.0), flashback().allowed = 0; }},
      {"race finished", [&] { show(2.0), driving().stop_message = "over"; }},
      {"at the event time", [&] { show(live() - 0.2); }},
      {"no frame", [&] { show(0.0); }},
      {"before the memory window", [&] { show(2.0); }, true},
      {"after the live race", [&] { show(2.0), w_.insert_resource(Driving(car())); }},
      {"no checkpoint", [&] { show(2.0), flashback().checkpoints.clear(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    // Starts over for each case, so that an emptied allowance, a stop message or cleared
    // checkpoints do not carry on into the next one.
    SetUp();
    // With the small limits the stream's memory window no longer reaches back to the cursor at 2.0
    // s.
    record_replay(400, c.small_window ? std::optional(replay::stream::Limits{0x4000, 0x1000, 0x7D000000})
                                      : std::nullopt);
    c.arrange();
    // Ten presses in a row give a single line: a refusal is not printed again while its reason
    // stays the same.
    EXPECT_EQ(press(), "drive_flashback version=1 event=refused reason=\"" + std::string(c.reason) + "\"\n");
    EXPECT_EQ(flashback().phase, Flashback::Phase::idle);
    // A refused request costs the player nothing.
    EXPECT_EQ(flashback().used, 0u);
  }
}

// An empty refusal means the request is accepted. Against a live time of about 6.4 s, a cursor at
// 6.1 passes and one at 6.2 is too close.
TEST_F(Refusals, ThreeTenthsOfASecondBehindIsAcceptedAndNoneLeftShowsZero) {
  record_replay(400);
  show(live() - 0.3);
  EXPECT_FALSE(refusal(w_.resource<replay::Replay>(), flashback(), driving()));
  show(live() - 0.2);
  EXPECT_EQ(refusal(w_.resource<replay::Replay>(), flashback(), driving()), "at the event time");
  show(2.0);
  // The update also refreshes what the replay shows of the allowance, even though no RewindTick is
  // in the world and the request goes no further.
  press(1);
  EXPECT_EQ(w_.resource<replay::Replay>()->flashbacks_left, 2u);
  EXPECT_TRUE(w_.resource<replay::Replay>()->flashback_possible);  // no tick to run: nothing started
  flashback().allowed = 0;
  press(1);
  EXPECT_EQ(w_.resource<replay::Replay>()->flashbacks_left, 0u);
  EXPECT_FALSE(w_.resource<replay::Replay>()->flashback_possible);
}

TEST_F(Refusals, AnAcceptedRequestRewindsAndTheWhiteOutEndsInTheResume) {
  record_replay(400);
  w_.insert_resource(replay_effects::ReplayEffects{});
  quor_engine::time::Time time;
  // At 100 ms a frame, a stage of one second moves on by a tenth of its progress with each update.
  time.delta = std::chrono::duration_cast<decltype(time.delta)>(std::chrono::milliseconds(100));
  w_.insert_resource(time);
  // Needed for the request to start: without a tick to run, an accepted press does nothing, as the
  // test before this one relies on.
  w_.insert_resource(RewindTick{tick_});
  race_hud::HudState hud;
  hud.best.timer = 3.0f;
  hud.best.new_best = true;
  hud.list.timer = 2.0f;
  hud.wrong_way = {1.0f, true};
  w_.insert_resource(hud);
  show(2.016);
  // The update of the press may already run part or all of the 124 ticks from checkpoint 1 to 125,
  // so its output is joined with that of the later updates before the records are looked for.
  std::string out = press(1);
  testing::internal::CaptureStdout();
  while (flashback().pending) update(w_);
  out += testing::internal::GetCapturedStdout();
  EXPECT_TRUE(out.starts_with("drive_flashback version=1 event=jump_in segment=0 from=400 target=125 checkpoint=1 "))
      << out;
  EXPECT_NE(out.find("\ndrive_flashback version=1 event=restored segment=0 from=400 target=125 checkpoint=1 ran=124 "),
            std::string::npos)
      << out;
  EXPECT_EQ(driving().ticks(), 125u);
  EXPECT_EQ(flashback().used, 1u);
  // Stops the test unless there is exactly one overlay, as the alpha lookup below takes the first
  // without a check.
  ASSERT_EQ(w_.query<const Whiteout>().entities().size(), 1u);
  // The overlay fades within each stage: 0.85 at its start, (1 - progress) x 0.85 through it.
  const auto alpha = [&] {
    const auto e = w_.query<const Whiteout>().entities().front();
    return w_.get<quor_engine::ui::node::BackgroundColour>(e)->colour.linear[3];
  };
  testing::internal::CaptureStdout();
  update(w_);
  EXPECT_FLOAT_EQ(alpha(), whiteout_alpha(0.1f));
  for (int i = 0; i < 4; ++i) update(w_);
  // Five updates make a progress of 0.5 and an alpha of 0.425; the tolerance allows for rounding
  // in the sum of tenths.
  EXPECT_NEAR(alpha(), 0.85f * 0.5f, 1e-5f);
  EXPECT_EQ(w_.resource<replay::Replay>()->whiteout_stage, 0u);
  // The five updates above belong to the white-out too, so the count starts with them.
  std::size_t frames = 5;
  while (flashback().phase != Flashback::Phase::idle && frames < 100) {
    update(w_);
    ++frames;
  }
  const std::string after = testing::internal::GetCapturedStdout();
  // Three stages of a second at 0.1 s a frame, then the finishing phase's two frames.
  EXPECT_GE(frames, 31u);
  EXPECT_LE(frames, 35u);
  EXPECT_TRUE(w_.query<const Whiteout>().entities().empty());
  EXPECT_NE(after.find("\ndrive_flashback version=1 event=resume segment=0 tick=125 origin=Race\n"), std::string::npos)
      << after;
  EXPECT_NE(after.find("replay_effects version=1 event=adopt segment=0 tick=125 "), std::string::npos) << after;
  EXPECT_FALSE(w_.resource<replay::Replay>()->showing);
  EXPECT_FALSE(driving().paused);
  EXPECT_EQ(driving().segment, 0u);
  // The HUD's marks of the undone race are gone; what it had seen stays.
  const auto& marks = *w_.resource<race_hud::HudState>();
  EXPECT_EQ(marks.best.timer, 0.0f);
  EXPECT_TRUE(marks.best.new_best);
  EXPECT_EQ(marks.list.timer, 0.0f);
  EXPECT_FALSE(marks.wrong_way.shown);
}

TEST(FlashbackWhiteout, TheGradeLerpsByStage) {
  Effects e;
  e.whiteout.brightness = 0.8f;
  e.flashback.brightness = 0.2f;
  EXPECT_FLOAT_EQ(whiteout_grade(e, 0, 0.5f).brightness, 0.5f);
  EXPECT_FLOAT_EQ(whiteout_grade(e, 1, 0.25f).brightness, 0.65f);
  EXPECT_FLOAT_EQ(whiteout_grade(e, 2, 0.5f).brightness, 0.4f);  // towards the default's 0
  EXPECT_EQ(whiteout_grade(e, 2, 1.0f), Balance{});
  EXPECT_FLOAT_EQ(whiteout_alpha(0.0f), 0.85f);
  EXPECT_FLOAT_EQ(whiteout_alpha(1.5f), 0.0f);
  EXPECT_FLOAT_EQ(whiteout_alpha(-1.0f), 0.85f);
}

TEST(FlashbackGrade, SetOnTheViewerCameraAndTheCamerasOwnPutBack) {
  quor_engine::ecs::World w;
  quor_engine::camera::ColorGrading own;
  own.post_saturation = 1.3f;
  const auto camera = w.spawn_with(ViewerCamera{}, own);
  Balance b;
  b.colour = 0.4f;
  b.contrast = 1.2f;
  grade(w, b);
  EXPECT_FLOAT_EQ(w.get<quor_engine::camera::ColorGrading>(camera)->post_saturation, 0.4f);
  EXPECT_FLOAT_EQ(w.get<quor_engine::camera::ColorGrading>(camera)->midtones.contrast, 1.2f);
  // If this call kept the current grading aside again, it would store the 0.4 of the first call
  // and the 1.3 would be lost.
  grade(w, Balance{});  // a second grade keeps the camera's own from the first
  grade(w, std::nullopt);
  EXPECT_FLOAT_EQ(w.get<quor_engine::camera::ColorGrading>(camera)->post_saturation, 1.3f);
  // The default balance leaves the picture as it is.
  grade(w, Balance{});
  // A copy, so the checks below read the grading as this call left it.
  const auto neutral = *w.get<quor_engine::camera::ColorGrading>(camera);
  EXPECT_EQ(neutral.exposure, 0.0f);
  EXPECT_EQ(neutral.post_saturation, 1.0f);
  EXPECT_EQ(neutral.midtones.contrast, 1.0f);
  EXPECT_EQ(neutral.tint, 0.0f);
}

}  // namespace
}  // namespace quor_app::flashback

namespace quor_app::flashback {
namespace {

// A missing effects file is reported and does not stop the install: Effects stays absent, which
// selects the overlay, while the allowance and the tick are still put in place. The empty
// directory makes the file missing, and a difficulty of 0.606 gives an allowance of 4.
TEST(FlashbackInstall, WithoutTheEffectsFileTheWhiteOutIsTheOverlay) {
  quor_fixtures::TempDir root;
  quor_engine::App app;
  testing::internal::CaptureStdout();
  install(app, root.path(), 0.606f);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "drive_flashback version=1 event=effects_unavailable path=" +
                     (root.path() / "postprocess/effects.xml").string() +
                     " error=No such file or directory fallback=overlay\n"
                     "drive_flashback version=1 event=install maximum=4 max_award=0 checkpoint_ticks=250\n");
  EXPECT_EQ(app.world().resource<Effects>(), nullptr);
  ASSERT_NE(app.world().resource<Flashback>(), nullptr);
  EXPECT_EQ(app.world().resource<Flashback>()->allowed, 4u);
  EXPECT_NE(app.world().resource<RewindTick>(), nullptr);
}

}  // namespace
}  // namespace quor_app::flashback


namespace quor_app::flashback {
namespace {

// The first second goes from the terminal balance to the flashback one, the next from there to the
// default: at 0.5 s the saturation is half way from 0.2 to 0.6, which is 0.4, and at 1.5 s half
// way from 0.6 to 1, which is 0.8.
TEST(FlashbackWreckGrade, TheWrecksFirstTwoSecondsBlendTheTerminalBalanceBackToTheDefault) {
  quor_engine::ecs::World w;
  quor_engine::camera::ColorGrading own;
  own.post_saturation = 1.1f;
  const auto camera = w.spawn_with(ViewerCamera{}, own);
  Effects e;
  e.terminal.colour = 0.2f;
  e.flashback.colour = 0.6f;
  w.insert_resource(e);
  post_race::PostRace post;
  post.stage = post_race::Stage::of(post_race::Stage::Kind::Wreck);
  post.wreck_timer = 0.5f;
  w.insert_resource(post);
  // Carried by the caller from frame to frame: it says that a wreck grade is on the camera and has
  // to be taken off when the two seconds are over.
  bool applied = false;
  const auto saturation = [&] { return w.get<quor_engine::camera::ColorGrading>(camera)->post_saturation; };
  wreck_grade(w, applied);
  EXPECT_TRUE(applied);
  EXPECT_FLOAT_EQ(saturation(), 0.4f);
  w.resource_mut<post_race::PostRace>()->wreck_timer = 1.5f;
  wreck_grade(w, applied);
  EXPECT_FLOAT_EQ(saturation(), 0.8f);  // half way from the second balance to the default's 1
  w.resource_mut<post_race::PostRace>()->wreck_timer = 2.0f;
  wreck_grade(w, applied);
  EXPECT_FALSE(applied);
  EXPECT_FLOAT_EQ(saturation(), 1.1f);  // the camera's own grading back, once
}

}  // namespace
}  // namespace quor_app::flashback
