/*
 * Drives the simulation tick, its stop handling and its restart with real cars, then checks mainly
 * the trace lines they write. Some tests call `tick` directly, which leaves the `Driving` in hand
 * for checks between ticks; others build a window-less app and let it run to its own exit, which
 * adds the exit code and the closing lines. Both ways capture standard output and pick records out
 * by their prefix, so the wording, number format and order of the trace lines are part of what is
 * held fixed. The `InputLog` and the trial keep state from one tick to the next, so a test passes
 * the same ones to successive calls.
 */
#include "quor_app/race/tick/drive_tick.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "quor_app/assembly.hpp"
#include "quor_app/menus/event_menu/launcher_flags.hpp"
#include "quor_app/race/tick/dynamic_props.hpp"
#include "quor_app/race/run_end/run_end.hpp"
#include "quor_app/run_configuration.hpp"
#include "quor_app/testing/headless_drive.hpp"
#include "quor_app/testing/race_field.hpp"
#include "quor_app/testing/trace_lines.hpp"
#include "quor_app/testing/sample_drive.hpp"
#include "quor_base/text/text.hpp"
#include "quor_engine/app/time.hpp"
#include "quor_tools/geometry/entity_geometry.hpp"

namespace quor_app {
namespace {

using test::index_of;
using test::lines;
using test::starting;

class DriveTick : public test::SampleDrive {
 protected:
  static Driving scripted(std::uint64_t limit) { return scripted_car(car(), limit); }
  // Takes the runtime ready-made so that a caller can prepare the car, for example with lap
  // timing, before it moves into the drive. The half throttle also marks the script as the source
  // of the controls: a pursuit's full throttle or a viewing run's zero can be told from it in the
  // records.
  static Driving scripted_car(quor_tools::source_vehicle::Runtime runtime, std::uint64_t limit) {
    Driving d(std::move(runtime));
    Script script;
    script.tick_limit = limit;
    script.throttle = 0.5f;
    d.script = script;
    return d;
  }

  // A scripted drive at full throttle, lap-timed over a road run of gates across the car's
  // straight, ahead of its grid slot; the course's file is written in `course`.
  static Driving on_the_straight(std::uint64_t limit, const quor_fixtures::TempDir& course) {
    const auto bytes = test::straight_run_progress();
    course.write(test::route_progress_file, std::string(bytes.begin(), bytes.end()));
    // Lap timing is switched on while the runtime is still a local value, because the next step
    // moves it into the drive.
    auto timed_car = car();
    const auto timed = timed_car.enable_lap_timing(course.path());
    // An `ASSERT_` macro returns without a value and so cannot stand in a function that returns a
    // `Driving`. A failure here is recorded and the helper carries on, which is why its callers in
    // this fixture's tests assert `lap_timing()` again.
    EXPECT_TRUE(timed.has_value()) << timed.error();
    Driving d = scripted_car(std::move(timed_car), limit);
    d.script->throttle = 1.0f;
    return d;
  }

  // `n` ticks of the drive with its time trial, with no keys and no shifts; what they wrote.
  static std::vector<std::string> ticks(Driving& d, time_trial::Trial& trial, InputLog& log, int n) {
    const input::Actions actions;
    input::ShiftQueue shifts;
    ::testing::internal::CaptureStdout();
    // The start sequence may be null because `tick` passes it on for a drive with a field, and
    // these drives have none. The caller owns `log`, so a second call with unchanged controls
    // writes no new input record unless the segment or the hold has changed.
    for (int i = 0; i < n; ++i) tick(d, actions, shifts, log, TickResources{&trial, nullptr});
    return lines(::testing::internal::GetCapturedStdout());
  }

  // A window-less application with the drive's systems as the assembly installs them.
  static std::unique_ptr<quor_engine::App> headless_app(Driving driving) { return test::headless_app(std::move(driving)); }

