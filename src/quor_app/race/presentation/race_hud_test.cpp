/*
 * Checks the race HUD by filling a Reading by hand, passing it to frame and comparing the HudView
 * that comes out. Values that depend on a single frame go through one_frame, which starts from a
 * fresh HudState, while timed behaviour goes through Clock, which keeps state and view from one
 * frame to the next. Only one test passes a label table; elsewhere expected texts contain the
 * label keys themselves. Helpers such as fit, gap_time and timing_text are called directly, and
 * the world record lookup runs on small database files written to a temporary directory.
 */
#include "quor_app/race/presentation/race_hud.hpp"

#include <gtest/gtest.h>

#include "quor_fixtures/container/database_writer.hpp"
#include "quor_fixtures/core/temp_dir.hpp"
#include "quor_fixtures/display/language_writer.hpp"
#include "quor_formats/display/language.hpp"

namespace quor_app::race_hud {
namespace {

using Phase = Reading::Trial::Phase;

// A drive in its first running second, car 0 alone, on a line running along +x.
Reading drive() {
  Reading r;
  r.gear = 3;
  r.engine_speed = 500.0f;
  r.max_engine_speed = 700.0f;
  r.velocity = {10.0f, 0.0f, 0.0f};
  r.line_direction = std::array<float, 3>{1.0f, 0.0f, 0.0f};
  // A quarter second is exact in binary, so sums of frame steps land on 4, 5 or 10 s without
  // rounding and the timer tests can count frames.
  r.frame_step = 0.25;
  r.ticks = 100;
  return r;
}

Reading::Trial running(double elapsed, std::uint32_t lap_index = 0, std::uint32_t laps = 3) {
  Reading::Trial t;
  t.phase = Phase::running;
  t.elapsed = elapsed;
  t.lap_index = lap_index;
  t.laps = laps;
  return t;
}

// A field of `cars` in running order with the player at `player` (0-based).
Reading::Field field(std::size_t cars, std::size_t player) {
  Reading::Field f;
  std::size_t other = 1;
  // Car 0 is the player and the others are numbered from 1 in running order: field(4, 1) gives the
  // order 1, 0, 2, 3.
  for (std::size_t k = 0; k < cars; ++k) f.order.push_back(k == player ? 0 : other++);
  // Names and crossings are indexed by car, not by place, so names[1] is "AI 1" wherever car 1
  // runs.
  for (std::size_t k = 0; k < cars; ++k) f.names.push_back(k == 0 ? "You" : "AI " + std::to_string(k));
  // Each car starts with no crossings; a test adds the times it needs.
  f.crossings.resize(cars);
  return f;
}

HudView one_frame(const Reading& r, HudState& state) {
  HudView view;
  frame(state, view, r, nullptr);
  return view;
}

HudView one_frame(const Reading& r) {
  // A fresh state per call means no timer or earlier lap carries over from another reading.
  HudState state;
  return one_frame(r, state);
}

TEST(RaceHud, GearsReadAsNeutralReverseOrTheirNumber) {
  // In the reading 0 is neutral and 9 is reverse; other gears show their number.
  for (const auto& [gear, text] : std::vector<std::pair<std::uint32_t, std::string>>{{0, "N"}, {9, "R"}, {3, "3"}}) {
    Reading r = drive();
    r.gear = gear;
    EXPECT_EQ(one_frame(r).gear, text) << gear;
  }
}

TEST(RaceHud, ShiftLightsComeOnAtExactlyTheirShareOfTheEngineMaximum) {
  struct Case {
    float share;
    bool early;
    bool late;
  };
  // The speeds are products of share and maximum, so at 0.9 and 0.95 a light must already be on at
  // equality: 0.9 of 733 is 659.7.
  const float max = 733.0f;
  for (const Case c : {Case{0.89f, false, false}, Case{0.9f, true, false}, Case{0.94f, true, false},
                       Case{0.95f, true, true}, Case{1.0f, true, true}}) {
    Reading r = drive();
    r.max_engine_speed = max;
    r.engine_speed = c.share * max;
    const HudView v = one_frame(r);
    EXPECT_EQ(v.shift_light_early, c.early) << c.share;
    // Compared as an optional, so with a drive the late light must hold a value even when off; the
    // default view at the end of the tacho test holds none.
    EXPECT_EQ(v.shift_light_late, std::optional<bool>(c.late)) << c.share;
  }
}

TEST(RaceHud, TheTachoScaleFollowsTheEngineMaximum) {
  struct Case {
    float max_rpm;
    float scale;
  };
  // The scale is the maximum rounded up to a multiple of 2000: 9000 gives 10000, while 8000 is
  // already a multiple and stays.
  for (const Case c : {Case{7000.0f, 8000.0f}, Case{8000.0f, 8000.0f}, Case{9000.0f, 10000.0f},
                       Case{10500.0f, 12000.0f}}) {
    Reading r = drive();
    // The reading holds radians per second; 60 / (2 pi) = 9.549296 converts them to rpm. The round
    // trip may miss 8000 by a rounding error, and the scale must still come out as 8000.
    r.max_engine_speed = c.max_rpm / 9.549296f;
    r.engine_speed = -5.0f;
    const HudView v = one_frame(r);
    EXPECT_EQ(v.tacho_scale, c.scale) << c.max_rpm;
    // The red zone begins one 2000 step below the end of the scale.
    EXPECT_EQ(v.redline_start, c.scale - 2000.0f);
    EXPECT_EQ(v.engine_rpm, 0.0f);  // never below 0
  }
  EXPECT_FALSE(HudView{}.shift_light_late.has_value());
}

TEST(RaceHud, SpeedReadsInKphOrMph) {
  Reading r = drive();
  // 27.7778 m/s times 3.6 is 100 km/h, or 62.137 mph. The velocity lies along z here, so speed
  // cannot depend on the x axis alone.
  r.velocity = {0.0f, 0.0f, 27.7778f};
  EXPECT_NEAR(one_frame(r).speed, 100.0, 0.001);
  // The switches are optional and must be given a value before a member is set through the arrow.
  r.switches = Reading::Switches{};
  r.switches->imperial = true;
  const HudView v = one_frame(r);
  EXPECT_TRUE(v.imperial);
  EXPECT_NEAR(v.speed, 62.137, 0.001);
}

TEST(RaceHud, TheListShowsTheFirstFourOrThePlayersNeighbours) {
  struct Case {
    std::size_t cars;
    std::size_t player;  // 0-based place
    std::vector<std::uint32_t> positions;
    std::uint32_t player_position;
  };
  // A player among the first four gets places 1 to 4. Further back the list has three rows: place
  // 5 of 8 shows 4, 5 and 6, and the last place shows the two cars ahead as well.
  const std::vector<Case> cases{
      {4, 0, {1, 2, 3, 4}, 1}, {4, 3, {1, 2, 3, 4}, 4}, {8, 1, {1, 2, 3, 4}, 2},
      {8, 4, {4, 5, 6}, 5},    {8, 7, {6, 7, 8}, 8},    {2, 1, {1, 2}, 2},
  };
  for (const Case& c : cases) {
    Reading r = drive();
    r.trial = running(5.0);
    r.field = field(c.cars, c.player);
    const HudView v = one_frame(r);
    ASSERT_TRUE(v.standing) << c.cars;
    EXPECT_EQ(v.standing->position, c.player_position);
    EXPECT_EQ(v.standing->field_size, c.cars);
    std::vector<std::uint32_t> positions;
    for (const Split& s : v.standing->splits) {
      positions.push_back(s.position);
      // Exactly the row at the player's place may carry the player flag.
      EXPECT_EQ(s.player, s.position == c.player_position);
    }
    EXPECT_EQ(positions, c.positions) << c.cars << " cars, player " << c.player;
  }
}

TEST(RaceHud, GapsAreTakenAtThePlayersLastCrossing) {
  Reading r = drive();
  r.trial = running(200.0);
  r.field = field(4, 1);
  // Car 1 leads, the player is second, car 2 third, car 3 has not crossed yet.
  r.field->crossings[1] = {50.0, 100.0};
  // The player's last crossing is the second one, so the second crossings are compared: 161.234 -
  // 100 gives +01:01.23 for the player and 170 - 100 gives +01:10.00 for car 2, whose third
  // crossing is ignored.
  r.field->crossings[0] = {51.0, 161.234};
  r.field->crossings[2] = {52.0, 170.0, 220.0};
  r.field->crossings[3] = {53.0};
  const HudView v = one_frame(r);
  ASSERT_TRUE(v.standing);
  const auto& s = v.standing->splits;
  ASSERT_EQ(s.size(), 4u);
  // The leader shows its own time at that crossing, without a plus sign; the rows below show their
  // distance to it.
  EXPECT_EQ(s[0].gap, "01:40.00");
  EXPECT_EQ(s[1].gap, "+01:01.23");
  EXPECT_EQ(s[2].gap, "+01:10.00");
  // A car that has not made the compared crossing gets an empty gap.
  EXPECT_EQ(s[3].gap, "");
  EXPECT_EQ(s[0].name, "AI 1");
  // 61.234 s is 61234 ms, and the last digit is cut, not rounded.
  EXPECT_EQ(gap_time(61.234), "01:01.23");
  // Hundredths of the rounded milliseconds.
  EXPECT_EQ(gap_time(59.9951), "00:59.99");
  // Rounds up to 3600000 ms; minutes run on to 60 instead of turning into hours.
  EXPECT_EQ(gap_time(3599.9995), "60:00.00");
}

TEST(RaceHud, AMissingKeyShowsItself) {
  HudView v;
  EXPECT_EQ(v.label("osd_wrong_way"), "osd_wrong_way");
  quor_fixtures::language::Table table;
  // The spaces around "Lap" must be trimmed, and osd_wrong_way is left out on purpose to check the
  // fallback to the key.
  table.entries = {{"osd_lap", "  Lap "}, {"osd_best", "Best"}};
  const auto bytes = quor_fixtures::language::write(table);
  pause_menu::Labels labels;
  labels.table = quor_formats::language::read(bytes).value();
  HudState state;
  frame(state, v, drive(), &labels);
  EXPECT_EQ(v.label("osd_lap"), "Lap");
  EXPECT_EQ(v.label("osd_wrong_way"), "osd_wrong_way");
  // The view holds as many labels as there are keys, though the table supplied only two.
  EXPECT_EQ(v.labels.size(), label_keys.size());
  // The labels stay once filled.
  frame(state, v, drive(), nullptr);
  EXPECT_EQ(v.label("osd_lap"), "Lap");
}

TEST(RaceHud, TheTimingBlockReadsLapTimesAndTheMark) {
  HudView v;
  v.lap_total_known = true;
  v.lap = 2;
  v.lap_total = 3;
  v.race_time = 65.0424;
  v.lap_time = 3.5;
  v.best_lap = 61.25;
  v.best_mark_shown = true;
  v.best_mark_record = true;
  v.labels = {{"osd_race", "Race"}};
  // 65.0424 s is cut to 1:05.042. The label "Race" appears in capitals, while keys without a label
  // stay as they are, and the record mark follows the best lap.
  EXPECT_EQ(timing_text(v), "osd_lap 2/3\nRACE  1:05.042\nosd_laptime  0:03.500\nosd_best  1:01.250  osd_wr");
  v = HudView{};
  v.lap = 1;
  // Without a race time its line disappears, but the lap and best lines stay and show dashes; an
  // unknown total leaves out the "/3" part.
  EXPECT_EQ(timing_text(v), "osd_lap 1\nosd_laptime  -:--.---\nosd_best  -:--.---");
}

// Laps on a scripted clock: frame steps of 0.25 s, a lap completed on the frame given.
struct Clock {
  // State and view outlive each step, so timers run on; tests change r between steps to play the
  // part of the drive.
  HudState state;
  HudView view;
  Reading r = drive();

