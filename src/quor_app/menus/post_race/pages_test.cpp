/*
 * Builds small races and time trials by hand and checks what the post-race pages show for them.
 * The helpers race() and finished_trial() make the two kinds of input; event_rows() and table()
 * turn them into ordered entries, rows() turns entries into text cells with a header line first,
 * and view_with() assembles a whole page from a PostRace state. The labels hold no translations,
 * so expected strings are text keys, joined with numbers and formatted times where the page does
 * so. Because of the header line, entry k is found in cell row k + 1.
 */
#include "quor_app/menus/post_race/pages.hpp"

#include <gtest/gtest.h>

#include "quor_app/menus/pause_menu/labels.hpp"
#include "quor_app/osd/results_art/layout.hpp"
#include "quor_app/race/events/touge_event.hpp"
#include "quor_app/race/tick/driving.hpp"
#include "quor_app/race/time_trial/time_trial.hpp"

namespace quor_app::post_race {
namespace {

using quor_tools::race::Out;
using quor_tools::race::Status;
using Cells = std::array<std::string, 6>;

const pause_menu::Labels keys;  // every text its key

// A race of `cars` entrants, the player first, with the given finishes; unfinished cars stand
// further back the later they come.
Driving race(const std::vector<std::optional<double>>& finishes, std::vector<Status> statuses = {}) {
  Opponents field;
  quor_tools::race::Standings standings;
  standings.lap_length = 1000.0;
  for (std::size_t i = 0; i < finishes.size(); ++i) {
    quor_tools::race::Car car;
    car.finish = finishes[i];
    // A given status wins; without one, a finish time means finished and a missing time means
    // racing. With finishes {101.5, none, 96.25} and two statuses, the third car takes this
    // fallback and counts as finished.
    car.status = i < statuses.size() ? statuses[i] : finishes[i] ? Status::finished() : Status::racing();
    car.distance = 1000.0 - static_cast<double>(i);
    // The finish also serves as the end of the car's single lap, so lap times and finish agree.
    if (finishes[i]) car.lap_ends = {*finishes[i]};
    standings.cars.push_back(car);
    field.cars.push_back(quor_tools::car::Car::default_car());
  }
  field.standings = std::move(standings);
  return Driving(std::move(field));
}

time_trial::Trial finished_trial(std::vector<double> laps) {
  auto trial = time_trial::Trial::make(static_cast<std::uint32_t>(laps.size()), time_trial::Mode::wheels, false);
  // An ASSERT would not compile here, since it returns without a value and this function returns a
  // Trial.
  EXPECT_TRUE(trial.has_value());
  quor_world::time_trial::Complete complete;
  for (const double t : laps) {
    quor_world::lap_timing::Completed lap;
    lap.seconds = t;
    lap.valid = true;
    complete.results.laps.push_back(lap);
    // The event time is summed from the same laps, so total and laps cannot disagree.
    complete.results.event_time += t;
  }
  // The phase is set directly to complete, which spares the tests from driving any laps.
  trial->state.phase = complete;
  return std::move(*trial);
}

TEST(PostRacePages, ADriveAloneIsOneRowNamedYouWithItsBestLap) {
  const Driving alone(Opponents{});
  const auto trial = finished_trial({62.5, 61.25, 61.25, 63.0});
  // An empty Opponents brings no race to list, so the single row has to come from the trial.
  const auto entries = table(alone, &trial);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].name, "You");
  EXPECT_TRUE(entries[0].player);
  EXPECT_EQ(entries[0].best, 61.25);
  EXPECT_EQ(entries[0].best_lap, 2u);  // the earlier of two equal laps
  // 62.5 + 61.25 + 61.25 + 63.0 = 248.0. These values are exact in binary, so the sum can be
  // compared without a tolerance.
  EXPECT_EQ(entries[0].time, 248.0);
  // Without a trial there is no row at all.
  EXPECT_TRUE(table(alone, nullptr).empty());
}

