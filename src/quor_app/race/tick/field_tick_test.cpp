#include "quor_app/race/tick/field_tick.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "quor_app/race/tick/drive_tick.hpp"
#include "quor_app/race/run_end/run_end.hpp"
#include "quor_app/testing/headless_drive.hpp"
#include "quor_app/testing/race_field.hpp"
#include "quor_app/testing/trace_lines.hpp"
#include "quor_base/text/text.hpp"
#include "quor_fixtures/core/temp_dir.hpp"
#include "quor_tools/vehicle/source_vehicle/multi_runtime.hpp"

namespace quor_app {
namespace {

namespace ai = quor_tools::ai_driver;

using test::lines;
using test::starting;

// The tick number of a record, 0 when it has none.
std::uint64_t tick_of(const std::string& line) {
  const auto at = line.find(" tick=");
  if (at == std::string::npos) return 0;
  return std::stoull(line.substr(at + 6));
}

// The sample installation with a grid for a field, on which a race of the player and a few AI
// opponents is set out as the drive's build sets it out.
class FieldTick : public ::testing::Test {
 protected:
  static void write_install(quor_fixtures::TempDir& dir) {
    const auto written = test::write_field_install(dir, 6);
    ASSERT_TRUE(written.has_value()) << written.error();
  }
  static void SetUpTestSuite() {
    dir_ = new quor_fixtures::TempDir();
    write_install(*dir_);
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }

  static Driving race(std::size_t opponents, std::uint64_t limit) { return race_on(dir_->path(), opponents, limit); }
  static Driving race_on(const std::filesystem::path& root, std::size_t opponents, std::uint64_t limit) {
    ::testing::internal::CaptureStdout();
    auto d = test::race_field(root, opponents, limit, 0.6f);
    (void)::testing::internal::GetCapturedStdout();
    EXPECT_TRUE(d) << d.error();
    if (!d) std::abort();
    return std::move(*d);
  }

  struct Ran {
    std::vector<std::string> out;
    std::string err;
  };
  static Ran run(Driving& d, std::uint64_t ticks) {
    input::Actions actions;
    input::ShiftQueue shifts;
    InputLog log;
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    for (std::uint64_t i = 0; i < ticks; ++i) tick(d, actions, shifts, log);
    Ran r;
    r.err = ::testing::internal::GetCapturedStderr();
    r.out = lines(::testing::internal::GetCapturedStdout());
    return r;
  }

