/*
 * Carries out two requests on a running drive: taking the player out of the race and asking for a
 * car reset. Retiring goes from the report, through the player's status, to final standings and
 * their printed lines, and it stops early when there is no open race. A reset is only requested
 * here, and the trace line is written whether or not it was accepted.
 */
#include "quor_app/menus/pause_menu/drive_actions.hpp"

#include <array>
#include <string>
#include <vector>

#include "quor_app/race/tick/drive_actions.hpp"
#include "quor_app/race/tick/driving.hpp"
#include "quor_app/race/time_trial/time_trial.hpp"
#include "quor_base/text/text.hpp"
#include "quor_base/trace.hpp"

namespace quor_app::pause_menu {

using quor_base::text::plain;

double race_seconds(const Driving& driving, const time_trial::Trial* trial) {
  return race_time(driving.ticks(), trial != nullptr ? trial->start_tick : std::nullopt);
}

void retire_player(Driving& d, const time_trial::Trial* trial) {
  d.report("retire", d.last_controls);
  if (!d.opponents || !d.opponents->standings || d.opponents->standings->over()) return;
  Opponents& o = *d.opponents;
  auto& standings = *o.standings;
  using Kind = quor_tools::race::Status::Kind;
  // Set before finalize so that the standings already hold the retirement; a player whose status
  // is no longer Racing is not overwritten here.
  if (!standings.cars.empty() && standings.cars[0].status.is(Kind::Racing)) {
    standings.cars[0].status = quor_tools::race::Status::out(quor_tools::race::Out::Retired);
  }
  const std::vector<float> speeds = o.speeds();
  const std::vector<double> widened(speeds.begin(), speeds.end());
  // Entry 0 is the player, the same index as in standings.cars.
  const std::array<std::size_t, 1> retired{0};
  standings.finalize(widened, retired, race_seconds(d, trial));
  for (const std::string& line : standings.classification(o.names)) {
    quor_base::trace::line("drive_race_result " + line);
  }
  // The race's result is written once: the tick's own close of the race must not write it again.
  o.classified = true;
}

bool reset_car(Driving& d) {
  const bool accepted = d.reset.has_track_data() && !d.reset.under_way();
  if (accepted) d.reset.request();
  quor_base::trace::line("drive_menu_reset version=2 segment=" + plain(d.segment) + " tick=" + plain(d.ticks()) +
                         " accepted=" + plain(accepted));
  return accepted;
}

}  // namespace quor_app::pause_menu
