/*
 * Checks how drift events are set up, scored, banked, ranked and shown, mostly by comparing
 * printed records and panel text word for word. The plain tests build an event with event_of and
 * call score, bank_driven or panel_text on it directly. The fixture tests run the whole tick on a
 * sample car with a hand-made trial, and one test calls present on a world that holds just the
 * resources it reads. Records are captured by test::printed, so an empty capture is itself a
 * result: nothing was banked or changed.
 */
#include "quor_app/race/events/drift_event.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "quor_app/camera/orbit.hpp"
#include "quor_app/menus/post_race/post_race.hpp"
#include "quor_app/race/tick/driving.hpp"
#include "quor_app/race/time_trial/time_trial.hpp"
#include "quor_app/replay/replay.hpp"
#include "quor_app/testing/car_packages.hpp"
#include "quor_app/testing/sample_drive.hpp"
#include "quor_engine/ecs/world.hpp"
#include "quor_engine/ui/node.hpp"
#include "quor_engine/ui/text.hpp"

namespace quor_app::drift_event {
namespace {

using quor_tools::race::Status;
using quor_tools::virtual_race::DriftPoolEntry;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Default settings, no flags and star level 3. The empty factor list leaves each entrant at the
// padded 1.0.
DriftEvent event_of(Discipline discipline, std::uint32_t cars, std::optional<DriftPoolEntry> pool,
                    std::uint32_t laps = 1) {
  return DriftEvent::make({cars, discipline, laps}, quor_tools::drift::Settings{}, {}, pool, {}, 3);
}

TEST(DriftEvent, GroupsDigitsInThrees) {
  EXPECT_EQ(grouped(0), "0");
  EXPECT_EQ(grouped(-1234), "-1,234");
  EXPECT_EQ(grouped(999), "999");
  EXPECT_EQ(grouped(1234567), "1,234,567");
  // The sign is not a digit: three digits after it take no comma, so the text is not "-,999".
  EXPECT_EQ(grouped(-999), "-999");
  EXPECT_EQ(grouped(1000), "1,000");
  // The minimum has no positive counterpart in 64 signed bits, so negating it before splitting the
  // digits would overflow.
  EXPECT_EQ(grouped(std::numeric_limits<std::int64_t>::min()), "-9,223,372,036,854,775,808");
  EXPECT_EQ(grouped(std::numeric_limits<std::int64_t>::max()), "9,223,372,036,854,775,807");
}

TEST(DriftEvent, RivalsComeOnlyToAGrandPrixWithAPool) {
  // The count takes in the player: 3 with one driven car gives two simulated rivals, entries 1 and
  // 2.
  const DriftPoolEntry pool{3, 10000.0f};
  EXPECT_EQ(event_of(Discipline::grand_prix, 1, pool).entries.size(), 3u);
  EXPECT_EQ(event_of(Discipline::grand_prix, 1, std::nullopt).entries.size(), 1u);
  EXPECT_EQ(event_of(Discipline::freestyle, 1, pool).entries.size(), 1u);
  EXPECT_EQ(event_of(Discipline::battle, 3, pool).entries.size(), 3u);
  // A count smaller than the driven cars adds no rivals; 0 less 1 car must not wrap round to a
  // huge unsigned number.
  EXPECT_EQ(event_of(Discipline::grand_prix, 1, DriftPoolEntry{0, 1.0f}).entries.size(), 1u);

  // Given factors overwrite the first entrants' 1.0; a battle marks every entry.
  const std::vector<float> factors{0.5f, 2.0f, 3.0f, 4.0f};
  // Four factors meet three entrants, so the fourth is dropped; the list always ends up as long as
  // the entries.
  const auto gp = DriftEvent::make({1, Discipline::grand_prix, 2}, {}, {}, pool, factors, 0);
  EXPECT_EQ(gp.factors, (std::vector<float>{0.5f, 2.0f, 3.0f}));
  const auto battle = event_of(Discipline::battle, 2, std::nullopt);
  EXPECT_TRUE(battle.entries[0].scorer.battle && battle.entries[1].scorer.battle);
  EXPECT_FALSE(gp.entries[0].scorer.battle);

  const auto line = setup_line(gp, "tracks/europe/donington/route_0", pool);
  EXPECT_EQ(line, "drive_drift_event version=2 discipline=drift_grand_prix route=tracks/europe/donington/route_0 "
                  "cars=1 rivals=2 laps=2 close_drift_flags=0 ai_level=0 base_result=Some(10000.0)");
  // The level 3 comes from event_of; with no pool the base result is the bare word None.
  EXPECT_THAT(setup_line(event_of(Discipline::freestyle, 1, std::nullopt), "r", std::nullopt),
              HasSubstr(" rivals=0 laps=1 close_drift_flags=0 ai_level=3 base_result=None"));
}

// A car sliding 20 degrees off its heading at 30 m/s: a drift once the slide time has passed.
quor_tools::drift::Sample sliding() {
  // The heading runs along z and the side along x, so the velocity is about 10.3 m/s sideways and
  // 28.2 m/s forward, which together keep the speed at 30.
  quor_tools::drift::Sample s;
  const float angle = 20.0f * 3.14159265f / 180.0f;
  s.heading = {0.0f, 1.0f};
  s.side = {1.0f, 0.0f};
  s.velocity = {30.0f * std::sin(angle), 0.0f, 30.0f * std::cos(angle)};
  s.progress = 0.1f;
  return s;
}

TEST(DriftEvent, TheChangeRecordIsThePlayersAndOnlyOnAChange) {
  DriftEvent e = event_of(Discipline::battle, 2, std::nullopt);
  // The sample repeats progress 0.1 on every tick, so the slide has to count without the car
  // moving along the route.
  e.settings.ignore_progress = true;
  std::vector<std::string> player;
  std::vector<std::string> other;
  // Forty steps of 0.016 s make 0.64 s, enough for the slide to become a drift. Both cars get the
  // same sample, so a difference in what is printed comes from the entrant's number alone.
  for (std::uint64_t t = 1; t <= 40; ++t) {
    auto sample = sliding();
    for (const auto& line : test::printed([&] { score(e, 4, t, 0, sample, false); })) player.push_back(line);
    for (const auto& line : test::printed([&] { score(e, 4, t, 1, sample, false); })) other.push_back(line);
  }
  EXPECT_TRUE(other.empty());
  // The drift starts (combo 1, the first level reached) once; the ticks after it change nothing
  // the record names.
  ASSERT_EQ(player.size(), 1u);
  EXPECT_THAT(player[0], HasSubstr("drive_drift_event version=1 segment=4 tick="));
  EXPECT_THAT(player[0], HasSubstr(" car=0 combo=1 rating=1 failed=false current="));
  EXPECT_GT(e.entries[1].scorer.combo_count, 0);  // the other car scored all the same

  // A touch of a flag clears the entry's flag timer.
  score(e, 4, 41, 1, sliding(), true);
  // The timer reads one step and not 0, because the touch clears it before the same tick's time is
  // added.
  EXPECT_NEAR(e.entries[1].detector.since_flag_hit, 0.016, 1e-6);
}

TEST(DriftEvent, TheBattleBanksCarsAsTheirRaceEnds) {
  DriftEvent e = event_of(Discipline::battle, 3, std::nullopt);
  const std::vector<Vec3> still(3, Vec3{0.0f, 0.0f, 0.0f});
  const std::vector<Status> first{Status::racing(), Status::finished(), Status::racing()};
  // The race is not over, so the two cars still racing are left alone and only car 1 is banked.
  auto lines = test::printed([&] { bank_driven(e, 0, 100, first, still, false); });
  EXPECT_THAT(lines, ElementsAre("drive_drift_event version=2 segment=0 tick=100 car=1 banked score=0 "
                                 "estimated=false status=Finished"));
  // The race ends: the cars still racing are banked as they stand, the banked one never again.
  const std::vector<Status> end{Status::racing(), Status::finished(),
                                Status::out(quor_tools::race::Out::Disqualified)};
  // With the race over, car 0 is cut short and its score is marked estimated. Car 2 is out, which
  // is an ending of its own, so its score is not.
  lines = test::printed([&] { bank_driven(e, 0, 200, end, still, true); });
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_THAT(lines[0], HasSubstr(" car=0 banked score=0 estimated=true status=Racing"));
  EXPECT_THAT(lines[1], HasSubstr(" car=2 banked score=0 estimated=false status=Out(Disqualified)"));
  EXPECT_TRUE(test::printed([&] { bank_driven(e, 0, 201, end, still, true); }).empty());
  EXPECT_EQ(quor_tools::race::status_text(Status::estimated()), "Estimated");
}

class DriftEventDrive : public test::SampleDrive {};

time_trial::Trial trial_in(quor_world::time_trial::Phase phase) {
  time_trial::Trial trial;
  trial.state.phase = phase;
  // This holds the step's length in seconds, not a tick number.
  trial.state.tick = fixed_step_seconds;
  return trial;
}

// The banked records of a grand prix whose trial has finished.
std::vector<std::string> banked(DriftEvent& e, const Driving& d, const time_trial::Trial& trial) {
  return test::printed([&] { tick(e, d, &trial); });
}

TEST_F(DriftEventDrive, AGrandPrixBanksThePlayerAndEveryRivalWhenTheTrialFinishes) {
  Driving d(car());
  DriftEvent e = event_of(Discipline::grand_prix, 1, DriftPoolEntry{3, 10000.0f});
  const auto countdown = trial_in(quor_world::time_trial::Countdown{});
  EXPECT_TRUE(banked(e, d, countdown).empty());
  // A lone car without a trial does nothing at all, not even a reset.
  d.segment = 7;
  // Segment 7 differs from the event's 0, which with a trial would count as a restart. The event
  // keeping segment 0 shows that the tick returns before its reset.
  tick(e, d, nullptr);
  EXPECT_EQ(e.segment, 0u);
  d.segment = 0;

  const auto complete = trial_in(quor_world::time_trial::Complete{});
  const auto first = banked(e, d, complete);
  ASSERT_EQ(first.size(), 3u);
  EXPECT_EQ(first[0], "drive_drift_event version=2 segment=0 tick=0 car=0 banked score=0 estimated=false "
                      "status=Finished");
  EXPECT_THAT(first[1], HasSubstr(" car=1 banked score="));
  EXPECT_THAT(first[1], HasSubstr(" estimated=true status=Virtual"));
  EXPECT_THAT(first[2], HasSubstr(" estimated=true status=Virtual"));
  // Cutting at "score=" drops the car number, so the two texts can differ only if the drawn scores
  // do.
  EXPECT_NE(first[1].substr(first[1].find("score=")), first[2].substr(first[2].find("score=")));
  EXPECT_TRUE(banked(e, d, complete).empty()) << "a banked entry is never banked again";

  // A restart draws the same rivals' scores again.
  const auto scores = [](const DriftEvent& event) {
    std::vector<float> out;
    for (const auto& entry : event.entries) out.push_back(entry.scorer.banked);
    return out;
  };
  const auto before = scores(e);
  // A new segment makes the tick reset the event: fresh entries can be banked again, and the
  // rivals go back to the copy taken at install, so their draws repeat exactly.
  d.segment = 1;
  const auto again = banked(e, d, complete);
  ASSERT_EQ(again.size(), 3u);
  EXPECT_EQ(scores(e), before);
  for (std::size_t k = 0; k < 3; ++k) {
    // The comparison starts at the car, since the segment before it has changed from 0 to 1.
    EXPECT_EQ(again[k].substr(again[k].find(" car=")), first[k].substr(first[k].find(" car="))) << k;
  }
  EXPECT_THAT(again[0], HasSubstr("segment=1 "));

  // The post-race rows: the player's template copied for each rival, in drift order.
  post_race::Row you;
  you.place = 1;
  you.car = 0;
  you.name = "You";
  const std::vector<post_race::Row> rows{you};
  // One row goes in and three come out; no race standings are passed, as a lone car has none
  // there.
  const auto results = e.results(nullptr, rows);
  ASSERT_EQ(results.size(), 3u);
  EXPECT_EQ(results[0].place, 1u);
  EXPECT_EQ(results[2].place, 3u);
  EXPECT_EQ(results[2].name, "You") << "the player scored nothing and comes last";
  // Which rival leads depends on the draws, so the names are compared in any order and the ranking
  // is checked through the banked scores.
  EXPECT_THAT((std::vector<std::string>{results[0].name, results[1].name}),
              ::testing::UnorderedElementsAre("AI 1", "AI 2"));
  EXPECT_GE(e.entries[results[0].car].scorer.banked, e.entries[results[1].car].scorer.banked);
}

TEST(DriftEvent, ThePanelShowsTheScoreTheDriftAndTheComboTimer) {
  DriftEvent e = event_of(Discipline::battle, 1, std::nullopt);
  auto& s = e.entries[0].scorer;
  // A whole number below 2^24 is exact in a float, so the panel's digits can be compared one by
  // one.
  s.total = 1234567.0f;
  s.multiplier = 2.5f;
  EXPECT_EQ(panel_text(e, nullptr), "drift_scoreboard_total_score  1,234,567   x2.5");

  // Outside a battle the multiplier is left off the score line.
  e.discipline = Discipline::freestyle;
  s.was_scoring = true;
  // Levels count from 1, with 0 for none, so level 2 names the second drift type, types[1].
  s.level_index = 2;
  s.drift_score = 4321.0f;
  s.combo_count = 3;
  struct Case {
    float timer;
    std::string bar;
  };
  const float window = e.settings.combo_time;
  // The bar has eight cells, filled by the timer's share of the window, rounded up and held
  // between 0 and 8: half gives 4, and 0.01 gives 0.08 of a cell, shown as 1, so a running timer
  // never looks empty.
  for (const Case& c : {Case{window * 2.0f, "||||||||"}, Case{window, "||||||||"}, Case{window * 0.5f, "||||...."},
                        Case{window * 0.01f, "|......."}, Case{0.0f, "........"}, Case{-1.0f, "........"}}) {
    s.combo_timer = c.timer;
    EXPECT_EQ(panel_text(e, nullptr), "drift_scoreboard_total_score  1,234,567\n" + e.settings.types[1].name +
                                          "  4,321\nx3  " + c.bar)
        << c.timer;
  }
  // No drift type for rating 0 or past the table; a pending bonus while drifting.
  s.combo_count = 0;
  s.level_index = 0;
  s.close_awarded = true;
  s.last_close_bonus = 1500.0f;
  EXPECT_EQ(panel_text(e, nullptr), "drift_scoreboard_total_score  1,234,567\nosd_drift  4,321\n+1,500");
  // Once banked the panel shows the banked score.
  e.entries[0].finished = true;
  s.banked = 2000.0f;
  // The bonus is still marked as awarded, yet its line goes away together with the drift's.
  s.was_scoring = false;
  EXPECT_EQ(panel_text(e, nullptr), "drift_scoreboard_total_score  2,000");
  e.entries.clear();
  EXPECT_EQ(panel_text(e, nullptr), "");
}

TEST(DriftEvent, ThePanelHidesUnderTheDisplayScenesThePostRaceScreenAndAReplay) {
  namespace ui = quor_engine::ui::node;
  quor_engine::ecs::World world;
  DriftEvent e = event_of(Discipline::freestyle, 1, std::nullopt);
  e.entries[0].scorer.total = 5000.0f;
  world.insert_resource(std::move(e));
  const auto camera = world.spawn_with(ViewerCamera{});
  spawn(world, camera);
  // The entities are looked up once and reused, as present changes the panel in place.
  const auto panel = world.query<const Panel>().entities().front();
  const auto text = world.query<const PanelText>().entities().front();
  present(world);
  EXPECT_EQ(*world.get<ui::Visibility>(panel), ui::Visibility::visible);
  EXPECT_EQ(world.get<quor_engine::ui::text::Text>(text)->text, "drift_scoreboard_total_score  5,000");

  // The resource's presence alone hides the panel, and removing it brings the panel back on the
  // next frame.
  world.insert_resource(osd_scene::Installed{});
  present(world);
  EXPECT_EQ(*world.get<ui::Visibility>(panel), ui::Visibility::hidden);
  world.remove_resource<osd_scene::Installed>();
  present(world);
  EXPECT_EQ(*world.get<ui::Visibility>(panel), ui::Visibility::visible);

  post_race::PostRace post;
  post.stage = post_race::Stage::of(post_race::Stage::Kind::Scoreboard);
  world.insert_resource(post);
  present(world);
  EXPECT_EQ(*world.get<ui::Visibility>(panel), ui::Visibility::hidden);
  // Here the stage decides: the post-race resource stays in the world, but a hidden stage no
  // longer covers the panel. It also leaves the replay below as the only reason to hide.
  world.resource_mut<post_race::PostRace>()->stage = post_race::Stage::hidden();
  present(world);
  EXPECT_EQ(*world.get<ui::Visibility>(panel), ui::Visibility::visible);

  replay::Replay replay;
  replay.playback = replay::Playback::playing;
  world.insert_resource(std::move(replay));
  present(world);
  EXPECT_EQ(*world.get<ui::Visibility>(panel), ui::Visibility::hidden);
}

}  // namespace
}  // namespace quor_app::drift_event
