#include "quor_app/menus/post_race/table.hpp"

#include <cmath>
#include <variant>

#include "quor_app/race/tick/driving.hpp"
#include "quor_app/race/time_trial/time_trial.hpp"

namespace quor_app::post_race {

std::vector<Row> table(const Driving& driving, const time_trial::Trial* trial) {
  std::vector<Row> rows;
  if (driving.opponents && driving.opponents->standings) {
    const auto& standings = *driving.opponents->standings;
    using Kind = quor_tools::race::Status::Kind;
    for (const std::size_t i : standings.order()) {
      const auto& car = standings.cars[i];
      Row row;
      const bool classified = car.status.is(Kind::Finished) || car.status.is(Kind::Estimated);
      if (classified && car.finish) row.time = *car.finish;
      if (const auto best = standings.best_lap(i)) row.best = best->first;
      row.player = i == 0;
      rows.push_back(row);
    }
    return rows;
  }
  if (trial == nullptr) return rows;
  Row row;
  row.player = true;
  if (const auto* complete = std::get_if<quor_world::time_trial::Complete>(&trial->state.phase)) {
    row.time = complete->results.event_time;
    if (const double best = complete->results.best_lap(); std::isfinite(best)) row.best = best;
  }
  rows.push_back(row);
  return rows;
}

}  // namespace quor_app::post_race
