#include "quor_app/race/events/touge_event.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "quor_app/race/tick/drive_tick.hpp"
#include "quor_app/testing/race_field.hpp"
#include "quor_app/testing/trace_lines.hpp"

namespace quor_app::touge_event {
namespace {

TougeEvent duel(float ignore) {
  quor_tools::touge::Settings settings;
  settings.minor_penalty = 1.0f;
  settings.major_penalty = 3.0f;
  settings.ignore_collision_time = ignore;
  return TougeEvent::make(settings, 1000.0);
}

constexpr std::array<bool, 2> both_racing{true, true};

// Ticks for `seconds` at the fixed step.
std::uint64_t ticks(double seconds) { return static_cast<std::uint64_t>(seconds / 0.016 + 0.5); }

TEST(TougeEvent, ContactsInsideOneWindowCountOnePenaltyRaisedByDamage) {
  struct Case {
    const char* what;
    bool second_damaging;
    Penalties player;
  };
  for (const Case& c : {Case{"two plain contacts", false, {{{1, 0}, {0, 0}}}},
                        Case{"the second damaged a car", true, {{{0, 1}, {0, 0}}}}}) {
    TougeEvent e = duel(1.0f);
    e.contact(100.0, 120.0, false);  // the player is behind
    e.run_windows(ticks(0.5), both_racing);
    e.contact(100.0, 120.0, c.second_damaging);
    e.run_windows(ticks(2.0), both_racing);
    EXPECT_EQ(e.player_penalties, c.player) << c.what;
    EXPECT_EQ(e.opponent_penalties, Penalties{}) << c.what;
    EXPECT_FALSE(e.windows[0].open()) << c.what;
  }
}

TEST(TougeEvent, AlongsideBothAreToBlameAndTheChaserAlone) {
  TougeEvent e = duel(1.0f);
  e.contact(200.0, 204.4, false);
  EXPECT_TRUE(e.windows[0].pending && e.windows[1].pending);
  TougeEvent apart = duel(1.0f);
  apart.contact(210.0, 200.0, true);  // the opponent is behind, 10 m back
  EXPECT_FALSE(apart.windows[0].open());
  EXPECT_TRUE(apart.windows[1].pending && apart.windows[1].damage);
}

TEST(TougeEvent, AWindowEndingAfterTheFinishCountsNothing) {
  TougeEvent e = duel(1.0f);
  e.contact(100.0, 100.0, false);
  e.run_windows(ticks(0.5), both_racing);
  e.run_windows(ticks(1.0), {false, true});  // the player has finished meanwhile
  EXPECT_EQ(e.player_penalties[0], (std::array<std::uint32_t, 2>{0, 0}));
  EXPECT_EQ(e.opponent_penalties[0], (std::array<std::uint32_t, 2>{1, 0}));
  EXPECT_FALSE(e.windows[0].open());
}

TEST(TougeEvent, WithNoIgnoreTimeEveryContactIsPenalisedOnTheNextTick) {
  TougeEvent e = duel(0.0f);
  e.contact(100.0, 150.0, false);
  e.run_windows(1, both_racing);
  EXPECT_EQ(e.player_penalties[0], (std::array<std::uint32_t, 2>{1, 0}));
  e.contact(100.0, 150.0, true);
  e.run_windows(1, both_racing);
  EXPECT_EQ(e.player_penalties[0], (std::array<std::uint32_t, 2>{1, 1}));
}

TEST(TougeEvent, TheNoticeFollowsThePlayersPenalties) {
  TougeEvent e = duel(1.0f);
  auto before = e.player_penalties[0];
  e.update_notice(before);
  EXPECT_FALSE(e.penalty);
  e.player_penalties[0][0] = 1;
  e.update_notice(before);
  EXPECT_EQ(e.penalty, (Penalty{1, 1.0f, false}));
  before = e.player_penalties[0];
  e.player_penalties[0][1] = 1;
  e.update_notice(before);
  EXPECT_EQ(e.penalty, (Penalty{2, 3.0f, true}));
}

TEST(TougeEvent, ASmokeContactTimeComesFromTheEnvironment) {
  ::setenv("QUOR_SMOKE_CONTACT", "2.5", 1);
  EXPECT_EQ(duel(1.0f).smoke_contact, std::optional<double>(2.5));
  ::setenv("QUOR_SMOKE_CONTACT", "soon", 1);
  EXPECT_EQ(duel(1.0f).smoke_contact, std::nullopt);
  ::unsetenv("QUOR_SMOKE_CONTACT");
  EXPECT_EQ(duel(1.0f).smoke_contact, std::nullopt);
  TougeEvent e = duel(1.0f);
  e.open_player_window();
  EXPECT_TRUE(e.windows[0].pending);
}

TEST(TougeEvent, TheResultsAddEachRunsPenaltiesAndAMissingRunIsDNF) {
  TougeEvent e = duel(1.0f);
  e.runs[0].times = {60.0, 62.0};
  e.runs[1].times = {61.0, std::nullopt};
  e.player_penalties[0] = {1, 1};  // 4 s in run 1
  EXPECT_EQ(run_end_line(e), "drive_touge version=1 event=run_end run=1 times=[Some(60.0), Some(62.0)] "
                             "penalties=[[1, 1], [0, 0]]");
  EXPECT_THAT(result_lines(e),
              ::testing::ElementsAre("drive_touge version=1 event=result place=1 car=0 round1=1:04.000 "
                                     "round2=1:01.000 penalties=[4.0, 0.0] total=2:05.000",
                                     "drive_touge version=1 event=result place=2 car=1 round1=1:02.000 "
                                     "round2=DNF penalties=[0.0, 0.0] total=DNF"));
}

// The post-race rows follow the duel's classification once the second run is on: the winner's
// penalised total, the other's gap to it; before, the rows stay as the race gave them.
TEST(TougeEvent, ThePostRaceRowsTakeTheDuelsOrderAndGapToTheWinner) {
  const std::vector<post_race::Row> rows{{55.0, 54.0, true, 1, 0, "You"}, {58.0, 57.0, false, 2, 1, "AI 1"}};
  TougeEvent e = duel(1.0f);
  e.runs[0].times = {60.0, 62.0};
  EXPECT_EQ(e.results(rows), rows);

  e.run = 1;
  e.runs[1].times = {61.0, 58.0};
  e.player_penalties[0] = {1, 1};  // 4 s in run 1: 125 s against the opponent's 120 s
  auto out = e.results(rows);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].car, 1u);
  EXPECT_EQ(out[0].place, 1u);
  EXPECT_EQ(out[0].time, 120.0);
  EXPECT_EQ(out[0].name, "AI 1");
  EXPECT_EQ(out[1].car, 0u);
  EXPECT_EQ(out[1].place, 2u);
  EXPECT_EQ(out[1].time, 5.0);
  EXPECT_TRUE(out[1].player);
  EXPECT_EQ(out[1].best, 54.0);

