/*
 * Builds the `View` of the current post-race page from the page state, the run and the event's
 * resources. `view_with` switches on the stage. For the statistics and the results it first gets
 * the ordered entries from `event_rows`, then derives either the player's facts or the table's
 * cells from them, so both pages agree on the order. The drift scoreboard reads the player's
 * scorer directly. Pages with a menu end in `menu`, which fills the lines, the active line and the
 * footer together. Nothing is kept from one call to the next.
 */
#include "quor_app/menus/post_race/pages.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "quor_app/menus/pause_menu/labels.hpp"
#include "quor_app/menus/post_race/cells.hpp"
#include "quor_app/osd/results_art/layout.hpp"
#include "quor_app/race/events/drift_event.hpp"
#include "quor_app/race/events/touge_event.hpp"
#include "quor_app/race/presentation/le_mans_event.hpp"
#include "quor_app/race/tick/driving.hpp"
#include "quor_app/race/time_trial/time_trial.hpp"
#include "quor_base/text/convert.hpp"

namespace quor_app::post_race {

namespace {

using Kind = Stage::Kind;
using results_art::Screen;

std::string label(const pause_menu::Labels& labels, std::string_view key) { return std::string(labels.get(key)); }

std::string replaced(std::string text, std::string_view marker, std::string_view value) {
  // The search resumes behind the inserted value, so a value that contains the marker is not
  // replaced again. The loop needs a non-empty marker to end, which the literals passed here are.
  for (std::size_t at = text.find(marker); at != std::string::npos; at = text.find(marker, at + value.size())) {
    text.replace(at, marker.size(), value);
  }
  return text;
}

// The single or multiple form of a key ("..._single", "..._multiple") with its number put in.
std::string counted(const pause_menu::Labels& labels, std::string_view stem, std::string_view marker,
                    std::int64_t value) {
  // Only exactly 1 takes the single form; 0 takes "_multiple" like any larger number. The label is
  // looked up first and the grouped number put in afterwards.
  const std::string key = fmt::format("{}_{}", stem, value == 1 ? "single" : "multiple");
  return replaced(label(labels, key), marker, drift_event::grouped(value));
}

// Drops the fraction towards zero, so 2.9 becomes 2, and saturates instead of overflowing when the
// float is beyond the integer's range.
std::int64_t whole(float value) { return quor_base::saturating_cast<std::int64_t>(std::trunc(value)); }

// The player's drift scorer, when the run is a drift event.
const quor_tools::drift::Scorer* player_scorer(const Extras& extras) {
  // The player is taken to be the first entry, so an empty list has to be caught before `front()`.
  // Callers must handle the null result.
  if (extras.drift == nullptr || extras.drift->entries.empty()) return nullptr;
  return &extras.drift->entries.front().scorer;
}

// Returns a label key, not a text. Drift is tested before touge, and within touge the printed
// results win over the run number.
std::string table_title(const Extras& extras) {
  if (extras.drift != nullptr) return "post_race_drift_results_table_title";
  if (extras.touge != nullptr) {
    if (extras.touge->results_printed) return "touge_race_results_table_title";
    return extras.touge->run == 0 ? "touge_round_one_results_table_title" : "touge_round_two_results_table_title";
  }
  return "post_race_results_table_title";
}

// Gives the index in the order passed in, so it is only valid for that same list of entries.
std::optional<std::size_t> player_index(std::span<const Row> entries) {
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (entries[i].player) return i;
  }
  return std::nullopt;
}

// Without a player row the position stays 1 and `best` stays empty; without a drift scorer the
// three score figures stay 0.
StatFacts facts_of(std::span<const Row> entries, const Extras& extras) {
  StatFacts f;
  f.entries = std::max<std::size_t>(entries.size(), 1);
  if (const auto i = player_index(entries)) {
    // A place of 0 means none was given, and the row's index then stands in: index 2 gives
    // position 3. `rows` uses the same fallback, which keeps the statistics page and the table in
    // step.
    f.position = entries[*i].place != 0 ? entries[*i].place : static_cast<std::uint32_t>(*i + 1);
    if (entries[*i].best) f.best = std::pair{*entries[*i].best, entries[*i].best_lap};
  }
  if (const auto* s = player_scorer(extras)) {
    // The larger of the running total and the banked score is shown, here and on the scoreboard,
    // so the two pages give the same figure.
    f.score = whole(std::max(s->total, s->banked));
    f.drifts = s->drifts;
    f.best_combo = whole(s->best_combo);
  }
  return f;
}

// The drift scoreboard: its statistics as pairs, its leaderboard of drift types as the table.
void scoreboard(View& view, const pause_menu::Labels& labels, const Extras& extras) {
  const quor_tools::drift::Scorer* s = player_scorer(extras);
  if (s == nullptr) return;
  const auto pair = [&](std::string_view key, std::string value) {
    view.pairs.emplace_back(label(labels, key), std::move(value));
  };
  pair("drift_scoreboard_total_score", drift_event::grouped(whole(std::max(s->total, s->banked))));
  pair("drift_scoreboard_largest_combo_score", drift_event::grouped(whole(s->best_combo)));
  pair("drift_scoreboard_longest_drift_time", fmt::format("{:.2f} s", s->peak[1]));
  pair("drift_scoreboard_average_speed", fmt::format("{:.0f} mph", s->mean_peak[1]));
  pair("drift_scoreboard_average_angle", fmt::format("{:.0f}\u00b0", s->mean_peak[0]));
  pair("drift_scoreboard_average_distance", fmt::format("{:.0f} m", s->mean_distance));
  pair("drift_scoreboard_fastest_speed", fmt::format("{:.0f} mph", s->top_mph));
  // The table has six columns, so the three unused ones are filled with empty texts. This header
  // comes first and the rating rows follow it.
  view.rows.push_back({label(labels, "drift_leaderboard_drift_type_column"),
                       label(labels, "drift_leaderboard_drift_score_column"),
                       label(labels, "drift_leaderboard_drift_count_column"), "", "", ""});
  // At most seven rating rows are shown, fewer when the scorer holds fewer. The first column is
  // the rating's number counted from 1, not a name.
  for (std::size_t t = 0; t < s->banked_ratings.size() && t < 7; ++t) {
    const auto& rating = s->banked_ratings[t];
    view.rows.push_back({std::to_string(t + 1), drift_event::grouped(whole(rating.score)),
                         drift_event::grouped(rating.count), "", "", ""});
  }
}

std::vector<std::string> labelled(std::span<const PillRow> pills, const pause_menu::Labels& labels) {
  std::vector<std::string> out;
  for (const PillRow& r : pills) out.push_back(label(labels, r.label));
  return out;
}

void menu(View& view, std::vector<std::string> lines, std::size_t selected) {
  // A cursor past the end is held on the last line, and an empty menu gives 0 instead of letting
  // `size() - 1` wrap around.
  view.active_line = std::min(selected, lines.empty() ? 0 : lines.size() - 1);
  // The footer has to be built before the lines are moved into the view.
  view.footer = menu_line(lines, view.active_line);
  view.lines = std::move(lines);
}

}  // namespace