  static inline quor_fixtures::TempDir* dir_ = nullptr;
};

TEST(StartReaction, HoldsTheCarUntilItsDrawnDelayRunsOut) {
  ai::Parameters parameters;
  struct Case {
    bool held;
    float least;
    float spread;
  };
  for (const Case c : {Case{false, 0.2f, 0.28f}, Case{true, 0.08f, 0.1f}}) {
    ai::AiDriver driver = ai::AiDriver::make(parameters, 24302);
    // The same draw the reaction makes: the top 24 bits of the generator's next state.
    ai::AiDriver twin = driver;
    const float delay = c.least + c.spread * twin.draw_fraction();
    int reacting = 0;
    std::optional<Controls> controls;
    for (int t = 0; t < 100; ++t) {
      controls = field_tick::start_reaction(driver, c.held, fixed_step);
      if (!controls || controls->throttle > 0.0f) break;
      EXPECT_TRUE(controls->handbrake);
      EXPECT_EQ(controls->brake, 0.0f);
      EXPECT_EQ(controls->steering, 0.0f);
      ++reacting;
    }
    // One draw for the whole hold: the generator moved once.
    EXPECT_EQ(driver.rng_state, twin.rng_state) << c.held;
    EXPECT_NEAR(static_cast<float>(reacting) * fixed_step, delay, fixed_step) << c.held;
    if (c.held) {
      // A held car revs on the handbrake until the field is released, then reacts again at full throttle.
      ASSERT_TRUE(controls);
      EXPECT_EQ(controls->throttle, 1.0f);
      EXPECT_TRUE(controls->handbrake);
      const auto released = field_tick::start_reaction(driver, false, fixed_step);
      ASSERT_TRUE(released);
      EXPECT_EQ(released->throttle, 1.0f);
      EXPECT_TRUE(released->handbrake);
      EXPECT_NE(driver.rng_state, twin.rng_state);
    } else {
      EXPECT_FALSE(controls);
      EXPECT_FALSE(field_tick::start_reaction(driver, false, fixed_step));
    }
  }
}

TEST_F(FieldTick, TheSharedWorldMovesEveryCarAndTheRecordsReadThePlayersCarInIt) {
  Driving d = race(2, 90);
  const auto start = d.opponents->positions();
  const Ran r = run(d, 100);
  ASSERT_FALSE(d.stop_message) << *d.stop_message;
  EXPECT_EQ(d.ticks(), 90u);
  EXPECT_EQ(d.opponents->world->ticks(), 90u);
  // The player's car is the field's car 0 alone: the drive's world is the field's.
  EXPECT_EQ(d.world, d.opponents->world);
  EXPECT_EQ(d.player_index, 0u);
  const auto samples = starting(r.out, "drive_sample ");
  ASSERT_EQ(samples.size(), 90u);
  for (std::size_t i = 0; i < samples.size(); ++i) EXPECT_EQ(tick_of(samples[i]), i + 1);
  const CarSample last = car_sample(d.opponents->world->runtime(0));
  EXPECT_NE(samples.back().find(" pose=" + quor_base::text::list(last.pose) + " "), std::string::npos);
  EXPECT_EQ(d.previous_poses.poses.size(), 3u);
  const auto end = d.opponents->positions();
  for (std::size_t i = 0; i < 3; ++i) {
    const float moved = std::hypot(end[i][0] - start[i][0], end[i][2] - start[i][2]);
    EXPECT_GT(moved, 1.0f) << "car " << i;
  }
  EXPECT_EQ(starting(r.out, "drive_script_complete ticks=90 ").size(), 1u);
  ASSERT_TRUE(d.car().lap_timing());
  EXPECT_EQ(starting(r.out, "drive_lap_sample ").size(), 90u);

  // Within a tick: the input record, the field's AI events, then the samples, then the flags.
  std::uint64_t current = 0;
  bool sampled = false;
  for (const auto& line : r.out) {
    const std::uint64_t t = tick_of(line);
    if (line.starts_with("drive_input ") || line.starts_with("drive_ai_event ")) {
      EXPECT_TRUE(t > current || (t == current && !sampled)) << line;
      if (t > current) sampled = false;
      current = t;
    } else if (line.starts_with("drive_sample ")) {
      EXPECT_GE(t, current) << line;
      current = t;
      sampled = true;
    } else if (line.starts_with("drive_race_flag ")) {
      EXPECT_EQ(t, current) << line;
      EXPECT_TRUE(sampled) << line;
    }
  }
}

TEST_F(FieldTick, ThePlayersLapEventsComeFromItsMoveInTheSharedWorld) {
  // A road run of gates across the player's lane, ahead of the grid.
  const auto bytes = test::straight_run_progress();
  quor_fixtures::TempDir dir;
  write_install(dir);
  dir.write(test::route_progress_file, std::string(bytes.begin(), bytes.end()));
  Driving d = race_on(dir.path(), 2, 200);
  d.script->throttle = 1.0f;
  const Ran r = run(d, 200);
  ASSERT_FALSE(d.stop_message) << *d.stop_message;
  const auto laps = starting(r.out, "drive_lap_event ");
  ASSERT_FALSE(laps.empty());
  EXPECT_NE(laps[0].find(" type=start lap=1 when="), std::string::npos) << laps[0];
  // Each event comes right before the samples of its tick, and the samples see the lap running.
  for (std::size_t i = 0; i + 1 < r.out.size(); ++i) {
    if (!r.out[i].starts_with("drive_lap_event ")) continue;
    const std::string& after = r.out[i + 1];
    EXPECT_TRUE(after.starts_with("drive_lap_event ") || after.starts_with("drive_sample ")) << after;
  }
  // Written once each, from the player's car's own move: no event is taken twice.
  const auto starts = std::count_if(laps.begin(), laps.end(),
                                    [](const std::string& l) { return l.find(" type=start ") != std::string::npos; });
  EXPECT_EQ(starts, 1);
  EXPECT_EQ(std::set<std::string>(laps.begin(), laps.end()).size(), laps.size());
  const std::uint64_t started = tick_of(laps[0]);
  for (const auto& sample : starting(r.out, "drive_lap_sample ")) {
    if (tick_of(sample) == started) {
      EXPECT_NE(sample.find(" lap=1 status=running "), std::string::npos) << sample;
    }
  }
}

TEST_F(FieldTick, AManualGearboxInARaceShiftsOnRequest) {
  Driving d = race(2, 80);
  auto aids = quor_tools::source_vehicle::assists::Assists::parse("gearbox=manual");
  ASSERT_TRUE(aids) << aids.error();
  // As the field's build hands them, before the first tick.
  ASSERT_TRUE(d.opponents->world->set_assists(0, *aids).has_value());
  d.script->throttle = 1.0f;
  input::Actions actions;
  input::ShiftQueue shifts;
  InputLog log;
  auto ticks = [&](int n) {
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    for (int i = 0; i < n; ++i) tick(d, actions, shifts, log);
    (void)::testing::internal::GetCapturedStderr();
    return lines(::testing::internal::GetCapturedStdout());
  };
  (void)ticks(30);
  ASSERT_FALSE(d.stop_message) << *d.stop_message;
  // At full throttle the manual box holds its gear until asked.
  const std::uint32_t first = car_sample(d.car()).gear;
  struct Step {
    input::Shift shift;
    std::uint32_t gear;
    const char* text;
  };
  for (const Step& step : {Step{input::Shift::shift_up(), first + 1, "up"}, Step{input::Shift::to_gear(3), 3, "g3"},
                           Step{input::Shift::shift_down(), 2, "down"}}) {
    ASSERT_TRUE(shifts.push(step.shift));
    const auto out = ticks(10);
    ASSERT_FALSE(d.stop_message) << *d.stop_message;
    EXPECT_EQ(car_sample(d.car()).gear, step.gear) << step.text;
    const auto inputs = starting(out, "drive_input ");
    ASSERT_EQ(inputs.size(), 1u) << step.text;
    EXPECT_NE(inputs[0].find(std::string(" shift=") + step.text + " "), std::string::npos) << inputs[0];
  }
  // The other cars keep their automatic boxes; the player's car is the field's car 0.
  EXPECT_FALSE(d.opponents->world->runtime(1).assists().manual_gearbox);
  EXPECT_EQ(d.world, d.opponents->world);
  // A request the car refuses stops the drive with the car's message.
  ASSERT_TRUE(shifts.push(input::Shift::to_gear(7)));
  (void)ticks(1);
  EXPECT_EQ(d.stop_message, "tick 61: gear request needs 1..6 or -1; R resets");
}

TEST_F(FieldTick, TheOpponentsWaitOutTheirReactionOnTheGrid) {
  Driving d = race(2, 40);
  // Each opponent's first draw sets how long it stays on its handbrake.
  std::vector<int> reaction;
  for (const auto& driver : d.opponents->drivers) {
    ai::AiDriver twin = driver;
    const float delay = field_tick::released_reaction + field_tick::released_spread * twin.draw_fraction();
    reaction.push_back(static_cast<int>(std::ceil(delay / fixed_step)) - 1);
  }
  const auto start = d.opponents->positions();
  const int first = *std::min_element(reaction.begin(), reaction.end());
  ASSERT_GT(first, 1);
  (void)run(d, static_cast<std::uint64_t>(first));
  const auto waited = d.opponents->positions();
  for (std::size_t k = 1; k < 3; ++k) {
    EXPECT_LT(std::hypot(waited[k][0] - start[k][0], waited[k][2] - start[k][2]), 0.05f) << "car " << k;
    EXPECT_GT(d.opponents->drivers[k - 1].launch_timer, 0.0f);
  }
  (void)run(d, 40 - static_cast<std::uint64_t>(first));
  ASSERT_FALSE(d.stop_message) << *d.stop_message;
  for (const auto& driver : d.opponents->drivers) EXPECT_EQ(driver.launch_timer, 0.0f);
}

TEST_F(FieldTick, AnOpponentsRetirementLeavesTheRaceGoingAndThePlayersStopsIt) {
  Driving d = race(2, 45);
  (void)run(d, 35);
  ASSERT_FALSE(d.stop_message) << *d.stop_message;
  // Past its start, a driver whose wheel is stuck beyond full lock hands its car controls the
  // car refuses: it retires.
  auto& broken = d.opponents->drivers[1];
  broken.parameters.steering_speed = 0.0f;
  broken.memory.steering_out = 3.0f;
  const Ran r = run(d, 10);
  ASSERT_FALSE(d.stop_message) << *d.stop_message;
  const auto retired = starting(r.out, "drive_car_retired ");
  ASSERT_EQ(retired.size(), 1u);
  EXPECT_EQ(retired[0], "drive_car_retired version=1 segment=0 tick=36 car=2 name=AI 2 error=invalid driving controls");
  ASSERT_TRUE(d.opponents->retirements[2]);
  EXPECT_EQ(d.opponents->retirements[2]->first, 36u);
  EXPECT_TRUE(d.opponents->standings->cars[2].status.is(quor_tools::race::Status::Kind::Out));
  EXPECT_EQ(d.ticks(), 45u);
  EXPECT_EQ(starting(r.out, "drive_sample ").size(), 10u);

  // The player's own retirement stops the drive; a restart brings every car back.
  d.script->tick_limit = 60;
  d.script->throttle = std::numeric_limits<float>::quiet_NaN();
  const Ran stopped = run(d, 3);
  EXPECT_EQ(starting(stopped.out, "drive_car_retired "),
            std::vector<std::string>{"drive_car_retired version=1 segment=0 tick=46 car=0 name=You error=invalid driving controls"});
  EXPECT_EQ(d.stop_message, "Your car retired: invalid driving controls. R restarts");
  EXPECT_EQ(stopped.err, "driving paused: Your car retired: invalid driving controls. R restarts\n");
  EXPECT_EQ(d.ticks(), 46u);

  // The derby receipt reads every car's own runtime and prints each car's retirement, the
  // player's included.
  ::testing::internal::CaptureStdout();
  log_exit(d, true);
  const auto receipt = starting(lines(::testing::internal::GetCapturedStdout()), "derby_endpoint ");
  ASSERT_EQ(receipt.size(), 3u);
  const std::array<std::string_view, 3> retirement = {
      " retirement=Some((46, \"invalid driving controls\")) ", " retirement=None ",
      " retirement=Some((36, \"invalid driving controls\")) "};
  for (std::size_t i = 0; i < 3; ++i) {
    const auto& car = d.opponents->world->runtime(i);
    EXPECT_EQ(receipt[i].rfind("derby_endpoint version=1 segment=0 car=" + std::to_string(i) +
                                   " tick=" + std::to_string(car.ticks()) + " pose_bits=",
                               0),
              0u)
        << receipt[i];
    EXPECT_GT(car.ticks(), 0u);
    const auto rng = car.world().damage_random;
    const std::string words = " damage_rng=" + (rng ? "Some(" + std::to_string(*rng) + ")" : std::string("None"));
    EXPECT_NE(receipt[i].find(words), std::string::npos) << receipt[i];
    EXPECT_NE(receipt[i].find(retirement[i]), std::string::npos) << receipt[i];
  }

  d.script->throttle = 0.6f;
  ::testing::internal::CaptureStdout();
  restart(d);
  (void)::testing::internal::GetCapturedStdout();
  EXPECT_FALSE(d.stop_message);
  EXPECT_EQ(d.ticks(), 0u);
  EXPECT_EQ(d.opponents->world->ticks(), 0u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_FALSE(d.opponents->world->retirement(i));
    EXPECT_FALSE(d.opponents->retirements[i]);
    EXPECT_TRUE(d.opponents->standings->cars[i].status.is(quor_tools::race::Status::Kind::Racing));
  }
  const Ran again = run(d, 1);
  ASSERT_FALSE(d.stop_message) << *d.stop_message;
  EXPECT_EQ(starting(again.out, "drive_sample ")[0].rfind("drive_sample version=1 event=tick segment=1 tick=1 ", 0), 0u);
}

TEST_F(FieldTick, TheAutopilotDrivesThePlayerAndStartsAgainWithTheRace) {
  Driving d = race(2, 40);
  Opponents& o = *d.opponents;
  o.autopilot_data = o.ai_data[0];
  o.autopilot = ai::AiDriver::make(o.drivers[0].parameters, pacing_seed);
  const ai::AiDriver fresh = *o.autopilot;
  const Ran r = run(d, 40);
  ASSERT_FALSE(d.stop_message) << *d.stop_message;
  // The script's steady throttle gives way to the driver's own controls.
  const auto inputs = starting(r.out, "drive_input ");
  ASSERT_GT(inputs.size(), 1u);
  for (const auto& input : inputs) EXPECT_EQ(input.find(" throttle=0.6 "), std::string::npos) << input;
  EXPECT_NE(*o.autopilot, fresh);

  ::testing::internal::CaptureStdout();
  restart(d);
  (void)::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(o.autopilot);
  EXPECT_EQ(*o.autopilot, fresh);
  // Without its AI data it cannot drive: the drive stops and says why.
  o.autopilot_data.reset();
  (void)run(d, 1);
  EXPECT_EQ(d.stop_message, "tick 1: the autopilot has no AI data of the player's car; R resets");
}

TEST_F(FieldTick, TheResultIsWrittenOncePerRaceLineByLine) {
  Driving d = race(2, 60);
  // A race of a fifth of a second: at its end every car is classified.
  d.opponents->standings->time_limit = 0.2;
  const Ran first = run(d, 30);
  ASSERT_FALSE(d.stop_message) << *d.stop_message;
  const auto result = starting(first.out, "drive_race_result ");
  ASSERT_EQ(result.size(), 3u);
  const auto expected = d.opponents->standings->classification(d.opponents->names);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(result[i], "drive_race_result " + expected[i]);
    EXPECT_EQ(result[i].find('\n'), std::string::npos);
  }
  EXPECT_TRUE(d.opponents->standings->over());