  struct Run {
    std::uint8_t code = 0;
    std::vector<std::string> out;
  };
  // Takes the app over, so its world is gone once this returns. A test that has to look at the
  // `Driving` after the run calls `app->run()` itself and keeps the app.
  static Run run(std::unique_ptr<quor_engine::App> app) {
    ::testing::internal::CaptureStdout();
    const std::uint8_t code = app->run();
    return Run{code, lines(::testing::internal::GetCapturedStdout())};
  }
};

TEST_F(DriveTick, AScriptedHeadlessRunTicksToItsLimitAndEndsWithSuccess) {
  const Run r = run(headless_app(scripted(3)));
  EXPECT_EQ(r.code, 0);
  const auto samples = starting(r.out, "drive_sample ");
  // Three ticks give four samples: one per tick from `d.report` and one more at the exit. The exit
  // sample repeats tick 3 and its time, since no step lies between them; the seconds are the tick
  // times 0.016, so 3 gives 0.048.
  ASSERT_EQ(samples.size(), 4u);
  EXPECT_EQ(samples[0].rfind("drive_sample version=1 event=tick segment=0 tick=1 seconds=0.016000 ", 0), 0u) << samples[0];
  EXPECT_EQ(samples[1].rfind("drive_sample version=1 event=tick segment=0 tick=2 seconds=0.032000 ", 0), 0u);
  EXPECT_EQ(samples[2].rfind("drive_sample version=1 event=tick segment=0 tick=3 seconds=0.048000 ", 0), 0u);
  EXPECT_EQ(samples[3].rfind("drive_sample version=1 event=exit segment=0 tick=3 seconds=0.048000 ", 0), 0u);
  EXPECT_NE(samples[3].find(" throttle=0.5 brake=0 steering=0 handbrake=false "), std::string::npos);
  const std::size_t exit = index_of(r.out, "drive_headless version=1 event=exit");
  ASSERT_LT(exit, r.out.size());
  EXPECT_EQ(r.out[exit], "drive_headless version=1 event=exit reason=tick_limit tick=3");
  // The order at the end is fixed: `tick` writes the script's completion inside the tick that
  // reaches the limit, then comes the exit line, then the exit sample.
  EXPECT_LT(index_of(r.out, "drive_script_complete ticks=3 pose=["), exit);
  EXPECT_GT(index_of(r.out, "drive_sample version=1 event=exit"), exit);
  EXPECT_EQ(starting(r.out, "drive_handling_sample ").size(), 4u);
  // The script's controls do not change: one input record.
  EXPECT_EQ(starting(r.out, "drive_input "),
            std::vector<std::string>{"drive_input version=1 segment=0 tick=1 throttle=0.5 brake=0 steering=0 "
                                     "handbrake=false shift=- hold=false"});
  // `index_of` gives the size of the list when no line has the prefix, so equality with `size()`
  // means the line is absent and `ASSERT_LT` against it means it was found.
  EXPECT_EQ(index_of(r.out, "drive_event_menu"), r.out.size());
}

TEST_F(DriveTick, FromTheMenuTheRunGoesBackWithCode21) {
  auto app = headless_app(scripted(2));
  // The `FromMenu` resource alone changes the outcome: the same end at the tick limit that gives
  // code 0 in the test above now gives 21 and one more line after the exit line.
  app->world().insert_resource(event_menu::FromMenu{});
  const Run r = run(std::move(app));
  EXPECT_EQ(r.code, 21);
  const std::size_t exit = index_of(r.out, "drive_headless ");
  ASSERT_LT(exit + 1, r.out.size());
  EXPECT_EQ(r.out[exit], "drive_headless version=1 event=exit reason=tick_limit tick=2");
  EXPECT_EQ(r.out[exit + 1], "drive_event_menu version=1 event=back_to_menu");
}

TEST_F(DriveTick, AStoppedDriveEndsAsPauseWithCode2EvenAtItsLimit) {
  // With a limit of 0 the drive is at its limit before its first tick, so two reasons to end hold
  // at once. The stop wins: the reason is `pause`, the code 2, and the run does not go back to the
  // menu even though `FromMenu` is present.
  Driving d = scripted(0);
  d.stop_message = "tick 1: wheels lost; R resets";
  auto app = headless_app(std::move(d));
  app->world().insert_resource(event_menu::FromMenu{});
  const Run r = run(std::move(app));
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(starting(r.out, "drive_headless version=1 event=exit"),
            std::vector<std::string>{"drive_headless version=1 event=exit reason=pause tick=0"});
  EXPECT_EQ(index_of(r.out, "drive_event_menu"), r.out.size());
  EXPECT_EQ(starting(r.out, "drive_sample version=1 event=exit").size(), 1u);
}

// A car that fails its tick stops the drive with the tick and the failure, which the run's last
// line names, and a restart clears them.
TEST_F(DriveTick, AFailedTickKeepsWhenAndWhyTheDriveStopped) {
  Driving d = scripted(5);
  // Script steering is copied into the controls without the clamping that throttle and brake get
  // from a player's input, so the NaN reaches the car and its tick fails.
  d.script->steering = std::numeric_limits<float>::quiet_NaN();
  auto app = headless_app(std::move(d));
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(app->run(), 2);
  (void)::testing::internal::GetCapturedStdout();
  const std::string err = ::testing::internal::GetCapturedStderr();
  const Driving* stopped = app->world().resource<Driving>();
  ASSERT_NE(stopped, nullptr);
  ASSERT_TRUE(stopped->stop_cause.has_value()) << err;
  // The cause carries the number of the tick that was attempted, `ticks() + 1`, which is 1 here
  // although no tick was completed.
  EXPECT_EQ(stopped->stop_cause->tick, 1u);
  // With a keyboard the cause holds the bare error, while the stop message wraps it in the tick
  // and the key to press, so the first is looked for inside the second.
  EXPECT_NE(stopped->stop_message->find(stopped->stop_cause->message), std::string::npos) << *stopped->stop_message;
  EXPECT_EQ(err.find("driving paused: tick 1: " + stopped->stop_cause->message), 0u) << err;
}

TEST_F(DriveTick, TheExitReasonsInTheirOrder) {
  Driving d = scripted(5);
  // The second argument says whether the trial is complete. The calls build up the precedence on
  // one drive at tick 0 of 5: nothing to report, then the finished trial, then a stop that
  // outranks the trial though that is still passed as finished.
  EXPECT_EQ(exit_reason(d, false), std::nullopt);
  // Without opponents a finished trial ends the run, before the limit.
  EXPECT_EQ(exit_reason(d, true), ExitReason::race_over);
  d.stop_message = "stopped";
  EXPECT_EQ(exit_reason(d, true), ExitReason::pause);
  // A run with neither limit, field, trial nor stop never ends by itself.
  Driving free(car());
  EXPECT_EQ(exit_reason(free, false), std::nullopt);
  EXPECT_EQ(name(ExitReason::tick_limit), "tick_limit");
}

TEST_F(DriveTick, APausedDriveKeepsItsPosesAndATickTakesOneShiftAtMost) {
  Driving d = scripted(10);
  d.paused = true;
  input::Actions actions;
  input::ShiftQueue shifts;
  // Two requests for two paused ticks: `tick` takes from the queue before it looks at the pause,
  // so presses made during a pause are dropped one per tick and do not shift the car once it goes
  // on. The poses are captured before the pause check too, hence two captures with the tick count
  // still 0.
  ASSERT_TRUE(shifts.push(input::Shift::shift_up()));
  ASSERT_TRUE(shifts.push(input::Shift::shift_down()));
  InputLog log;
  ::testing::internal::CaptureStdout();
  tick(d, actions, shifts, log);
  tick(d, actions, shifts, log);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(d.previous_poses.captures, 2u);
  ASSERT_EQ(d.previous_poses.poses.size(), 1u);
  EXPECT_TRUE(quor_world::bits_equal(d.previous_poses.poses[0], matrix(d.car().pose())));
  EXPECT_EQ(d.ticks(), 0u);
  EXPECT_EQ(shifts.size(), 0u);

  d.paused = false;
  // The request pushed first is taken first: reverse shows in the record as `g-1`, and the shift
  // up stays queued for the next tick. The paused ticks returned before the input log was touched,
  // so this is also the log's first record.
  ASSERT_TRUE(shifts.push(input::Shift::to_gear(-1)));
  ASSERT_TRUE(shifts.push(input::Shift::shift_up()));
  ::testing::internal::CaptureStdout();
  tick(d, actions, shifts, log);
  const auto out = lines(::testing::internal::GetCapturedStdout());
  EXPECT_EQ(shifts.size(), 1u);
  EXPECT_EQ(starting(out, "drive_input "),
            std::vector<std::string>{"drive_input version=1 segment=0 tick=1 throttle=0.5 brake=0 steering=0 "
                                     "handbrake=false shift=g-1 hold=false"});
}

TEST_F(DriveTick, InteractiveControlsAndTheirRecords) {
  Driving d(car());
  input::Actions actions;
  // The values sit on the edges of the conversion: 1.5 is clamped to 1, steering is right minus
  // left, 0 - 0.25 = -0.25, and a handbrake of exactly 0.5 is still off because the test is
  // strictly greater. The 0.51 set next turns it on.
  actions.states[static_cast<std::size_t>(input::Action::accelerate)].value = 1.5f;
  actions.states[static_cast<std::size_t>(input::Action::steer_left)].value = 0.25f;
  actions.states[static_cast<std::size_t>(input::Action::hand_brake)].value = 0.5f;
  const Controls c = interactive_controls(actions);
  EXPECT_EQ(c, (Controls{1.0f, 0.0f, -0.25f, false}));
  actions.states[static_cast<std::size_t>(input::Action::hand_brake)].value = 0.51f;
  EXPECT_TRUE(interactive_controls(actions).handbrake);

  input::ShiftQueue shifts;
  InputLog log;
  ::testing::internal::CaptureStdout();
  tick(d, actions, shifts, log);
  tick(d, actions, shifts, log);
  const auto out = lines(::testing::internal::GetCapturedStdout());
  EXPECT_EQ(starting(out, "drive_input ").size(), 1u);
  EXPECT_EQ(starting(out, "drive_sample ").size(), 2u);
  EXPECT_EQ(d.ticks(), 2u);

  // A viewing run hands the car nothing.
  d.drive = false;
  ::testing::internal::CaptureStdout();
  tick(d, actions, shifts, log);
  const auto viewing = starting(lines(::testing::internal::GetCapturedStdout()), "drive_input ");
  // The car still ticks, to tick 3, but its controls are cleared after they have been chosen. They
  // then differ from the last record, which had full throttle and the handbrake on, so one new
  // record is written.
  ASSERT_EQ(viewing.size(), 1u);
  EXPECT_EQ(viewing[0], "drive_input version=1 segment=0 tick=3 throttle=0 brake=0 steering=0 handbrake=false shift=- hold=false");
}

TEST_F(DriveTick, ARetirementStopsTheDriveAndARestartStartsANewSegment) {
  Driving d = scripted(10);
  input::Actions actions;
  input::ShiftQueue shifts;
  InputLog log;
  ::testing::internal::CaptureStdout();
  tick(d, actions, shifts, log);
  tick(d, actions, shifts, log);
  (void)::testing::internal::GetCapturedStdout();
  ASSERT_EQ(d.ticks(), 2u);

  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  // Index 0 is the player's car, which selects the retirement wording. The tick and the name go
  // into the record on standard output; the message on standard error has neither. Without a field
  // there is no list of retirements to keep it in.
  stop_for(d, 3, TickFailure{"engine \"seized\"", 0, "lac"});
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "driving paused: Your car retired: engine \"seized\". R restarts\n");
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "drive_car_retired version=1 segment=0 tick=3 car=0 name=lac error=engine \"seized\"\n");
  EXPECT_EQ(d.stop_message, "Your car retired: engine \"seized\". R restarts");
  ::testing::internal::CaptureStdout();
  tick(d, actions, shifts, log);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(d.ticks(), 2u);