  // A car without its second run has no time; a winner without a total leaves the others theirs.
  e.runs[1].times = {61.0, std::nullopt};
  out = e.results(rows);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].car, 0u);
  EXPECT_EQ(out[0].time, 125.0);
  EXPECT_EQ(out[1].time, std::nullopt);
  e.runs[0].times = {std::nullopt, 62.0};
  e.runs[1].times = {61.0, 58.0};
  out = e.results(rows);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].car, 1u);
  EXPECT_EQ(out[1].time, std::nullopt);
  // A row the race does not have is left out.
  EXPECT_EQ(e.results(std::span(rows).first(1)).size(), 1u);
}

// The duel of the player and one opponent on the field's grid, the second run's cars built
// beside the first's; the player is marked finished where the test needs it.
class TougeRuns : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto written = test::write_field_install(dir_, 2);
    ASSERT_TRUE(written.has_value()) << written.error();
    ::testing::internal::CaptureStdout();
    auto first = test::race_field(dir_.path(), 1, 10000, 0.0f);
    auto second = test::race_field(dir_.path(), 1, 10000, 0.0f);
    (void)::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(first && second);
    drive_.emplace(std::move(*first));
    PlayerCar car{std::move(second->world), std::move(second->body_geometry), std::move(second->opponents),
                  std::move(second->autopilot)};
    event_.next_run = NextRun{std::move(car), second->line, {}};
  }

  // `ticks` ticks of the drive, the cars given a finish, then one tick of the duel with the
  // trial complete; the records it wrote.
  std::vector<std::string> after(std::uint64_t ticks, const std::vector<std::pair<std::size_t, quor_tools::race::Car>>& cars,
                                 const time_trial::Phase& phase = time_trial::Complete{}) {
    input::Actions actions;
    input::ShiftQueue shifts;
    InputLog log;
    ::testing::internal::CaptureStdout();
    for (std::uint64_t i = 0; i < ticks; ++i) quor_app::tick(*drive_, actions, shifts, log);
    (void)::testing::internal::GetCapturedStdout();
    for (const auto& [index, car] : cars) drive_->opponents->standings->cars[index] = car;
    ::testing::internal::CaptureStdout();
    tick_in(*drive_, phase, nullptr, event_);
    return test::lines(::testing::internal::GetCapturedStdout());
  }

  static quor_tools::race::Car finished(double at) {
    quor_tools::race::Car car;
    car.finish = at;
    car.status = quor_tools::race::Status::finished();
    return car;
  }

  quor_fixtures::TempDir dir_;
  std::optional<Driving> drive_;
  TougeEvent event_ = duel(1.0f);
};