StatsPage stat_page(std::uint32_t page, bool drift, const StatFacts& facts, const pause_menu::Labels& labels) {
  StatsPage out;
  // A drift event has a single page, so `page` is ignored here.
  if (drift) {
    out.kind = chunky_page;
    out.texts = {label(labels, "post_race_stats_drift_total_title"),
                 counted(labels, "post_race_stats_drift_score", "[SCORE]", facts.score),
                 counted(labels, "post_race_stats_drift_amount", "[AMOUNT]", facts.drifts) + "  " +
                     counted(labels, "post_race_stats_best_combo", "[SCORE]", facts.best_combo)};
    return out;
  }
  out.kind = normal_page;
  if (page == 0) {
    out.texts = {label(labels, "post_race_stats_position_title"),
                 fmt::format("{} / {}", ordinal(facts.position, labels), std::max<std::size_t>(facts.entries, 1)), ""};
    return out;
  }
  // Every page number other than 0 lands here. Without a best lap the figure is "--" and the
  // details are not set.
  out.texts[0] = label(labels, "post_race_stats_fastest_lap_title");
  if (facts.best) {
    out.texts[1] = quor_tools::race::format_time(facts.best->first);
    out.texts[2] = replaced(label(labels, "post_race_stats_fastest_lap_details"), "[LAPNO]",
                            std::to_string(facts.best->second));
  } else {
    out.texts[1] = "--";
  }
  return out;
}