  // Any other failure names the tick.
  Driving other = scripted(1);
  ::testing::internal::CaptureStderr();
  stop_for(other, 7, TickFailure{"solver refused", {}, {}});
  (void)::testing::internal::GetCapturedStderr();
  EXPECT_EQ(other.stop_message, "tick 7: solver refused; R resets");

  d.messages.push_back("shown");
  ::testing::internal::CaptureStdout();
  // `restart` reports its sample before it resets the world, so that line still shows segment 0 at
  // tick 2. The tick after it is tick 1 of segment 1, and the same `log` writes its record again
  // because the segment is part of what it compares.
  restart(d);
  tick(d, actions, shifts, log);
  const auto out = lines(::testing::internal::GetCapturedStdout());
  const auto samples = starting(out, "drive_sample ");
  ASSERT_EQ(samples.size(), 2u);
  EXPECT_EQ(samples[0].rfind("drive_sample version=1 event=reset segment=0 tick=2 ", 0), 0u) << samples[0];
  EXPECT_EQ(samples[1].rfind("drive_sample version=1 event=tick segment=1 tick=1 seconds=0.016000 ", 0), 0u) << samples[1];
  // The new segment logs its controls again.
  EXPECT_EQ(starting(out, "drive_input ").size(), 1u);
  EXPECT_FALSE(d.stop_message.has_value());
  EXPECT_TRUE(d.messages.empty());
  EXPECT_EQ(d.segment, 1u);
}