TEST_F(TougeRuns, AnOpponentThatNeverFinishesStartsTheSecondRun30SecondsAfterThePlayer) {
  // 29.95 s after the player's finish, three more ticks still wait.
  event_.wait = 29.95;
  EXPECT_THAT(after(3, {{0, finished(50.0)}}), ::testing::IsEmpty());
  EXPECT_EQ(event_.run, 0u);
  EXPECT_EQ(drive_->segment, 0u);

  // Three more reach 30 s: the opponent still on the road is closed with an estimate (or, at a
  // standstill, none), the first run ends and the second starts on its own cars, with the
  // drive's hold slot cleared.
  drive_->set_hold(drive_->ticks());
  const auto swapped = after(3, {{0, finished(50.0)}});
  ASSERT_EQ(swapped.size(), 2u);
  EXPECT_TRUE(swapped[0].starts_with("drive_touge version=1 event=run_end run=1 times=[Some(50.0), ")) << swapped[0];
  EXPECT_TRUE(swapped[0].ends_with(" penalties=[[0, 0], [0, 0]]")) << swapped[0];
  EXPECT_EQ(swapped[1], "drive_touge version=1 event=run_start run=2 subroute=1 slots=swapped");
  EXPECT_EQ(drive_->segment, 1u);
  EXPECT_FALSE(drive_->hold().has_value());
  EXPECT_EQ(event_.run, 1u);
  EXPECT_FALSE(event_.next_run.has_value());
  EXPECT_EQ(event_.runs[0].times[0], std::optional<double>(50.0));
  EXPECT_EQ(drive_->ticks(), 0u);  // the second run's cars, from their start
  EXPECT_TRUE(drive_->opponents->standings->cars[1].status.is(quor_tools::race::Status::Kind::Racing));

  // The second run ends once both cars are done; its results are written once.
  quor_tools::race::Car retired;
  retired.status = quor_tools::race::Status::out(quor_tools::race::Out::Retired);
  const auto results = after(3, {{0, finished(52.0)}, {1, retired}});
  ASSERT_EQ(results.size(), 2u);
  EXPECT_TRUE(results[0].starts_with("drive_touge version=1 event=result place=1 car=0 round1=0:50.000 "
                                     "round2=0:52.000 penalties=[0.0, 0.0] total=1:42.000")) << results[0];
  EXPECT_TRUE(results[1].starts_with("drive_touge version=1 event=result place=2 car=1 ")) << results[1];
  EXPECT_TRUE(results[1].ends_with(" round2=DNF penalties=[0.0, 0.0] total=DNF")) << results[1];
  EXPECT_THAT(after(3, {}), ::testing::IsEmpty());
}

// QUOR_SMOKE_CONTACT=2.5 opens the player's window once the trial's clock reaches 2.5 s.
TEST_F(TougeRuns, TheSmokeContactOpensThePlayersWindowAtItsTime) {
  event_.smoke_contact = 2.5;
  after(1, {}, time_trial::Running{156, 0.016});  // 2.496 s
  EXPECT_FALSE(event_.windows[0].open());
  after(1, {}, time_trial::Running{157, 0.016});  // 2.512 s
  EXPECT_TRUE(event_.windows[0].pending);
  EXPECT_FALSE(event_.windows[1].open());
  EXPECT_FALSE(event_.smoke_contact.has_value());
}

// Without a second run's set-up the duel stays in its first run once it ends.
TEST_F(TougeRuns, WithoutANextRunTheFirstRunEndsWithoutASwap) {
  event_.next_run.reset();
  EXPECT_THAT(after(3, {{0, finished(50.0)}, {1, finished(51.0)}}), ::testing::IsEmpty());
  EXPECT_EQ(event_.run, 0u);
  EXPECT_EQ(drive_->segment, 0u);
  EXPECT_EQ(event_.runs[0].times[1], std::optional<double>(51.0));
}

}  // namespace
}  // namespace quor_app::touge_event