  void step(int frames = 1) {
    for (int k = 0; k < frames; ++k) frame(state, view, r, nullptr);
  }
  void complete_lap(double seconds) {
    // Counter, last lap and best lap change together, as for a real lap. No frame runs here, so
    // the view shows the lap only after the next step.
    r.lap_counter += 1;
    r.last_lap = seconds;
    // The first lap is the best by default; after 89, a lap of 95 leaves the best at 89.
    r.best_lap = r.best_lap ? std::min(*r.best_lap, seconds) : seconds;
  }
  // Frames until the mark goes (at most `limit`).
  int mark_frames(int limit = 100) {
    int shown = 0;
    while (view.best_mark_shown && shown < limit) {
      // Counts before stepping, so the frame already on view is included; the limit ends the loop
      // if the mark never goes.
      ++shown;
      step();
    }
    return shown;
  }
};

TEST(RaceHud, AWorldRecordBeatenShowsTheRecordMarkForFiveSeconds) {
  Clock c;
  c.r.world_record = 90.0;
  c.r.lap_start = 0.0;
  // A frame before the lap lets its completion arrive as a change between two frames.
  c.step();
  c.complete_lap(89.0);
  c.step();
  EXPECT_TRUE(c.view.best_mark_shown);
  EXPECT_TRUE(c.view.best_mark_record);
  EXPECT_EQ(c.view.lap_time, std::optional<double>(89.0));  // the last lap while the mark shows
  // 5 s at 0.25 s a frame: 20 frames, this one included.
  EXPECT_EQ(c.mark_frames(), 20);
  // The record flag must clear together with the mark.
  EXPECT_FALSE(c.view.best_mark_record);
}

TEST(RaceHud, WithoutAWorldRecordAFirstBestShowsThePersonalMark) {
  Clock c;
  c.step();
  c.complete_lap(89.0);
  c.step();
  EXPECT_TRUE(c.view.best_mark_shown);
  EXPECT_FALSE(c.view.best_mark_record);
  // A slower lap: no new best, no mark.
  c.step(30);
  c.complete_lap(95.0);
  c.step();
  EXPECT_FALSE(c.view.best_mark_shown);
}

TEST(RaceHud, WrongWayShowsAfterFourSecondsBackwardsAndGoesTwoSecondsAfter) {
  Clock c;
  // The line runs along +x, so this is 3.5 m/s against it, fast enough to count.
  c.r.velocity = {-3.5f, 0.0f, 0.0f};
  c.step(15);  // 3.75 s
  EXPECT_FALSE(c.view.wrong_way);
  c.step();  // 4.0 s
  EXPECT_TRUE(c.view.wrong_way);
  c.r.velocity = {10.0f, 0.0f, 0.0f};
  c.step(7);  // 1.75 s
  EXPECT_TRUE(c.view.wrong_way);
  // The eighth forward frame makes 2.0 s, and the warning goes.
  c.step();
  EXPECT_FALSE(c.view.wrong_way);
  // Too slow to count as backwards.
  c.r.velocity = {-2.9f, 0.0f, 0.0f};
  // Ten seconds, far beyond the four needed, so only the low speed keeps the warning away.
  c.step(40);
  EXPECT_FALSE(c.view.wrong_way);
  // Without a line there is no warning.
  c.r.velocity = {-20.0f, 0.0f, 0.0f};
  c.r.line_direction.reset();
  c.step(40);
  EXPECT_FALSE(c.view.wrong_way);
}

TEST(RaceHud, APauseFreezesTheThreeTimers) {
  Clock c;
  c.r.trial = running(10.0);
  c.r.field = field(3, 1);
  c.r.field->crossings[1] = {30.0};
  c.r.velocity = {-5.0f, 0.0f, 0.0f};
  c.step(8);  // 2 s backwards
  c.complete_lap(30.5);
  c.r.field->crossings[0] = {30.5};
  // This frame also runs backwards, so the wrong-way count stands at 2.25 s when the pause begins.
  c.step();
  ASSERT_TRUE(c.view.best_mark_shown);
  ASSERT_TRUE(c.view.standing_list_shown);
  // A copy taken before the pause; the three timers must match it exactly afterwards.
  const HudState before = c.state;
  c.r.paused = true;
  // 50 s of paused frames, longer than any of the three timers would last if it ran.
  c.step(200);
  EXPECT_EQ(c.state.best.timer, before.best.timer);
  EXPECT_EQ(c.state.list.timer, before.list.timer);
  EXPECT_EQ(c.state.wrong_way.timer, before.wrong_way.timer);
  EXPECT_TRUE(c.view.best_mark_shown);
  EXPECT_TRUE(c.view.standing_list_shown);
  c.r.paused = false;
  c.step(8);  // 2 s more backwards: 4 s in all
  EXPECT_TRUE(c.view.wrong_way);
}

TEST(RaceHud, TheListShowsTenSecondsAfterACrossingAndFiveMoreWhenAnotherCarCrosses) {
  Clock c;
  c.r.trial = running(10.0);
  c.r.field = field(3, 0);
  c.step();
  EXPECT_FALSE(c.view.standing_list_shown);
  c.r.field->crossings[0] = {40.0};
  c.step(40);  // the crossing's frame and 9.75 s after it
  EXPECT_TRUE(c.view.standing_list_shown);
  c.step();  // 10 s
  EXPECT_FALSE(c.view.standing_list_shown);
  // Another car's crossing brings the hidden list back for 20 frames: this one and the 19 after
  // it.
  c.r.field->crossings[1] = {48.0};
  c.step();
  EXPECT_TRUE(c.view.standing_list_shown);
  c.step(19);
  EXPECT_TRUE(c.view.standing_list_shown);
  c.step();
  EXPECT_FALSE(c.view.standing_list_shown);
}

TEST(RaceHud, TheTripCountsTicksAndRestartsWithTheRun) {
  Clock c;
  c.step();
  // The trip starts from the tick of its first frame, so the 100 ticks already in the reading
  // count for nothing.
  EXPECT_EQ(c.view.trip_metres, 0.0);
  c.r.ticks += 10;
  c.step();
  // 10 m/s over 10 ticks of 0.016 s is 1.6 m; the frame step of 0.25 s plays no part.
  EXPECT_NEAR(c.view.trip_metres, 10.0 * 10 * 0.016, 1e-6);
  c.r.run += 1;
  c.step();
  EXPECT_EQ(c.view.trip_metres, 0.0);
}

TEST(RaceHud, TheTrialGivesLapsRaceTimeAndCentreText) {
  Reading r = drive();
  r.field = field(3, 2);
  Reading::Trial countdown;
  countdown.countdown_label = 3;
  countdown.laps = 2;
  r.trial = countdown;
  HudView v = one_frame(r);
  // During the countdown neither clock runs, yet lap 1 and the target of 2 are already shown.
  EXPECT_FALSE(v.race_time);
  EXPECT_FALSE(v.lap_time);
  EXPECT_TRUE(v.lap_total_known);
  EXPECT_EQ(v.lap_total, 2u);
  EXPECT_EQ(v.lap, 1u);
  EXPECT_EQ(v.centre_text, std::optional<std::string>("3"));

  r.trial = running(0.5, 0, 2);
  r.lap_start = 0.0;
  r.lap_clock = 0.5;
  v = one_frame(r);
  EXPECT_EQ(v.race_time, std::optional<double>(0.5));
  EXPECT_EQ(v.lap_time, std::optional<double>(0.5));
  EXPECT_EQ(v.centre_text, std::optional<std::string>("osd_GO"));
  // At 1.0 s the start text is gone, and lap index 5 would read as lap 6 without the cap.
  r.trial = running(1.0, 5, 2);
  v = one_frame(r);
  EXPECT_FALSE(v.centre_text);
  EXPECT_EQ(v.lap, 2u);  // capped at the target

  Reading::Trial complete;
  complete.phase = Phase::complete;
  complete.total = 120.5;
  complete.laps = 2;
  r.trial = complete;
  v = one_frame(r);
  EXPECT_EQ(v.race_time, std::optional<double>(120.5));
  EXPECT_EQ(v.lap, 2u);
  // The lap start and clock are still set in the reading, so it is the completed phase that
  // removes the lap time.
  EXPECT_FALSE(v.lap_time);

  // Plain timing, or a car alone, shows no centre text.
  r.trial = countdown;
  r.trial->plain_timing = true;
  EXPECT_FALSE(one_frame(r).centre_text);
  r.trial = countdown;
  // Without a field the car is alone, so the standing goes along with the centre text.
  r.field.reset();
  v = one_frame(r);
  EXPECT_FALSE(v.centre_text);
  EXPECT_FALSE(v.standing);
  EXPECT_FALSE(v.show_standing);
}

TEST(RaceHud, WithoutATrialTheLapIsTheCounterPlusOne) {
  Reading r = drive();
  r.lap_counter = 4;
  EXPECT_EQ(one_frame(r).lap, 5u);
  EXPECT_FALSE(one_frame(r).lap_total_known);
  // Adding one to the largest counter would wrap to 0; the lap stays at the maximum instead.
  r.lap_counter = 0xFFFF'FFFFu;
  EXPECT_EQ(one_frame(r).lap, 0xFFFF'FFFFu);
}

TEST(RaceHud, SwitchesAndOverlay) {
  Reading r = drive();
  HudView v = one_frame(r);
  EXPECT_TRUE(v.show_timing && v.show_speed && v.show_map);
  EXPECT_FALSE(v.show_standing);  // no trial, no field
  EXPECT_FALSE(v.overlay);
  // The map depends on the line and is hidden without one.
  r.line_direction.reset();
  r.overlay = true;
  v = one_frame(r);
  EXPECT_FALSE(v.show_map);
  EXPECT_TRUE(v.overlay);
}

TEST(RaceHud, LeMansTimeRemainingCountsDownFromADay) {
  Reading r = drive();
  // Race time runs 120 times faster here: 100 s take off 12000, and 1000 s would take off 120000,
  // more than the 86400 of a day, so the result stops at 0.
  r.le_mans_scale = 120.0;
  EXPECT_EQ(one_frame(r).le_mans_remaining, std::optional<double>(86400.0));
  r.trial = running(100.0);
  EXPECT_EQ(one_frame(r).le_mans_remaining, std::optional<double>(86400.0 - 12000.0));
  r.trial = running(1000.0);
  EXPECT_EQ(one_frame(r).le_mans_remaining, std::optional<double>(0.0));
}

TEST(RaceHud, TheMinimapFitsTheLineInASquare) {
  const MapFit f = fit({{0.0f, 0.0f, 0.0f}, {100.0f, 0.0f, 50.0f}});
  EXPECT_EQ(f.side, 100.0f);
  EXPECT_EQ(f.x0, 0.0f);
  // The 50 of z is centred in the side of 100: the middle is 25, so the square starts at 25 - 50 =
  // -25.
  EXPECT_EQ(f.z0, -25.0f);
  const auto corner = map_position(f, 0.0f, -25.0f, 4.0f);
  // The last argument is taken off both coordinates: 10 - 4 = 6 and 200 - 4 = 196. The opposite
  // corner is 200 - 1.5 and 10 - 1.5, so a larger z lies higher on the map.
  EXPECT_EQ(corner, (std::array<float, 2>{6.0f, 196.0f}));
  const auto far = map_position(f, 100.0f, 75.0f, 1.5f);
  EXPECT_EQ(far, (std::array<float, 2>{198.5f, 8.5f}));
  // A single point has no extent; the side is then 1, not 0.
  EXPECT_EQ(fit({{5.0f, 0.0f, 5.0f}}).side, 1.0f);
}

namespace fx = quor_fixtures::database;

struct RecordDatabase {
  quor_fixtures::TempDir dir;

  // Writes both files the loader reads. The byte ranges are copied by iterator, so zero bytes
  // inside them survive.
  explicit RecordDatabase(const std::vector<fx::Table>& tables) {
    const auto schema = fx::write_schema(tables);
    const auto data = fx::write_data(tables);
    dir.write("database/schema.bin", std::string(schema.begin(), schema.end()));
    dir.write("database/database.bin", std::string(data.begin(), data.end()));
  }
};

std::vector<fx::Table> record_tables(float seconds) {
  // The route leads to track id 7 and the car to grade 2, whose record is the given time. The 80.0
  // of grade 1 is there to catch a join that ignores the grade.
  return {{"track_model",
           {{"id", "int", 0}, {"folder_string", "string", 16}, {"file_string", "string", 16}, {"route_string", "string", 16}},
           {{std::int32_t{7}, std::string("europe"), std::string("donington"), std::string("route_0")}}},
          {"vehicle",
           {{"file_string", "string", 16}, {"vehicle_grade_id", "int", 0}},
           {{std::string("other"), std::int32_t{1}}, {std::string("LAC"), std::int32_t{2}}}},
          {"world_record",
           {{"track_model_id", "int", 0}, {"vehicle_grade_id", "int", 0}, {"world_record", "float", 0}},
           {{std::int32_t{7}, std::int32_t{1}, 80.0f}, {std::int32_t{7}, std::int32_t{2}, seconds}}}};
}

TEST(RaceHud, TheWorldRecordJoinsRouteAndCarGrade) {
  const RecordDatabase db(record_tables(91.25f));
  // The table spells the car "LAC", so the match must ignore case; 91.25 is exact as a float and
  // can be compared for equality.
  EXPECT_EQ(WorldRecord::load(db.dir.path(), "tracks/europe/donington/route_0", "lac"), std::optional<double>(91.25));
  EXPECT_EQ(WorldRecord::load(db.dir.path(), "tracks/europe/donington/route_0", "nobody"), std::nullopt);
  EXPECT_EQ(WorldRecord::load(db.dir.path(), "tracks/asia/nowhere/route_0", "lac"), std::nullopt);
  const RecordDatabase zero(record_tables(0.0f));
  // A stored time of 0 counts as no record.
  EXPECT_EQ(WorldRecord::load(zero.dir.path(), "tracks/europe/donington/route_0", "lac"), std::nullopt);
  const quor_fixtures::TempDir empty;
  // With no database files at all the result is empty as well, not a failure.
  EXPECT_EQ(WorldRecord::load(empty.path(), "tracks/europe/donington/route_0", "lac"), std::nullopt);
  EXPECT_EQ(record_line("tracks/europe/donington/route_0", "lac", 95.5),
            "osd_record version=1 event=world_record route=tracks/europe/donington/route_0 car=lac seconds=95.5");
}

}  // namespace
}  // namespace quor_app::race_hud
