#pragma once

#include <optional>

namespace quor_app::le_mans_event {

// The running 24-hour event, present only during it: its clock, once set, and the time of day it
// has reached (a fraction of a day), which the sky and the night glow read.
struct LeMansEvent {
  std::optional<double> time_scale;
  double time_of_day = 0.0;
};

}  // namespace quor_app::le_mans_event