  // Restarted, the same race ends again and is written again, once.
  ::testing::internal::CaptureStdout();
  restart(d);
  (void)::testing::internal::GetCapturedStdout();
  EXPECT_FALSE(d.opponents->standings->over());
  const Ran second = run(d, 30);
  EXPECT_EQ(starting(second.out, "drive_race_result "), result);
}

TEST_F(FieldTick, AClassifiedRaceEndsTheHeadlessRunAsRaceOver) {
  Driving d = race(2, 200);
  d.opponents->standings->time_limit = 0.2;
  auto app = test::headless_app(std::move(d));
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  const std::uint8_t code = app->run();
  (void)::testing::internal::GetCapturedStderr();
  const auto out = lines(::testing::internal::GetCapturedStdout());
  EXPECT_EQ(code, 0);
  // 0.2 s is reached at the thirteenth tick (13 x 0.016 = 0.208).
  EXPECT_EQ(starting(out, "drive_headless "),
            std::vector<std::string>{"drive_headless version=1 event=exit reason=race_over tick=13"});
  EXPECT_EQ(starting(out, "drive_sample version=1 event=exit segment=0 tick=13 ").size(), 1u);
}

TEST_F(FieldTick, TheFieldsTraceDoesNotDependOnTheWorldsThreads) {
  auto trace = [](bool parallel) {
    Driving d = race(3, 60);
    d.opponents->world->set_parallel(parallel);
    std::string out;
    for (const auto& line : run(d, 60).out) out += test::masked_field(line, "wall_seconds", "") + "\n";
    return out;
  };
  const std::string alone = trace(false);
  EXPECT_EQ(alone, trace(true));
  EXPECT_NE(alone.find("drive_sample version=1 event=tick segment=0 tick=60 "), std::string::npos);
}

}  // namespace
}  // namespace quor_app