TEST(PostRacePages, TheResultsTableFollowsTheStandings) {
  // The player second behind car 2; car 1 wrecked.
  const Driving d = race({101.5, std::nullopt, 96.25}, {Status::finished(), Status::out(Out::Wrecked)});
  const auto entries = event_rows(d, Extras{});
  ASSERT_EQ(entries.size(), 3u);
  // The entry's car is its index in the field, not its place: car 2 won with 96.25, car 0 followed
  // with 101.5, and the wrecked car 1 comes last.
  EXPECT_EQ(entries[0].car, 2u);
  EXPECT_EQ(entries[1].car, 0u);
  EXPECT_EQ(entries[2].car, 1u);
  const std::string label = quor_tools::car::Car::default_car().label();
  const auto cells = rows(entries, keys, Extras{});
  ASSERT_EQ(cells.size(), 4u);
  EXPECT_EQ(cells[0], (Cells{"post_race_positions_table_positions_column", "post_race_positions_table_name_column",
                             "post_race_positions_table_time_header", "post_race_positions_table_vehicle_column",
                             "post_race_positions_table_team_column", ""}));
  // The place is the number with the suffix key directly behind it. The winner shows a full time,
  // while later finishers show the gap to it.
  EXPECT_EQ(cells[1], (Cells{"1ordinalsuffix_1l", label, quor_tools::race::format_lemans_time(96.25), label, "", ""}));
  // 101.5 - 96.25 = 5.25 s behind the winner.
  EXPECT_EQ(cells[2], (Cells{"2ordinalsuffix_2l", "You", "+05.25", label, "", ""}));
  EXPECT_EQ(cells[3], (Cells{"3ordinalsuffix_3l", label, "net_race_results_terminal_damage", label, "", ""}));

  // The sixth column: the car class of each car, else the points of each place.
  const CarClasses classes{{"db_class_a", "db_class_b", "db_class_c"}};
  const RacePoints points{{10, 6}};
  Extras with_points;
  with_points.points = &points;
  const auto scored = rows(entries, keys, with_points);
  EXPECT_EQ(scored[0][5], "post_race_positions_table_points_column");
  // Points go by place, so the two values reach the first two rows whichever cars are there.
  EXPECT_EQ(scored[1][5], "10");
  EXPECT_EQ(scored[2][5], "6");
  EXPECT_EQ(scored[3][5], "");  // no points for third
  // Both sources are set here, which shows that classes take precedence over points.
  Extras with_classes = with_points;
  with_classes.classes = &classes;
  const auto classed = rows(entries, keys, with_classes);
  EXPECT_EQ(classed[0][5], "post_race_positions_table_car_class_header");
  // Classes go by car index, unlike points: the first row is car 2 and so takes the third class,
  // the second row is car 0 and takes the first.
  EXPECT_EQ(classed[1][5], "db_class_c");
  EXPECT_EQ(classed[2][5], "db_class_a");

  // An estimated winner is marked; a later entrant without a time shows "--".
  const Driving estimated = race({90.0, std::nullopt}, {Status::estimated(), Status::racing()});
  const auto marked = rows(event_rows(estimated, Extras{}), keys, Extras{});
  EXPECT_EQ(marked[1][2], quor_tools::race::format_lemans_time(90.0) + " *");
  EXPECT_EQ(marked[2][2], "--");
}

// The table and the race's result lines tell one order: the same cars in the same places, the
// player's row where its line is, a retired car last.
TEST(PostRacePages, TheTableRowsFollowTheRaceResultLines) {
  const Driving d = race({70.25, 69.5, std::nullopt}, {Status::finished(), Status::finished(), Status::out(Out::Retired)});
  const std::vector<std::string> names{"You", "AI 1", "AI 2"};
  const auto lines = d.opponents->standings->classification(names);
  const auto entries = event_rows(d, Extras{});
  const auto cells = rows(entries, keys, Extras{});
  ASSERT_EQ(lines.size(), 3u);
  ASSERT_EQ(cells.size(), lines.size() + 1);
  for (std::size_t k = 0; k < lines.size(); ++k) {
    SCOPED_TRACE(lines[k]);
    // rfind with position 0 only tests the start of the line. The expected prefix is place, name
    // and a space, such as "1. AI 1 ", and the space keeps a longer name from matching.
    EXPECT_EQ(lines[k].rfind(std::to_string(k + 1) + ". " + names[entries[k].car] + " ", 0), 0u);
    EXPECT_EQ(cells[k + 1][0].rfind(std::to_string(k + 1), 0), 0u);
    EXPECT_EQ(cells[k + 1][1] == "You", entries[k].car == 0);
  }
  // The player finished second, 70.25 - 69.5 = 0.75 s behind.
  EXPECT_EQ(cells[2][2], "+00.75");
  EXPECT_EQ(cells[3][2], "RETIRED");
}

