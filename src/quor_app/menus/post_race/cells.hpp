#pragma once

#include <cstdint>
#include <string>

#include "quor_tools/race/standings.hpp"

namespace quor_app::pause_menu {
struct Labels;
}

// The texts of the results table's cells: the position with its ordinal suffix and what the
// time column shows for a row: a finished time, a gap to the winner or why the car is out.
namespace quor_app::post_race {

// The position (at least 1) and the label of its suffix key: "ordinalsuffix_1l" after a last
// digit 1, "_2l" after 2, "_3l" after 3, "_4l" otherwise and for every number ending in 11, 12
// or 13.
std::string ordinal(std::uint32_t position, const pause_menu::Labels& labels);

// A gap rounded to whole milliseconds (never below 0): "+SS.hh" under a minute, "+MM:SS.hh"
// from one on, a single blank when there is none.
std::string gap_text(double seconds);

// What a row's time column holds.
struct TimeCell {
  enum class Kind : std::uint8_t { finished, gap, out, none };
  Kind kind = Kind::none;
  double seconds = 0.0;  // the finishing time or the gap
  bool marked = false;   // a finished time flagged " *"
  quor_tools::race::Out reason = quor_tools::race::Out::Stopped;
};
std::string time_text(const TimeCell& cell, const pause_menu::Labels& labels);

}  // namespace quor_app::post_race
