/*
 * Runs trials on the real world state, with records in temporary folders, and checks the printed
 * lines, the panel text and the stored file. Helpers build a trial quietly, take it through its
 * countdown and feed it a range of ticks with events at chosen ones. The countdown is advanced on
 * the state itself because the trial's own tick ignores that phase. The tests then pick their own
 * first tick, from which the start tick follows.
 */
#include "quor_app/race/time_trial/time_trial.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "quor_app/race/tick/driving.hpp"
#include "quor_app/testing/trace_lines.hpp"
#include "quor_base/file.hpp"
#include "quor_fixtures/core/temp_dir.hpp"

namespace quor_app::time_trial {
namespace {

namespace lt = quor_world::lap_timing;
using test::lines;
using test::starting;

// Event times are written as a tick count times this step, the same product the trial subtracts as
// its origin. A half, as in 188.5, places the event in the middle of a tick.
constexpr double t = fixed_step_seconds;

// What a call printed.
struct Printed {
  // Standard output is split into lines, while the error text stays whole so that its start can be
  // compared.
  std::vector<std::string> out;
  std::string err;
};

template <class F>
Printed printed(F&& f) {
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  // A failed ASSERT inside the callable returns from the callable alone, so callers check its
  // result again afterwards.
  f();
  Printed p;
  p.err = ::testing::internal::GetCapturedStderr();
  p.out = lines(::testing::internal::GetCapturedStdout());
  return p;
}

// Hides the countdown line, so that later captures hold only what the test itself causes.
Trial made(std::uint32_t laps, const std::optional<std::filesystem::path>& data_dir = std::nullopt) {
  std::optional<Trial> trial;
  (void)printed([&] {
    // ASSERT_TRUE needs a function that returns void, hence the lambda that fills the optional
    // from inside.
    auto m = Trial::make_in(laps, Mode::wheels, data_dir);
    ASSERT_TRUE(m) << m.error();
    trial = std::move(*m);
  });
  // There is no trial to return at this point, so the whole test program stops.
  if (!trial) std::abort();
  return std::move(*trial);
}

void count_down(Trial& trial) {
  while (std::holds_alternative<quor_world::time_trial::Countdown>(trial.state.phase)) trial.state.countdown_tick();
}

// The lap has one sector as long as the lap itself, and an invalid one also names a missed gate.
lt::Completed lap(std::uint32_t number, double seconds, bool valid = true) {
  lt::Completed c;
  c.lap = number;
  c.seconds = seconds;
  c.valid = valid;
  c.sectors = {seconds};
  if (!valid) c.missed_gate = 2;
  return c;
}

// Ticks the running trial from `first` to `last` with the events of the ticks that have some;
// stops at the first refusal.
std::expected<void, std::string> run(Trial& trial, std::uint64_t first, std::uint64_t last,
                                     const std::map<std::uint64_t, std::vector<lt::Event>>& events) {
  // Ticks without events are sent too, because the trial expects its running phase to be ticked
  // throughout, not just at laps.
  for (std::uint64_t tick = first; tick <= last; ++tick) {
    const auto at = events.find(tick);
    // Has to outlive the call below, since the trial receives only a span over it.
    const std::vector<lt::Event> none;
    if (auto r = trial.tick(tick, at == events.end() ? none : at->second); !r) return r;
  }
  return {};
}

// The folder starts out empty, so this also shows that a missing records file counts as a loaded,
// empty store.
TEST(TimeTrial, ACountdownOfThreeSecondsTakes188TicksAndItsRecordNamesTheRun) {
  quor_fixtures::TempDir dir;
  std::optional<Trial> trial;
  const Printed p = printed([&] {
    auto m = Trial::make_in(3, Mode::deformation, dir.path());
    ASSERT_TRUE(m) << m.error();
    trial = std::move(*m);
  });
  ASSERT_TRUE(trial);
  EXPECT_EQ(p.out, std::vector<std::string>{"drive_trial_event version=1 type=countdown laps=3 mode=deformation persistent=true"});
  EXPECT_EQ(p.err, "");
  EXPECT_TRUE(std::filesystem::is_directory(dir.path() / "playtest"));
  EXPECT_FALSE(trial->records_unavailable);
  // 3 s over 0.016 s is 187.5 ticks, rounded up; the label starts at 3 and never shows 0.
  EXPECT_EQ(std::get<Countdown>(trial->phase()).left, 188u);
  EXPECT_EQ(trial->state.countdown_label(), 3u);
  EXPECT_EQ(trial->hud(), "3 laps - ready in 3\nHeld on the handbrake: hold throttle to rev, launch at GO\nPersonal best  --");
  count_down(*trial);
  EXPECT_TRUE(std::holds_alternative<Running>(trial->phase()));

  // A lap target the state refuses is the trial's error.
  for (const std::uint32_t laps : {0u, 100u}) {
    std::optional<std::expected<Trial, std::string>> refused;
    (void)printed([&] { refused = Trial::make_in(laps, Mode::wheels, std::nullopt); });
    ASSERT_FALSE(*refused) << laps;
    // These are refused by the state, and its text reaches the caller unchanged, unlike a refused
    // tick.
    EXPECT_EQ(refused->error(), "invalid time-trial configuration");
  }
}

TEST(TimeTrial, RecordsThatCannotBeLoadedLeaveTheRunWithoutThem) {
  struct Case {
    const char* what;
    std::string error;  // after "drive_trial_records event=load_failed error="
  };
  quor_fixtures::TempDir blocked;
  // A plain file with the folder's name makes creating the folder fail.
  blocked.write("playtest", "a file where the folder goes");
  quor_fixtures::TempDir corrupt;
  // Here the folder and the file exist, but the content is refused when it is loaded.
  corrupt.write("playtest/time-trial-records.tsv", "not the header\n");
  // The system's message after the folder's path differs between platforms, so only the part up to
  // the colon is expected.
  const std::vector<std::pair<const quor_fixtures::TempDir*, std::string>> cases{
      {&blocked, (blocked.path() / "playtest").string() + ": "},
      {&corrupt, "trial record header"},
  };
  for (const auto& [dir, error] : cases) {
    std::optional<Trial> trial;
    const Printed p = printed([&] {
      auto m = Trial::make_in(1, Mode::body, dir->path());
      ASSERT_TRUE(m) << m.error();
      trial = std::move(*m);
    });
    ASSERT_TRUE(trial);
    EXPECT_EQ(p.err.rfind("drive_trial_records event=load_failed error=" + error, 0), 0u) << p.err;
    // The trial is made all the same; persistent tells whether the records loaded, not whether
    // they were asked for.
    EXPECT_EQ(p.out, std::vector<std::string>{"drive_trial_event version=1 type=countdown laps=1 mode=body persistent=false"});
    EXPECT_FALSE(trial->records);
    EXPECT_TRUE(trial->records_unavailable);
    EXPECT_TRUE(trial->hud().ends_with("\nPersonal best  --\nBest times unavailable")) << trial->hud();
  }

  // A run that keeps no records never says they are unavailable.
  const Trial plain = made(1);
  EXPECT_FALSE(plain.records_unavailable);
  EXPECT_TRUE(plain.hud().ends_with("\nPersonal best  --")) << plain.hud();
}

// Lap 1 runs from 188.5 to 999.5, 811 ticks, and lap 2 takes 500 more: 1311 ticks of about 0.016 s
// are 20.976 s. The digits beyond the milliseconds appear because the step is slightly above
// 0.016.
TEST(TimeTrial, AFinishedRunIsRecordedOnceAndShowsItsBests) {
  quor_fixtures::TempDir dir;
  Trial trial = made(2, dir.path());
  count_down(trial);
  // The countdown held the car for 188 ticks: the timed run begins with tick 189.
  const std::map<std::uint64_t, std::vector<lt::Event>> events{
      {189, {lt::Start{188.5 * t}}},
      {1000, {lap(1, 811 * t), lt::Start{999.5 * t}}},
      {1500, {lap(2, 500 * t)}},
  };
  std::expected<void, std::string> ran;
  const Printed p = printed([&] { ran = run(trial, 189, 1500, events); });
  ASSERT_TRUE(ran) << ran.error();
  EXPECT_EQ(trial.start_tick, 188u);
  // The order matters: the lap line comes before the finish line of the same tick, and the save is
  // reported last.
  EXPECT_EQ(p.out, (std::vector<std::string>{
                       "drive_trial_event version=1 type=lap tick=1000 completed=1 target=2",
                       "drive_trial_event version=1 type=lap tick=1500 completed=2 target=2",
                       "drive_trial_event version=1 type=finish tick=1500 laps=2 seconds=20.976000996 "
                       "best_lap=8.000000380 invalid_attempts=0",
                       "drive_trial_records event=saved mode=wheels laps=2",
                   }));
  EXPECT_EQ(p.err, "");
  EXPECT_TRUE(std::holds_alternative<Complete>(trial.phase()));
  EXPECT_EQ(trial.hud(),
            "FINISHED\nEvent  0:20.976\nLap 1  0:12.976\nLap 2  0:08.000\nR: restart event | Escape: exit\n"
            "PB lap  0:08.000\nPB event  0:20.976");
  const auto stored = quor_base::file::read_text(dir.path() / "playtest" / "time-trial-records.tsv", 65'536);
  ASSERT_TRUE(stored);
  // The columns are the lap count, the mode, the best lap and the event time in nanoseconds, then
  // the build identifier.
  EXPECT_EQ(*stored, std::string(quor_tools::time_trial::header) + "2\twheels\t8000000380\t20976000996\t" +
                         std::string(build_identifier()) + "\n");
  EXPECT_EQ(build_identifier().size(), 40u);

  // Complete, the run takes no more: a later tick changes nothing and saves nothing.
  const Printed after = printed([&] { ASSERT_TRUE(trial.tick(1501, {})); });
  // A second finish or save would print a line, so an empty output shows that neither happened.
  EXPECT_TRUE(after.out.empty());

  // Back to the countdown, the stored bests stay on show.
  const Printed reset = printed([&] { trial.reset(); });
  EXPECT_EQ(reset.out, std::vector<std::string>{"drive_trial_event version=1 type=reset laps=2"});
  // The next attempt must take its start from its own first tick, not from the finished run.
  EXPECT_FALSE(trial.start_tick);
  EXPECT_EQ(std::get<Countdown>(trial.phase()).left, 188u);
  EXPECT_TRUE(trial.hud().ends_with("\nPB lap  0:08.000\nPB event  0:20.976")) << trial.hud();
}

TEST(TimeTrial, ASaveThatFailsMarksTheBestTimesUnavailable) {
  quor_fixtures::TempDir dir;
  Trial trial = made(1, dir.path());
  // Removed only after the records have loaded, so that the load succeeds and the save is what
  // fails.
  std::filesystem::remove_all(dir.path() / "playtest");
  count_down(trial);
  std::expected<void, std::string> ran;
  // The run begins with tick 1, so its origin is 0 and the event times need no shift: the lap goes
  // from 0.5 to 19.5 ticks.
  const Printed p = printed([&] { ran = run(trial, 1, 20, {{1, {lt::Start{0.5 * t}}}, {20, {lap(1, 19 * t)}}}); });
  // The tick succeeds although its save did not.
  ASSERT_TRUE(ran) << ran.error();
  EXPECT_EQ(p.err.rfind("drive_trial_records event=save_failed error=", 0), 0u) << p.err;
  EXPECT_TRUE(starting(p.out, "drive_trial_records").empty());
  EXPECT_TRUE(trial.records_unavailable);
  EXPECT_TRUE(trial.hud().ends_with("\nPersonal best  --\nBest times unavailable")) << trial.hud();
}

// Follows one trial through a refused tick, the same tick taken as skipped, and a finish after
// that; each step starts from the state the last one left.
TEST(TimeTrial, RefusedAndSkippedTicks) {
  Trial trial = made(1);
  count_down(trial);
  // Tick 0 has no tick before it: refused, and nothing is fixed.
  EXPECT_EQ(trial.tick(0, {}).error(), "time-trial state failed after successful vehicle tick");
  EXPECT_FALSE(trial.start_tick);
  // A first tick at tick 1 starts from tick 0.
  ASSERT_TRUE(trial.tick(1, {}));
  EXPECT_EQ(trial.start_tick, 0u);
  // A finish without a start is refused and leaves the state as it was.
  const auto before = trial.state;
  EXPECT_EQ(trial.tick(2, std::vector<lt::Event>{lap(1, 1.0)}).error(),
            "time-trial state failed after successful vehicle tick");
  // Comparing the whole state shows that the refused lap left no trace in it.
  EXPECT_EQ(trial.state, before);

  // The refused tick taken as skipped: its lap does not count, and the run goes on from it.
  Printed p = printed([&] { EXPECT_FALSE(trial.invalidate(2, std::vector<lt::Event>{lap(1, 1.0)})); });
  EXPECT_EQ(p.out, std::vector<std::string>{"drive_trial_event version=1 type=lap_invalidated tick=2 timed=false"});
  // Lap number 1 has been seen and no lap counted, which makes one invalid attempt.
  EXPECT_EQ(trial.invalid_attempts(), 1u);
  // The same call finds this tick timed, now that it brings a lap start.
  p = printed([&] { EXPECT_TRUE(trial.invalidate(3, std::vector<lt::Event>{lt::Start{2.5 * t}})); });
  EXPECT_EQ(p.out, std::vector<std::string>{"drive_trial_event version=1 type=lap_invalidated tick=3 timed=true"});

  std::expected<void, std::string> ran;
  // Lap 2 runs from 2.5 to 9.5, so 7 ticks of 0.016 s give 0.112 s. It is the single counted lap,
  // and the last number 2 leaves one invalid attempt.
  p = printed([&] { ran = run(trial, 4, 10, {{10, {lap(2, 7 * t)}}}); });
  ASSERT_TRUE(ran) << ran.error();
  // This trial keeps no records, so no save line follows the finish line.
  EXPECT_EQ(p.out.back(), "drive_trial_event version=1 type=finish tick=10 laps=1 seconds=0.112000005 "
                          "best_lap=0.112000005 invalid_attempts=1");
  EXPECT_TRUE(trial.hud().starts_with("FINISHED\nEvent  0:00.112\nLap 1  0:00.112\nInvalid attempts  1\n")) << trial.hud();

  // Skipping before any tick starts the run at tick 0.
  Trial fresh = made(1);
  count_down(fresh);
  (void)printed([&] { (void)fresh.invalidate(0, {}); });
  // The start is 0 and has not wrapped to the largest value, which is what tick 0 minus one would
  // give.
  EXPECT_EQ(fresh.start_tick, 0u);
}

TEST(TimeTrial, ThePanelOfEachPhase) {
  // The running panel shows GO for the first second.
  Trial running = made(3);
  // A step of 0.01 s makes ticks read as hundredths of a second, and a countdown of zero puts the
  // state straight into its running phase.
  running.state = *quor_world::time_trial::State::make(3, 0.01, 0.0);
  struct Case {
    std::uint64_t ticks;
    std::size_t laps_done;
    std::string body;
  };
  // Ticks 99 and 100 stand on both sides of the one-second limit. 6543 ticks are 65.43 s, shown as
  // 1:05.430, and two counted laps put the car on lap 3.
  for (const Case& c : {Case{50, 0, "GO!\nLap 1/3   Event 0:00.500"}, Case{99, 0, "GO!\nLap 1/3   Event 0:00.990"},
                        Case{100, 0, "Lap 1/3   Event 0:01.000"}, Case{6543, 2, "Lap 3/3   Event 1:05.430"}}) {
    running.state.ticks = c.ticks;
    // The panel reads only how many laps there are while running, so copies of one lap will do.
    running.state.laps.assign(c.laps_done, lap(1, 1.0));
    EXPECT_EQ(running.hud(), c.body + "\nPersonal best  --") << c.ticks;
    running.plain_timing = true;
    EXPECT_EQ(running.hud(), c.body) << c.ticks;
    running.plain_timing = false;
  }

  // A finished run lists six laps and counts the rest.
  Trial done = made(8);
  quor_world::time_trial::Results results;
  for (std::uint32_t n = 1; n <= 8; ++n) results.laps.push_back(lap(n, 60.0 + n));
  // The sum of the eight laps, 61 s to 68 s, shown as 8:36.000.
  results.event_time = 516.0;
  done.state.phase = quor_world::time_trial::Complete{results};
  done.state.laps = results.laps;
  // Equal to the number of counted laps, so the panel has no line for invalid attempts.
  done.state.last_lap_number = 8;
  done.plain_timing = true;
  EXPECT_EQ(done.hud(),
            "FINISHED\nEvent  8:36.000\nLap 1  1:01.000\nLap 2  1:02.000\nLap 3  1:03.000\nLap 4  1:04.000\n"
            "Lap 5  1:05.000\nLap 6  1:06.000\n... 2 more laps\nR: restart event | Escape: exit");
}

TEST(TimeTrial, ACheckpointPutsBackTheRunAndNothingElse) {
  Trial trial = made(2);
  count_down(trial);
  // The first timed tick is 5, which fixes the start tick at 4.
  ASSERT_TRUE(trial.tick(5, std::vector<lt::Event>{lt::Start{4.5 * t}}));
  const Checkpoint saved = trial.checkpoint();
  std::expected<void, std::string> ran;
  (void)printed([&] { ran = run(trial, 6, 30, {{30, {lap(1, 25 * t), lt::Start{29.5 * t}}}}); });
  ASSERT_TRUE(ran) << ran.error();
  // Makes sure that the state has moved on since the checkpoint; otherwise the restore would prove
  // nothing. One lap of two also leaves the run unfinished.
  ASSERT_EQ(trial.state.laps.size(), 1u);
  // Changed after the checkpoint on purpose: it must survive the restore, which covers only the
  // state and the start tick.
  trial.plain_timing = true;
  trial.restore(saved);
  EXPECT_EQ(trial.state, saved.state);
  EXPECT_EQ(trial.start_tick, 4u);
  EXPECT_TRUE(trial.plain_timing);
  EXPECT_EQ(trial.laps, 2u);
}

}  // namespace
}  // namespace quor_app::time_trial