TEST_F(DriveTick, AWindowLessStopOffersNoKeyAndNamesTheCar) {
  const struct {
    TickFailure failure;
    const char* message;
  } cases[] = {
      {{"engine seized", 0, "You"}, "your car, car 0 (lac), retired: engine seized"},
      {{"invalid driving controls", {}, {}, true}, "your car, car 0 (lac): invalid driving controls"},
      {{"the race field has no shared world", {}, {}}, "the race field has no shared world"},
  };
  // The three cases take the three window-less wordings: a retirement of car 0, a failure marked
  // as the player's car, and a failure of neither kind. The car in the message comes from the
  // drive and not from the failure, so the first case says `lac` although its failure carries the
  // name `You`.
  for (const auto& c : cases) {
    Driving d = scripted(1);
    d.window_less = true;
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    stop_for(d, 3, c.failure);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), std::string("driving paused: ") + c.message + "\n");
    (void)::testing::internal::GetCapturedStdout();
    EXPECT_EQ(d.stop_message, c.message);
  }
  // With a keyboard the same player failure keeps its key.
  Driving keyed = scripted(1);
  ::testing::internal::CaptureStderr();
  stop_for(keyed, 3, TickFailure{"invalid driving controls", {}, {}, true});
  (void)::testing::internal::GetCapturedStderr();
  EXPECT_EQ(keyed.stop_message, "tick 3: invalid driving controls; R resets");
}

