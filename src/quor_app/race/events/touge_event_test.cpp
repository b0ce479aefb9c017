#include "quor_app/race/events/touge_event.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>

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

}  // namespace
}  // namespace quor_app::touge_event
