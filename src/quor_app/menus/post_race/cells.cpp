/*
 * Turns a row's numbers and outcome into display text. The time column goes through `time_text`,
 * which picks by the cell's kind and hands gaps to `gap_text`. Suffixes and the reasons for being
 * out come from the label table, except for the fixed "DNF". No state is kept between calls.
 */
#include "quor_app/menus/post_race/cells.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "quor_app/menus/pause_menu/labels.hpp"

namespace quor_app::post_race {

std::string ordinal(std::uint32_t position, const pause_menu::Labels& labels) {
  const std::uint32_t n = std::max<std::uint32_t>(position, 1);
  // The last two digits decide first: 111 gives 11 and keeps the _4l key, while 21 goes on to its
  // last digit and takes _1l.
  const std::uint32_t tens = n % 100;
  std::string_view key = "ordinalsuffix_4l";
  if (tens < 11 || tens > 13) {
    switch (n % 10) {
      case 1:
        key = "ordinalsuffix_1l";
        break;
      case 2:
        key = "ordinalsuffix_2l";
        break;
      case 3:
        key = "ordinalsuffix_3l";
        break;
      default:
        break;
    }
  }
  return fmt::format("{}{}", n, labels.get(key));
}

std::string gap_text(double seconds) {
  // NaN and infinities count as no gap, and the clamp below keeps the cast within the unsigned
  // type's range.
  const double rounded = std::isfinite(seconds) ? std::round(seconds * 1000.0) : 0.0;
  const auto ms = static_cast<std::uint64_t>(std::clamp(rounded, 0.0, 1e15));
  if (ms == 0) return " ";
  // Cut, not rounded: 5.259 s is 5259 ms and shows 25 hundredths.
  const std::uint64_t hundredths = (ms % 1000) / 10;
  const std::uint64_t whole = ms / 1000;
  if (whole < 60) return fmt::format("+{:02}.{:02}", whole, hundredths);
  return fmt::format("+{:02}:{:02}.{:02}", whole / 60, whole % 60, hundredths);
}

std::string time_text(const TimeCell& cell, const pause_menu::Labels& labels) {
  using quor_tools::race::Out;
  switch (cell.kind) {
    case TimeCell::Kind::finished:
      return quor_tools::race::format_lemans_time(cell.seconds) + (cell.marked ? " *" : "");
    case TimeCell::Kind::gap:
      return gap_text(cell.seconds);
    case TimeCell::Kind::out:
      switch (cell.reason) {
        case Out::Stopped:
          return "DNF";
        case Out::Wrecked:
          return std::string(labels.get("net_race_results_terminal_damage"));
        case Out::Retired:
          return std::string(labels.get("RETIRED"));
        case Out::Disqualified:
          return std::string(labels.get("net_race_results_disqualified"));
      }
      return "DNF";
    case TimeCell::Kind::none:
      break;
  }
  return "--";
}

}  // namespace quor_app::post_race