TEST_F(DriveTick, AFieldWithoutItsSharedWorldStopsAtItsFirstTick) {
  Driving d = scripted(5);
  // An empty field makes `opponents` present with a null world, which `tick` catches before it
  // chooses any controls or advances a car.
  d.opponents.emplace();
  input::Actions actions;
  input::ShiftQueue shifts;
  InputLog log;
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  tick(d, actions, shifts, log);
  (void)::testing::internal::GetCapturedStdout();
  (void)::testing::internal::GetCapturedStderr();
  EXPECT_EQ(d.stop_message, "tick 1: the race field has no shared world; R resets");
}

TEST_F(DriveTick, AScriptedRunIntoAPropIsDrivenByItsPursuit) {
  const auto route = quor_tools::route::Route::default_route();
  const auto boxes = quor_tools::entity_geometry::Props::read_route(root(), route);
  ASSERT_TRUE(boxes);
  const auto catalog = quor_tools::dynamic_props::Catalog::read(root(), route, boxes->boxes());
  ASSERT_TRUE(catalog) << catalog.error();
  auto script = dynamic_props::prop_script(root(), route, &*catalog, "cone:0", std::nullopt);
  ASSERT_TRUE(script) << script.error();
  // What the pursuit hands the standing car on its first tick: full throttle towards the cone.
  Driving d = scripted(2);
  auto twin = *script;
  // The arguments are those `tick` works out for itself on the first tick: nothing broken, so a
  // first break of 0, and tick number 1. They go to a copy, so asking in advance leaves the script
  // given to the tick as it was.
  const Controls expected = twin.pursuit.controls(flat_pose(d.car().pose()), d.car().velocity(), false, 0, 1);
  ASSERT_EQ(expected.throttle, 1.0f);

  const input::Actions actions;
  input::ShiftQueue shifts;
  InputLog log;
  ::testing::internal::CaptureStdout();
  // The pursuit takes over only when the drive also has a script, which `scripted` supplies; its
  // own throttle of 0.5 is then passed over.
  tick(d, actions, shifts, log, TickResources{nullptr, nullptr, &*script});
  const auto inputs = starting(lines(::testing::internal::GetCapturedStdout()), "drive_input ");
  ASSERT_EQ(inputs.size(), 1u);
  EXPECT_EQ(inputs[0], "drive_input version=1 segment=0 tick=1 throttle=1 brake=" + quor_base::text::plain(expected.brake) +
                           " steering=" + quor_base::text::plain(expected.steering) + " handbrake=false shift=- hold=false");
  EXPECT_EQ(d.last_controls.throttle, 1.0f);  // not the script's 0.5
}

