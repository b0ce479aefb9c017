/*
 * Fills the 24-hour race's set-up from two optional settings and writes it as one line of text.
 */
#include "quor_app/options/le_mans.hpp"

#include "quor_base/text/text.hpp"

namespace quor_app {

LeMans le_mans(std::optional<double> time_limit, std::optional<std::uint32_t> laps) {
  LeMans event;
  event.time_limit = time_limit.value_or(720.0);
  // Needs the limit chosen above: 1,440 s gives a scale of 60.
  event.clock_scale = 86'400.0 / event.time_limit;
  event.laps = laps.value_or(8);
  return event;
}

std::string le_mans_line(const LeMans& event) {
  return "drive_le_mans version=1 time_limit=" + quor_base::text::plain(event.time_limit) +
         " clock_scale=" + quor_base::text::plain(event.clock_scale) + " laps=" + std::to_string(event.laps);
}

}  // namespace quor_app