namespace quor_app {
namespace {

// The race's time trial as the assembly makes it: its lap state timed from start lights of
// `lights` seconds.
time_trial::Trial race_trial(double lights) {
  ::testing::internal::CaptureStdout();
  auto trial = time_trial::Trial::make(1, time_trial::Mode::body, false);
  (void)::testing::internal::GetCapturedStdout();
  EXPECT_TRUE(trial) << trial.error();
  if (!trial) std::abort();
  auto state = quor_world::time_trial::State::make(1, fixed_step_seconds, lights);
  EXPECT_TRUE(state);
  if (!state) std::abort();
  trial->state = std::move(*state);
  trial->race = true;
  return std::move(*trial);
}

TEST(OpponentsHeld, WhileMoreThanHalfTheStartLightsRemain) {
  struct Case {
    std::optional<float> lights;  // none: no start sequence
    std::uint32_t left;           // countdown ticks still to run
    bool held;
  };
  // 125 ticks are 2.000000095 s, just above half of 4 s.
  for (const Case c : {Case{4.0f, 250, true}, Case{4.0f, 125, true}, Case{4.0f, 124, false}, Case{std::nullopt, 125, true},
                       Case{std::nullopt, 124, false}, Case{3.0f, 94, true}, Case{3.0f, 93, false}}) {
    time_trial::Trial trial = race_trial(c.lights.value_or(4.0f));
    trial.state.countdown_left = c.left;
    std::optional<StartSequence> sequence;
    if (c.lights) sequence = StartSequence{{}, *c.lights};
    EXPECT_EQ(field_tick::opponents_held(trial, sequence ? &*sequence : nullptr), c.held) << c.left;
  }
  // Once the trial runs nothing holds the field.
  time_trial::Trial running = race_trial(0.0);
  EXPECT_FALSE(field_tick::opponents_held(running, nullptr));
}

TEST_F(FieldTick, TheCountdownHoldsTheFieldForHalfTheLightsAndThePlayerToTheEnd) {
  Driving d = race(2, 400);
  // Two seconds of lights: the opponents, released a second before GO, are still behind the
  // held player at GO (the car behind pole reaches it about two seconds after its release).
  const StartSequence lights{{}, 2.0f};
  time_trial::Trial trial = race_trial(2.0);
  ASSERT_EQ(trial.state.countdown_ticks, 125u);
  input::Actions actions;
  input::ShiftQueue shifts;
  InputLog log;
  const TickResources resources{&trial, &lights};
  auto ticks = [&](int n) {
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    for (int i = 0; i < n; ++i) tick(d, actions, shifts, log, resources);
    (void)::testing::internal::GetCapturedStderr();
    return lines(::testing::internal::GetCapturedStdout());
  };
  auto moved = [](const auto& from, const auto& to, std::size_t car) {
    return std::hypot(to[car][0] - from[car][0], to[car][2] - from[car][2]);
  };
  const auto start = d.opponents->positions();
  // Held through tick 60: 65 ticks of the countdown, 1.04 s, still to run.
  (void)ticks(60);
  ASSERT_FALSE(d.stop_message) << *d.stop_message;
  const auto held = d.opponents->positions();
  for (std::size_t k = 1; k < 3; ++k) {
    EXPECT_LT(moved(start, held, k), 0.05f) << "car " << k;
    EXPECT_TRUE(d.opponents->drivers[k - 1].launch_held) << "car " << k;
  }
  // Released, the opponents react and drive off while the player waits for GO.
  const auto counting = ticks(64);
  ASSERT_FALSE(d.stop_message) << *d.stop_message;
  const auto released = d.opponents->positions();
  for (std::size_t k = 1; k < 3; ++k) {
    EXPECT_FALSE(d.opponents->drivers[k - 1].launch_held) << "car " << k;
    EXPECT_GT(moved(start, released, k), 0.5f) << "car " << k;
  }
  EXPECT_LT(moved(start, released, 0), 0.05f);
  EXPECT_TRUE(std::holds_alternative<time_trial::Countdown>(trial.phase()));
  EXPECT_EQ(starting(counting, "drive_input ").size(), 0u);
  // GO: the player's car is handed its own controls.
  const auto go = ticks(2);
  EXPECT_EQ(starting(go, "drive_trial_event "),
            std::vector<std::string>{"drive_trial_event version=1 type=countdown remaining=GO"});
  ASSERT_EQ(starting(go, "drive_input ").size(), 1u);
  EXPECT_NE(starting(go, "drive_input ")[0].find(" tick=126 throttle=0.6 brake=0 steering=0 handbrake=false "),
            std::string::npos)
      << starting(go, "drive_input ")[0];
}

TEST_F(FieldTick, ARaceOverStopsTheDriveOfATimedRaceOnly) {
  for (const bool timed : {false, true}) {
    Driving d = race(2, 40);
    d.opponents->standings->time_limit = 0.2;
    time_trial::Trial trial = race_trial(0.0);
    input::Actions actions;
    input::ShiftQueue shifts;
    InputLog log;
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    for (int i = 0; i < 20; ++i) tick(d, actions, shifts, log, TickResources{timed ? &trial : nullptr, nullptr});
    (void)::testing::internal::GetCapturedStderr();
    (void)::testing::internal::GetCapturedStdout();
    ASSERT_FALSE(d.stop_message) << *d.stop_message;
    ASSERT_TRUE(d.opponents->standings->over());
    // Over at the thirteenth tick: a timed race ticks no more, an untimed one races on.
    EXPECT_EQ(d.ticks(), timed ? 13u : 20u) << timed;
    EXPECT_EQ(d.previous_poses.captures, 20u);
  }
}

TEST(FieldWreck, ACarThatHasLostAWheelLeavesTheStandingsWreckedOnce) {
  namespace race = quor_tools::race;
  race::Standings s;
  s.cars.resize(5);
  s.cars[2].status = race::Status::finished();
  s.cars[4].status = race::Status::out(race::Out::Retired);
  // Car 1 lost one wheel, car 2 (finished) and car 4 (retired) all four, car 3 its last; the
  // list of the fifth car is missing.
  const std::vector<std::array<bool, 4>> detached{
      {false, false, false, false}, {false, true, false, false}, {true, true, true, true}, {false, false, false, true}};
  EXPECT_EQ(field_tick::wreck(s, detached), (std::vector<std::size_t>{1, 3}));
  EXPECT_EQ(s.cars[0].status, race::Status::racing());
  EXPECT_EQ(s.cars[1].status, race::Status::out(race::Out::Wrecked));
  EXPECT_EQ(s.cars[2].status, race::Status::finished());
  EXPECT_EQ(s.cars[3].status, race::Status::out(race::Out::Wrecked));
  EXPECT_EQ(s.cars[4].status, race::Status::out(race::Out::Retired));
  // A wrecked car is not wrecked again, and with every car out the race is over.
  EXPECT_TRUE(field_tick::wreck(s, detached).empty());
  s.cars[0].status = race::Status::finished();
  EXPECT_TRUE(s.over());
}

}  // namespace
}  // namespace quor_app