TEST_F(DriveTick, TheDerbyReceiptOfASoloRun) {
  Driving d = scripted(1);
  ::testing::internal::CaptureStdout();
  log_exit(d, true);
  const auto out = lines(::testing::internal::GetCapturedStdout());
  // Two lines for the exit sample come first, then the header and one line for the single car. The
  // header reports `cars=1` beside the 12 it expects, so a solo run still gets its receipt.
  ASSERT_EQ(out.size(), 4u);
  EXPECT_EQ(out[0].rfind("drive_sample version=1 event=exit ", 0), 0u);
  EXPECT_EQ(out[2], "derby_endpoint_header version=1 segment=0 tick=0 cars=1 expected_cars=12 scope=selected-public-state "
                    "complete_world_proof=false ai_rng=unavailable particle_rng=unavailable");
  EXPECT_EQ(out[3].rfind("derby_endpoint version=1 segment=0 car=0 tick=0 pose_bits=[", 0), 0u) << out[3];
  EXPECT_NE(out[3].find(" deformation=None retirement=None complete_rng_proof=false"), std::string::npos);
}

}  // namespace
}  // namespace quor_app

namespace quor_app {
namespace {

TEST_F(DriveTick, TheLapTimingsEventsOfATickAreWrittenWithTheTick) {
  quor_fixtures::TempDir course;
  Driving d = on_the_straight(400, course);
  ASSERT_TRUE(d.car().lap_timing().has_value());
  input::Actions actions;
  input::ShiftQueue shifts;
  InputLog log;
  ::testing::internal::CaptureStdout();
  // 400 ticks are 6.4 s of driving. The loop also ends at a stop, so the assertion below can print
  // the reason instead of the test failing on missing events.
  for (int i = 0; i < 400 && !d.stop_message; ++i) tick(d, actions, shifts, log);
  const auto out = lines(::testing::internal::GetCapturedStdout());
  ASSERT_FALSE(d.stop_message.has_value()) << *d.stop_message;
  const auto events = starting(out, "drive_lap_event ");
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events[0].rfind("drive_lap_event version=1 segment=0 tick=", 0), 0u) << events[0];
  // A start is numbered as the running lap, the finished laps plus one, so 0 + 1 = 1. A finish
  // takes the number from its own event, which is also 1.
  EXPECT_NE(events[0].find(" type=start lap=1 when="), std::string::npos) << events[0];
  // The finish belongs to the lap it completes.
  EXPECT_NE(events.back().find(" type=finish lap=1 seconds="), std::string::npos) << events.back();
  // The event's line comes before the tick's samples.
  const std::string tick_field = events[0].substr(0, events[0].find(" type="));
  // Cuts `tick=N` out of the event line. The space added after it in the comparison keeps tick 4
  // from matching tick 40.
  const std::string tick_number = tick_field.substr(tick_field.rfind("tick="));
  const std::size_t at = index_of(out, "drive_lap_event ");
  ASSERT_LT(at + 1, out.size());
  EXPECT_EQ(out[at + 1].rfind("drive_sample version=1 event=tick segment=0 " + tick_number + " ", 0), 0u) << out[at + 1];
}

}  // namespace
}  // namespace quor_app