// After a touge duel's second run the rows hold the winner's total and the others' differences
// to it, which the time column shows as they are.
TEST(PostRacePages, ATougeDuelsRowsKeepTheirDifferences) {
  touge_event::TougeEvent duel;
  // Runs count from 0, so 1 is the second run.
  duel.run = 1;
  Extras extras;
  extras.touge = &duel;
  std::vector<Row> entries(2);
  entries[0].time = 110.0;
  entries[0].car = 1;
  entries[1].time = 2.5;
  entries[1].player = true;
  entries[1].name = "You";
  const auto cells = rows(entries, keys, extras);
  EXPECT_EQ(cells[1][2], quor_tools::race::format_lemans_time(110.0));
  // 2.5 is already a difference and is printed as it stands; subtracting the winner's 110.0 again
  // would give a negative gap.
  EXPECT_EQ(cells[2][2], "+02.50");
  // Elsewhere a time is a finish, whose gap to a slower winner is none.
  EXPECT_EQ(rows(entries, keys, Extras{})[2][2], " ");

  const Driving d = race({70.0, 71.0});
  PostRace p;
  p.stage = Stage::of(Stage::Kind::Results);
  duel.run = 0;
  EXPECT_EQ(view_with(p, keys, d, extras).heading[1], "touge_round_one_results_table_title");
  duel.run = 1;
  EXPECT_EQ(view_with(p, keys, d, extras).heading[1], "touge_round_two_results_table_title");
  // Once the results are printed, the race title replaces the round title although the run is
  // still 1.
  duel.results_printed = true;
  EXPECT_EQ(view_with(p, keys, d, extras).heading[1], "touge_race_results_table_title");
}

TEST(PostRacePages, TheTableShowsTheFirstTwentyEntries) {
  std::vector<std::optional<double>> finishes;
  for (int i = 0; i < 25; ++i) finishes.push_back(60.0 + i);
  const Driving d = race(finishes);
  PostRace p;
  p.stage = Stage::of(Stage::Kind::Results);
  const View view = view_with(p, keys, d, Extras{});
  // One header and twenty entries; the other five of the 25 cars are cut off.
  ASSERT_EQ(view.rows.size(), 21u);
  EXPECT_EQ(view.row_count(), 20u);
  // Places 1, 2 and 3 have suffix keys of their own, and 20 takes the fourth.
  EXPECT_EQ(view.rows[20][0], "20ordinalsuffix_4l");
  // The twentieth car finished in 60 + 19 = 79 s against the winner's 60 s.
  EXPECT_EQ(view.rows[20][2], "+19.00");
  // The player won, so the highlighted row is the first one under the header, counted with the
  // header as row 0.
  EXPECT_EQ(view.highlighted, 1u);
  EXPECT_EQ(view.screen, results_art::Screen::Results);
  EXPECT_EQ(view.heading[1], "post_race_results_table_title");
  EXPECT_EQ(view.lines.size(), 4u);
  EXPECT_EQ(view.footer,
            "[ post_race_menu_continue_button_header ]     post_race_menu_replay_button_header     "
            "  post_race_menu_quit       terminal_damage_restart_button_header  ");
}

