/*
 * Drives State through whole attempts with hand-built events and checks the phase, the collected
 * laps and the refusal messages. Most tests use a countdown of 0, so the state is running at once,
 * and step the tick number up to the tick whose window holds the next event. A lap carries only
 * its length, so its end is the open start plus that length, and the event times are chosen around
 * this sum. Refusals are checked by comparing the whole state before and after.
 */
#include "quor_world/timing/time_trial.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace quor_world::time_trial {
namespace {

using lap_timing::Completed;
using lap_timing::Event;
using lap_timing::Start;

// Tick n covers 0.016 (n - 1) to 0.016 n seconds: tick 1 ends at 0.016, tick 100 at 1.6 and tick
// 200 at 3.2.
constexpr double tick = 0.016;

// Builds a lap whose two sectors add up to its length. One that is not valid gets a missed gate
// and empty sectors, which finish_tick accepts because it checks sectors on valid laps only.
Completed lap(double seconds, std::uint32_t number, bool valid = true) {
  Completed c;
  c.seconds = seconds;
  c.lap = number;
  c.valid = valid;
  c.sectors = {seconds * 0.25, seconds * 0.75};
  if (!valid) {
    c.missed_gate = 3;
    c.sectors = {std::nullopt, std::nullopt};
  }
  return c;
}

// Runs empty timed ticks until `last`.
void idle_until(State& s, std::uint64_t last) {
  while (s.ticks < last) ASSERT_TRUE(s.finish_tick(s.ticks + 1, {}));
}

TEST(TimeTrial, ACountdownOfThreeSecondsTakes188TicksAndNeverShowsZero) {
  State s = *State::make(1, tick, 3.0);
  EXPECT_EQ(s.countdown_ticks, 188u);
  EXPECT_TRUE(std::holds_alternative<Countdown>(s.phase));
  // The label leaves out the tick in progress: 187 ticks of 0.016 s are 2.992 s, rounded up to 3.
  EXPECT_EQ(s.countdown_label(), 3u);
  std::vector<std::uint32_t> shown;
  std::uint32_t taken = 0;
  while (std::holds_alternative<Countdown>(s.phase)) {
    const auto label = s.countdown_label();
    ASSERT_TRUE(label);
    EXPECT_GE(*label, 1u);
    // Only changes are recorded, so the 188 labels shrink to the sequence of numbers shown.
    if (shown.empty() || shown.back() != *label) shown.push_back(*label);
    s.countdown_tick();
    ++taken;
  }
  EXPECT_EQ(taken, 188u);
  EXPECT_EQ(shown, (std::vector<std::uint32_t>{3, 2, 1}));
  EXPECT_TRUE(std::holds_alternative<Running>(s.phase));
  EXPECT_EQ(s.countdown_label(), std::nullopt);
  s.countdown_tick();  // nothing outside the countdown
  EXPECT_TRUE(std::holds_alternative<Running>(s.phase));
}

TEST(TimeTrial, WithoutCountdownTheTrialRunsAtOnce) {
  const State s = *State::make(5, tick, 0.0);
  EXPECT_EQ(s.countdown_ticks, 0u);
  EXPECT_TRUE(std::holds_alternative<Running>(s.phase));
}

TEST(TimeTrial, ConfigurationBounds) {
  // The accepted rows touch both ends of each range; each refused row breaks a single value, so no
  // other check can be the cause.
  const struct {
    std::uint32_t laps;
    double tick, countdown;
    bool ok;
  } cases[] = {
      {1, 0.016, 3.0, true},     {99, 0.001, 10.0, true}, {1, 0.1, 0.0, true},         {0, 0.016, 3.0, false},
      {100, 0.016, 3.0, false},  {1, 0.0009, 3.0, false}, {1, 0.11, 3.0, false},       {1, NAN, 3.0, false},
      {1, 0.016, -0.001, false}, {1, 0.016, 10.5, false}, {1, 0.016, INFINITY, false},
  };
  for (const auto& c : cases) {
    const auto s = State::make(c.laps, c.tick, c.countdown);
    EXPECT_EQ(s.has_value(), c.ok) << c.laps << " " << c.tick << " " << c.countdown;
    if (!s) {
      EXPECT_EQ(s.error().message, "invalid time-trial configuration");
    }
  }
  const State s = *State::make(1, tick, 3.0);
  // One value beyond either end, and not-a-number, which the range comparisons alone would let
  // through.
  for (double limit : {0.5, 86'400.5, std::nan("")}) {
    EXPECT_EQ(s.with_time_limit(limit).error().message, "invalid time-trial time limit") << limit;
  }
  EXPECT_EQ(s.with_time_limit(86'400.0)->time_limit, 86'400.0);
  EXPECT_EQ(s.with_time_limit(1.0)->time_limit, 1.0);
}

TEST(TimeTrial, ValidLapsAreCollectedUntilTheTarget) {
  State s = *State::make(2, tick, 0.0);
  const Event first[] = {Start{0.01}};
  ASSERT_TRUE(s.finish_tick(1, first));
  // finish_tick accepts only the number after the last one, so the ticks between must be run. This
  // needs the running phase: in any other, finish_tick succeeds without advancing ticks and the
  // loop would not end.
  idle_until(s, 99);
  // Tick 100 runs from 1.584 to 1.6 s.
  const Event second[] = {lap(1.58, 1), Start{1.59}};
  ASSERT_TRUE(s.finish_tick(100, second));
  EXPECT_EQ(s.laps.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<Running>(s.phase));
  idle_until(s, 199);
  // The second lap began at 1.59 and ends at 3.19, inside tick 200 (3.184 to 3.2). The lap stands
  // before the new start because it has to close the open one first.
  const Event third[] = {lap(1.6, 2), Start{3.19}};
  ASSERT_TRUE(s.finish_tick(200, third));
  const auto* done = std::get_if<Complete>(&s.phase);
  ASSERT_NE(done, nullptr);
  ASSERT_EQ(done->results.laps.size(), 2u);
  EXPECT_EQ(done->results.best_lap(), 1.58);
  EXPECT_NEAR(done->results.event_time, 3.18, 1e-12);  // from the first start to the last lap's end
  EXPECT_EQ(s.last_lap_number, 2u);
  // Nothing more is timed once complete.
  EXPECT_TRUE(s.finish_tick(7, {}));
  // Tick 7 is out of order, but the phase is tested before the number, so the call succeeds and
  // changes nothing.
  EXPECT_EQ(s.ticks, 200u);
}

TEST(TimeTrial, ALapEndingOutsideItsTickIsRefused) {
  State s = *State::make(1, tick, 0.0);
  const Event start[] = {Start{0.01}};
  ASSERT_TRUE(s.finish_tick(1, start));
  idle_until(s, 99);
  const State before = s;
  // Tick 100 ends at 1.6 s; this lap ends at 1.61.
  const Event late[] = {lap(1.6, 1)};
  const auto refused = s.finish_tick(100, late);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "invalid time-trial completed lap");
  // The tick counter has not moved either, so tick 100 can be tried again below.
  EXPECT_EQ(s, before);
  // 0.01 s early is refused too; at the window's edge it is taken.
  const Event early[] = {lap(1.564, 1)};
  // The lap ends at 0.01 + 1.564 = 1.574, before the window opens at 1.584.
  EXPECT_FALSE(s.finish_tick(100, early));
  // 0.01 + 1.59 is 1.6, the end of tick 100; the window's slack absorbs rounding in the sum.
  const Event edge[] = {lap(1.59, 1)};
  EXPECT_TRUE(s.finish_tick(100, edge));
  EXPECT_TRUE(std::holds_alternative<Complete>(s.phase));
}

TEST(TimeTrial, AnInvalidLapDoesNotCount) {
  State s = *State::make(1, tick, 0.0);
  const Event start[] = {Start{0.01}};
  ASSERT_TRUE(s.finish_tick(1, start));
  idle_until(s, 99);
  const Event missed[] = {lap(1.58, 1, false), Start{1.59}};
  ASSERT_TRUE(s.finish_tick(100, missed));
  EXPECT_TRUE(s.laps.empty());
  EXPECT_TRUE(std::holds_alternative<Running>(s.phase));
  // The spoilt lap closed its start, which let the start at 1.59 in the same tick open the next
  // lap.
  EXPECT_EQ(s.lap_start, 1.59);
  EXPECT_EQ(s.last_lap_number, 1u);
  idle_until(s, 199);
  const Event good[] = {lap(1.6, 2)};
  ASSERT_TRUE(s.finish_tick(200, good));
  const auto* done = std::get_if<Complete>(&s.phase);
  ASSERT_NE(done, nullptr);
  // first_start stays at 0.01 when the second lap starts, so the time is 3.19 - 0.01.
  EXPECT_NEAR(done->results.event_time, 3.18, 1e-12);  // the spoilt lap is part of the event
}

TEST(TimeTrial, TickRefusals) {
  State s = *State::make(1, tick, 0.0);
  // Gives "ok" or the refusal's message. As a refusal changes nothing, the calls below all meet
  // the same fresh state until one is accepted.
  auto refused = [&](std::uint64_t tick_number, std::vector<Event> events) {
    const State before = s;
    const auto r = s.finish_tick(tick_number, events);
    if (!r) {
      EXPECT_EQ(s, before);
    }
    return r ? std::string("ok") : std::string(r.error().message);
  };
  EXPECT_EQ(refused(2, {}), "invalid time-trial tick");
  EXPECT_EQ(refused(0, {}), "invalid time-trial tick");
  EXPECT_EQ(refused(1, {Start{0.5}}), "invalid time-trial lap start");
  EXPECT_EQ(refused(1, {Start{NAN}}), "invalid time-trial lap start");
  // Both times lie in tick 1; the second start is refused because the first is still open.
  EXPECT_EQ(refused(1, {Start{0.01}, Start{0.012}}), "invalid time-trial lap start");
  EXPECT_EQ(refused(1, {lap(0.01, 1)}), "time-trial finish without start");
  // The end, 0.001, lies inside the window, so it is the zero length that is refused.
  EXPECT_EQ(refused(1, {Start{0.001}, lap(0.0, 1)}), "invalid time-trial completed lap");
  // From a start at 0.001 this lap ends at 0.011, within tick 1, which leaves the missing sector
  // as the only reason to refuse it. The laps below are built the same way, with one defect each.
  Completed gap = lap(0.01, 1);
  gap.sectors[1].reset();
  EXPECT_EQ(refused(1, {Start{0.001}, gap}), "invalid time-trial completed lap");
  Completed negative = lap(0.01, 1);
  negative.sectors[0] = -0.001;
  EXPECT_EQ(refused(1, {Start{0.001}, negative}), "invalid time-trial completed lap");
  Completed no_sectors = lap(0.01, 1);
  no_sectors.sectors.clear();
  EXPECT_EQ(refused(1, {Start{0.001}, no_sectors}), "invalid time-trial completed lap");
  Completed missed_but_valid = lap(0.01, 1);
  missed_but_valid.missed_gate = 2;
  EXPECT_EQ(refused(1, {Start{0.001}, missed_but_valid}), "invalid time-trial completed lap");
  Completed counter_full = lap(0.01, UINT32_MAX);
  EXPECT_EQ(refused(1, {Start{0.001}, counter_full}), "invalid time-trial completed lap");
  // The same lap without a defect is taken.
  EXPECT_EQ(refused(1, {Start{0.001}, lap(0.01, 1)}), "ok");

  // Ticks beyond a day are refused.
  State late = *State::make(1, 0.1, 0.0);
  // 864,000 ticks of 0.1 s make exactly 86,400 s; setting the counter directly avoids running them
  // all.
  late.ticks = 864'000;
  EXPECT_EQ(late.finish_tick(864'001, {}).error().message, "invalid time-trial tick");
}

TEST(TimeTrial, SkippedTicksKeepTheirPlaceWithoutTiming) {
  State s = *State::make(1, tick, 0.0);
  const Event start[] = {Start{0.07}};
  EXPECT_TRUE(s.skip_tick(5, start));  // 0.064 .. 0.08
  EXPECT_EQ(s.ticks, 5u);
  EXPECT_EQ(s.lap_start, 0.07);
  const Event elsewhere[] = {Start{1.0}};
  // Tick 3 covers 0.032 to 0.048, so a start at 1.0 is not timed, though it still replaces
  // lap_start.
  EXPECT_FALSE(s.skip_tick(3, elsewhere));
  EXPECT_EQ(s.ticks, 5u);  // the highest tick seen
  const Event done[] = {lap(0.5, 4)};
  EXPECT_FALSE(s.skip_tick(6, done));
  EXPECT_EQ(s.last_lap_number, 4u);
  EXPECT_EQ(s.lap_start, std::nullopt);
  EXPECT_TRUE(s.laps.empty());
  // Timed ticks follow on from the highest skipped one.
  EXPECT_TRUE(s.finish_tick(7, {}));
}

TEST(TimeTrial, ResetStartsTheAttemptAgain) {
  State s = *State::make(1, tick, 1.0);
  // 1 s at 0.016 s is 62.5, so 63 ticks; the other seven calls do nothing.
  for (int k = 0; k < 70; ++k) s.countdown_tick();
  const Event start[] = {Start{0.01}, lap(0.005, 1, false)};
  // The span takes in only the start, so a lap is still open when reset is called.
  ASSERT_TRUE(s.finish_tick(1, std::span<const Event>(start, 1)));
  s.reset();
  EXPECT_TRUE(std::holds_alternative<Countdown>(s.phase));
  EXPECT_EQ(s.countdown_left, 63u);
  EXPECT_EQ(s.ticks, 0u);
  EXPECT_EQ(s.lap_start, std::nullopt);
  EXPECT_EQ(s.first_start, std::nullopt);
}

TEST(TimeTrial, BestLapIgnoresNotANumber) {
  Results r;
  EXPECT_EQ(r.best_lap(), INFINITY);
  r.laps = {lap(NAN, 1), lap(61.5, 2), lap(60.25, 3)};
  EXPECT_EQ(r.best_lap(), 60.25);
}

}  // namespace
}  // namespace quor_world::time_trial