namespace quor_app {
namespace {

// A time trial of `laps` laps that keeps no records; its start record kept off the output.
time_trial::Trial trial_of(std::uint32_t laps) {
  ::testing::internal::CaptureStdout();
  // Making a trial writes a line, which this capture swallows. GoogleTest allows one capture of
  // standard output at a time, so `trial_of` has to be called before a test starts its own.
  auto trial = time_trial::Trial::make(laps, time_trial::Mode::wheels, false);
  (void)::testing::internal::GetCapturedStdout();
  if (!trial) {
    ADD_FAILURE() << trial.error();
    std::abort();
  }
  return std::move(*trial);
}

// The line after the first one that starts with `prefix`, or "" when there is none.
std::string after(const std::vector<std::string>& out, std::string_view prefix) {
  const std::size_t at = index_of(out, prefix);
  return at + 1 < out.size() ? out[at + 1] : std::string();
}

TEST_F(DriveTick, TheCountdownHoldsTheCarOnItsHandbrakeAndCountsItsSecondsDown) {
  // One tick more than the countdown's 188, so the last tick shows the car released. Brake and
  // steering are set to non-zero values so that the hold's clearing of them is visible in the
  // record.
  Driving d = scripted(189);
  d.script->brake = 0.25f;
  d.script->steering = -0.5f;
  time_trial::Trial trial = trial_of(1);
  InputLog log;
  const auto out = ticks(d, trial, log, 189);
  ASSERT_FALSE(d.stop_message.has_value()) << *d.stop_message;
  EXPECT_EQ(d.ticks(), 189u);

  // 188 ticks of countdown: each change of the shown seconds is written in the tick it shows in.
  const auto countdown = starting(out, "drive_trial_event ");
  EXPECT_EQ(countdown, (std::vector<std::string>{"drive_trial_event version=1 type=countdown remaining=2",
                                                 "drive_trial_event version=1 type=countdown remaining=1",
                                                 "drive_trial_event version=1 type=countdown remaining=GO"}));
  struct Shown {
    const char* record;
    int tick;
  };
  // The label changes in the first tick at which a whole second has passed: 63 x 0.016 = 1.008 s,
  // 125 x 0.016 = 2.000 s and 188 x 0.016 = 3.008 s. One tick earlier, 62 x 0.016 = 0.992 s is
  // still short of the first.
  for (const Shown s : {Shown{"remaining=2", 63}, Shown{"remaining=1", 125}, Shown{"remaining=GO", 188}}) {
    const std::string next = after(out, "drive_trial_event version=1 type=countdown " + std::string(s.record));
    EXPECT_TRUE(next.starts_with("drive_sample version=1 event=tick segment=0 tick=" + std::to_string(s.tick) + " ") ||
                next.starts_with("drive_input version=1 segment=0 tick=" + std::to_string(s.tick) + " "))
        << s.record << ": " << next;
  }

  // Held through the tick of GO: no brake, no steering, the handbrake on, the throttle as asked.
  EXPECT_EQ(starting(out, "drive_input "),
            (std::vector<std::string>{
                "drive_input version=1 segment=0 tick=1 throttle=0.5 brake=0 steering=0 handbrake=true shift=- hold=true",
                "drive_input version=1 segment=0 tick=189 throttle=0.5 brake=0.25 steering=-0.5 handbrake=false "
                "shift=- hold=false",
            }));
  // The timed run began with the tick of GO.
  EXPECT_EQ(trial.start_tick, 187u);
  // The tick of GO is both held and timed: it enters in the countdown, which sets the hold, and
  // leaves it running, so the trial's own tick follows. Ticks 188 and 189 are therefore counted,
  // from a start at 187.
  EXPECT_EQ(std::get<time_trial::Running>(trial.phase()).ticks, 2u);
}

TEST_F(DriveTick, ALapLimitedSoloRunEndsWhenItsTrialIsComplete) {
  quor_fixtures::TempDir course;
  // The limit of 3000 ticks, 48 s, is there to end the run should the trial not finish; the checks
  // below require the trial to end it first.
  Driving d = on_the_straight(3000, course);
  ASSERT_TRUE(d.car().lap_timing().has_value());
  auto app = headless_app(std::move(d));
  app->world().insert_resource(trial_of(1));
  const Run r = run(std::move(app));
  EXPECT_EQ(r.code, 0);
  const auto trial_events = starting(r.out, "drive_trial_event ");
  ASSERT_FALSE(trial_events.empty());
  const std::string& finish = trial_events.back();
  ASSERT_TRUE(finish.starts_with("drive_trial_event version=1 type=finish tick=")) << finish;
  EXPECT_NE(finish.find(" laps=1 seconds="), std::string::npos) << finish;
  EXPECT_TRUE(finish.ends_with(" invalid_attempts=0")) << finish;
  EXPECT_EQ(index_of(r.out, "drive_trial_event version=1 type=refused"), r.out.size());
  // The run ends after the tick that finished the trial, well before the script's limit.
  const std::string tick = finish.substr(finish.find(" tick=") + 6, finish.find(" laps=") - finish.find(" tick=") - 6);
  EXPECT_EQ(starting(r.out, "drive_headless version=1 event=exit"),
            std::vector<std::string>{"drive_headless version=1 event=exit reason=race_over tick=" + tick});
  EXPECT_LT(std::stoull(tick), 3000u);
  EXPECT_EQ(index_of(r.out, "drive_script_complete"), r.out.size());
}

TEST_F(DriveTick, ATickTheTrialRefusesIsRecordedAndTheDriveGoesOn) {
  Driving d = scripted(3);
  // A trial put back to a run ahead of the drive: its ticks no longer follow the drive's.
  time_trial::Trial trial = trial_of(1);
  time_trial::Checkpoint ahead{*quor_world::time_trial::State::make(1, fixed_step_seconds, 0.0), 0};
  // The trial stands at 10 ticks while the drive starts from 0, so the drive's ticks 1, 2 and 3
  // are each refused. Every refusal is followed by `invalidate` for the same tick, which gives two
  // lines a tick and six in all.
  ahead.state.ticks = 10;
  trial.restore(ahead);
  InputLog log;
  const auto out = ticks(d, trial, log, 3);
  EXPECT_FALSE(d.stop_message.has_value());
  EXPECT_EQ(d.ticks(), 3u);
  EXPECT_EQ(starting(out, "drive_sample version=1 event=tick ").size(), 3u);
  const auto events = starting(out, "drive_trial_event ");
  ASSERT_EQ(events.size(), 6u);
  for (std::size_t i = 0; i < 3; ++i) {
    const std::string n = std::to_string(i + 1);
    EXPECT_EQ(events[2 * i], "drive_trial_event version=1 type=refused tick=" + n +
                                 " error=\"time-trial state failed after successful vehicle tick\"");
    EXPECT_EQ(events[2 * i + 1], "drive_trial_event version=1 type=lap_invalidated tick=" + n + " timed=false");
  }
}

TEST_F(DriveTick, ARestartSendsTheTrialBackToItsCountdownAndACompleteTrialStopsTheDrive) {
  Driving d = scripted(500);
  time_trial::Trial trial = trial_of(2);
  InputLog log;
  (void)ticks(d, trial, log, 190);
  ASSERT_TRUE(std::holds_alternative<time_trial::Running>(trial.phase()));
  ASSERT_TRUE(trial.start_tick.has_value());

  ::testing::internal::CaptureStdout();
  restart(d, &trial);
  auto out = lines(::testing::internal::GetCapturedStdout());
  const auto first = ticks(d, trial, log, 1);
  out.insert(out.end(), first.begin(), first.end());
  EXPECT_EQ(starting(out, "drive_trial_event "),
            std::vector<std::string>{"drive_trial_event version=1 type=reset laps=2"});
  EXPECT_EQ(d.segment, 1u);
  EXPECT_FALSE(trial.start_tick.has_value());
  // The reset countdown starts at 188 and one tick has been taken since. That tick does not change
  // the label, so the trial's reset is the sole trial event in the combined output.
  EXPECT_EQ(std::get<time_trial::Countdown>(trial.phase()).left, 187u);
  // The trial goes back last, after the old segment's last sample.
  EXPECT_LT(index_of(out, "drive_sample version=1 event=reset segment=0 "),
            index_of(out, "drive_trial_event version=1 type=reset"));
  // Held again from the new segment's first tick.
  EXPECT_EQ(starting(out, "drive_input "),
            std::vector<std::string>{"drive_input version=1 segment=1 tick=1 throttle=0.5 brake=0 steering=0 "
                                     "handbrake=true shift=- hold=true"});

  // A solo drive whose trial is complete ticks no more, but its cars still show still.
  trial.state.phase = quor_world::time_trial::Complete{};
  const auto captures = d.previous_poses.captures;
  // `tick` leaves at the completed phase before it logs or advances anything, but after it has
  // captured the poses, so the capture count grows while the tick count stays at 1.
  EXPECT_TRUE(ticks(d, trial, log, 1).empty());
  EXPECT_EQ(d.ticks(), 1u);
  EXPECT_EQ(d.previous_poses.captures, captures + 1);
}

}  // namespace
}  // namespace quor_app