TEST(PostRacePages, TheStatisticsPages) {
  StatFacts facts;
  facts.position = 2;
  facts.entries = 3;
  // The pair is the lap time in seconds, then the lap number.
  facts.best = std::pair{61.25, std::size_t{3}};
  const StatsPage position = stat_page(0, false, facts, keys);
  EXPECT_EQ(position.texts, (std::array<std::string, 3>{"post_race_stats_position_title", "2ordinalsuffix_2l / 3", ""}));
  EXPECT_EQ(position.kind, normal_page);
  const StatsPage lap = stat_page(1, false, facts, keys);
  EXPECT_EQ(lap.texts[0], "post_race_stats_fastest_lap_title");
  EXPECT_EQ(lap.texts[1], quor_tools::race::format_time(61.25));
  EXPECT_EQ(lap.texts[2], "post_race_stats_fastest_lap_details");  // no "[LAPNO]" in a bare key

  facts.score = 1234567;
  // One drift takes the single form of its text, while a combo of 2 and the large score take the
  // multiple form.
  facts.drifts = 1;
  facts.best_combo = 2;
  const StatsPage drift = stat_page(0, true, facts, keys);
  EXPECT_EQ(drift.kind, chunky_page);
  EXPECT_EQ(drift.texts[0], "post_race_stats_drift_total_title");
  EXPECT_EQ(drift.texts[1], "post_race_stats_drift_score_multiple");
  EXPECT_EQ(drift.texts[2], "post_race_stats_drift_amount_single  post_race_stats_best_combo_multiple");

  // A drive alone on its pages: first of one, then its best lap.
  const Driving alone(Opponents{});
  const auto trial = finished_trial({62.5, 61.25});
  Extras extras;
  extras.trial = &trial;
  PostRace p;
  p.stage = Stage::of(Stage::Kind::Stats);
  View view = view_with(p, keys, alone, extras);
  EXPECT_EQ(view.screen, results_art::Screen::Stats);
  ASSERT_TRUE(view.stats.has_value());
  EXPECT_EQ(view.stats->texts[1], "1ordinalsuffix_1l / 1");
  EXPECT_EQ(view.footer, "post_race_stats_buttontext_continue");
  // The view follows stat_page alone here; no timer has to run for the second page to show.
  p.stat_page = 1;
  view = view_with(p, keys, alone, extras);
  EXPECT_EQ(view.heading, (std::array<std::string, 2>{"post_race_stats_fastest_lap_title", "1:01.250"}));
}

TEST(PostRacePages, WreckAndConfirmationPages) {
  const Driving alone(Opponents{});
  PostRace p;
  p.test_drive = true;
  p.stage = Stage::of(Stage::Kind::Wreck);
  // Row 1 of the wreck page is the retire row, which reads as finishing the test drive when
  // test_drive is set.
  p.cursor = 1;
  View view = view_with(p, keys, alone, Extras{});
  EXPECT_EQ(view.heading[0], "terminal_damage_test_drive_screen_title");
  EXPECT_EQ(view.heading[1], "terminal_damage_screen_info_box_header  terminal_damage_screen_subheader_test_drive");
  EXPECT_EQ(view.active_line, 1u);
  EXPECT_EQ(view.lines[1], "pause_mainmenu_button_finish_test_drive");
  EXPECT_TRUE(view.rows.empty());

  struct Case {
    Confirm kind;
    bool test_drive;
    const char* title;
  };
  // The title follows from the kind of confirmation, and for a restart also from the test-drive
  // flag, so Restart appears with both values.
  for (const Case& c : {Case{Confirm::Restart, false, "restart_race_confirm_title"},
                        Case{Confirm::Restart, true, "restart_test_drive_confirm_title"},
                        Case{Confirm::RetireRace, false, "retire_race_confirm_title"},
                        Case{Confirm::FinishTestDrive, true, "end_test_drive_confirm_title"},
                        Case{Confirm::Exit, false, "quit_race_confirm_title"}}) {
    p.test_drive = c.test_drive;
    p.stage = Stage::confirming(c.kind, Return::Results);
    // Cursor 0 is the decline choice, so the brackets in the footer stand around it.
    p.confirm_cursor = 0;
    view = view_with(p, keys, alone, Extras{});
    EXPECT_EQ(view.heading[0], c.title);
    EXPECT_EQ(view.footer, "[ overlay_popup_generic_decline ]     overlay_popup_generic_accept  ");
  }
}

}  // namespace
}  // namespace quor_app::post_race