std::vector<Row> event_rows(const Driving& driving, const Extras& extras) {
  std::vector<Row> base = table(driving, extras.trial);
  // Null when the run has no opponents or they have no standings. The drift results are handed
  // this null as it is, while the Le Mans order below is skipped.
  const quor_tools::race::Standings* standings =
      driving.opponents && driving.opponents->standings ? &*driving.opponents->standings : nullptr;
  if (extras.drift != nullptr) return extras.drift->results(standings, base);
  if (extras.touge != nullptr) return extras.touge->results(base);
  if (extras.le_mans != nullptr && standings != nullptr) {
    std::vector<double> factors;
    for (const auto& e : extras.le_mans->entrants) factors.push_back(e.progress);
    // The order needs one factor per car. Cars beyond the entrants get 1.0, and surplus entrants
    // are cut off.
    factors.resize(standings->cars.size(), 1.0);
    std::vector<Row> out;
    for (const std::size_t car : standings->lemans_results_order(factors)) {
      // The order lists car indices, so each is matched to its row in the base table. A car
      // without a row there is left out of the results.
      const auto row = std::ranges::find(base, car, &Row::car);
      if (row != base.end()) out.push_back(*row);
    }
    return out;
  }
  return base;
}

std::vector<std::array<std::string, 6>> rows(std::span<const Row> entries, const pause_menu::Labels& labels,
                                             const Extras& extras) {
  // The sixth column holds one thing only: car classes win over points, and with neither its
  // header and cells are empty.
  const bool classes = extras.classes != nullptr && !extras.classes->keys.empty();
  const bool points = !classes && extras.points != nullptr;
  std::vector<std::array<std::string, 6>> out;
  out.push_back({label(labels, "post_race_positions_table_positions_column"),
                 label(labels, "post_race_positions_table_name_column"),
                 label(labels, "post_race_positions_table_time_header"),
                 label(labels, "post_race_positions_table_vehicle_column"),
                 label(labels, "post_race_positions_table_team_column"),
                 classes  ? label(labels, "post_race_positions_table_car_class_header")
                 : points ? label(labels, "post_race_positions_table_points_column")
                          : std::string()});
  // After a touge duel's second run its rows already hold their differences to the winner.
  const bool gaps_given = extras.touge != nullptr && extras.touge->run > 0;
  // The gaps are measured from the first row's time, so the entries must already be in result
  // order.
  const std::optional<double> leader = entries.empty() ? std::nullopt : entries.front().time;
  for (std::size_t i = 0; i < entries.size() && i < table_entries; ++i) {
    const Row& row = entries[i];
    const auto place = row.place != 0 ? row.place : static_cast<std::uint32_t>(i + 1);
    TimeCell cell;
    // Being out comes before any time, so a retired car that has a time still shows its reason. A
    // row with neither keeps the kind `none` and shows "--".
    if (row.out) {
      cell.kind = TimeCell::Kind::out;
      cell.reason = *row.out;
    } else if (row.time && (i == 0 || (!gaps_given && !leader))) {
      cell = TimeCell{TimeCell::Kind::finished, *row.time, row.estimated, {}};
    } else if (row.time) {
      // With a leader at 83.25 s, a row at 88.5 s gets 5.25 and shows "+05.25". `*leader` is only
      // read when the test above has shown that it holds a value.
      cell = TimeCell{TimeCell::Kind::gap, gaps_given ? *row.time : *row.time - *leader, false, {}};
    }
    std::string sixth;
    if (classes && row.car < extras.classes->keys.size()) {
      sixth = label(labels, extras.classes->keys[row.car]);
    } else if (points && place - 1 < extras.points->points.size()) {
      sixth = std::to_string(extras.points->points[place - 1]);
    }
    out.push_back({ordinal(place, labels), row.name, time_text(cell, labels), row.vehicle, row.team, std::move(sixth)});
  }
  return out;
}

std::string menu_line(std::span<const std::string> labels, std::size_t selected) {
  std::string out;
  for (std::size_t i = 0; i < labels.size(); ++i) {
    if (i > 0) out += "   ";
    // Both forms add four characters, so the line keeps its length when the selection moves.
    out += i == selected ? "[ " + labels[i] + " ]" : "  " + labels[i] + "  ";
  }
  return out;
}

