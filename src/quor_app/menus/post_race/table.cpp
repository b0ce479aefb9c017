/*
 * Turns the state of a finished run into result rows. A race with standings gives one row per car
 * in their order; otherwise the time trial, if there is one, gives the single row built by
 * `solo_row`.
 */
#include "quor_app/menus/post_race/table.hpp"

#include <cmath>
#include <variant>

#include "quor_app/race/tick/driving.hpp"
#include "quor_app/race/time_trial/time_trial.hpp"

namespace quor_app::post_race {

std::vector<Row> table(const Driving& driving, const time_trial::Trial* trial) {
  std::vector<Row> rows;
  // Standings take precedence, and a trial passed along with them is ignored.
  if (driving.opponents && driving.opponents->standings) {
    const auto& standings = *driving.opponents->standings;
    using Kind = quor_tools::race::Status::Kind;
    for (const std::size_t i : standings.order()) {
      const auto& car = standings.cars[i];
      Row row;
      const bool classified = car.status.is(Kind::Finished) || car.status.is(Kind::Estimated);
      // A car that is out gets no time here, even if a finish is stored for it.
      if (classified && car.finish) row.time = *car.finish;
      if (const auto best = standings.best_lap(i)) {
        row.best = best->first;
        row.best_lap = best->second;
      }
      if (car.status.is(Kind::Out)) row.out = car.status.reason();
      row.estimated = car.status.is(Kind::Estimated);
      row.player = i == 0;
      row.car = i;
      // The standings may hold more cars than the field. The label then stays empty, and so does
      // an opponent's name, which is copied from it next.
      if (i < driving.opponents->cars.size()) row.vehicle = driving.opponents->cars[i].label();
      row.name = row.player ? "You" : row.vehicle;
      rows.push_back(row);
    }
    return rows;
  }
  if (trial == nullptr) return rows;
  rows.push_back(solo_row(*trial));
  return rows;
}

Row solo_row(const time_trial::Trial& trial) {
  Row row;
  row.player = true;
  row.name = "You";
  // In any other phase the row has just the player's name, without times.
  if (const auto* complete = std::get_if<quor_world::time_trial::Complete>(&trial.state.phase)) {
    row.time = complete->results.event_time;
    const auto& laps = complete->results.laps;
    for (std::size_t i = 0; i < laps.size(); ++i) {
      const double t = laps[i].seconds;
      // Laps of 75.2, 74.9 and 74.9 s give lap 2, as an equal time does not replace an earlier
      // one. A NaN must be skipped: once stored as the best, no later lap would compare as
      // shorter.
      if (!std::isnan(t) && (!row.best || t < *row.best)) {
        row.best = t;
        row.best_lap = i + 1;
      }
    }
  }
  return row;
}

}  // namespace quor_app::post_race