View view_with(const PostRace& p, const pause_menu::Labels& labels, const Driving& driving, const Extras& extras) {
  View view;
  view.drift = extras.drift != nullptr;
  // Must match the choice of the sixth column in `rows`, or the column mode would not fit the
  // cells.
  const auto with_sixth = [&] {
    const bool classes = extras.classes != nullptr && !extras.classes->keys.empty();
    return classes || extras.points != nullptr;
  };
  switch (p.stage.kind) {
    case Kind::Hidden: break;
    case Kind::Stats: {
      const std::vector<Row> entries = event_rows(driving, extras);
      // The facts come from the event's own order, which the position falls back on when a row has
      // no place.
      const StatsPage page = stat_page(p.stat_page, view.drift, facts_of(entries, extras), labels);
      view.screen = Screen::Stats;
      view.heading = {page.texts[0], page.texts[1]};
      view.stats = page;
      const std::string hint = label(labels, "post_race_stats_buttontext_continue");
      // The details go in front of the continue hint; pages without details show the hint alone.
      view.footer = page.texts[2].empty() ? hint : page.texts[2] + "   " + hint;
      break;
    }
    case Kind::Results: {
      const std::vector<Row> entries = event_rows(driving, extras);
      view.screen = Screen::Results;
      view.heading = {label(labels, "post_race_results_screen_title"), label(labels, table_title(extras))};
      view.rows = rows(entries, labels, extras);
      view.column_mode = with_sixth() ? 3 : 0;
      // The header is row 0, so entry 0 is highlighted as row 1. A player below the last shown
      // entry is not highlighted.
      if (const auto i = player_index(entries); i && *i < table_entries) view.highlighted = *i + 1;
      // This `rows` is the overload that lists a page's menu entries, not the one that builds the
      // table.
      menu(view, labelled(post_race::rows(Return::Results, p.test_drive), labels), p.cursor);
      break;
    }
    case Kind::Scoreboard:
      view.screen = Screen::DriftScoreboard;
      view.heading = {label(labels, "drift_scoreboard_screen_title"), ""};
      scoreboard(view, labels, extras);
      menu(view, labelled(post_race::rows(Return::Scoreboard, p.test_drive), labels), p.cursor);
      break;
    case Kind::Wreck:
      view.heading = {label(labels, p.test_drive ? "terminal_damage_test_drive_screen_title" : "terminal_damage_screen_title"),
                      label(labels, "terminal_damage_screen_info_box_header") + "  " +
                          label(labels, p.test_drive ? "terminal_damage_screen_subheader_test_drive"
                                                     : "terminal_damage_screen_info_box_subheader")};
      menu(view, labelled(post_race::rows(Return::Wreck, p.test_drive), labels), p.cursor);
      break;
    case Kind::Confirm: {
      // The pair starts with the quit texts, so `Confirm::Exit` needs no assignment below.
      std::pair<std::string_view, std::string_view> keys{"quit_race_confirm_title", "quit_race_confirm_subtitle"};
      switch (p.stage.confirm) {
        case Confirm::Restart:
          keys = p.test_drive ? std::pair<std::string_view, std::string_view>{"restart_test_drive_confirm_title",
                                                                              "restart_test_drive_confirm_subtitle"}
                              : std::pair<std::string_view, std::string_view>{"restart_race_confirm_title",
                                                                              "restart_race_confirm_subtitle"};
          break;
        case Confirm::RetireRace: keys = {"retire_race_confirm_title", "retire_race_confirm_subtitle"}; break;
        case Confirm::FinishTestDrive: keys = {"end_test_drive_confirm_title", "end_test_drive_confirm_subtitle"}; break;
        case Confirm::ResetCar: keys = {"reset_vehicle_confirm_title", "reset_vehicle_confirm_subtitle"}; break;
        case Confirm::Exit: break;
      }
      view.heading = {label(labels, keys.first), label(labels, keys.second)};
      menu(view, {label(labels, "overlay_popup_generic_decline"), label(labels, "overlay_popup_generic_accept")},
           p.confirm_cursor);
      break;
    }
  }
  return view;
}

}  // namespace quor_app::post_race
