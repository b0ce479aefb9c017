#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "quor_tools/lighting/time_of_day.hpp"

namespace quor_app {
struct Driving;
namespace time_trial {
struct Trial;
}
namespace vehicle_lights {
struct State;
}
}  // namespace quor_app

namespace quor_engine {
class App;
}

namespace quor_app::le_mans_event {

// One car of the event as its results read it.
struct Entrant {
  std::string class_text;
  double progress = 1.0;        // the factor of an estimated car's progress in the Le Mans order
  std::uint32_t class_number = 0;  // for the class places
};

// The running 24-hour event, present only during it: its clock, once set, and the time of day it
// has reached (a fraction of a day, 0.625 being 15:00), which the sky and the night glow read.
// Its tick runs the clock from the timed run's start, switches the cars' lamps and writes the
// time-of-day records and, at the end, the results by class.
struct LeMansEvent {
  std::optional<double> time_scale;  // clock seconds per race second
  double time_of_day = start_of_day;
  std::optional<double> time_limit;  // race seconds
  std::optional<quor_tools::time_of_day::Timeline> timeline;
  std::vector<Entrant> entrants;
  std::uint64_t last_tick = 0;
  bool hour_known = false;
  std::uint32_t last_hour = 0;
  std::uint8_t last_lit = 2;  // 0 off, 1 on, 2 unknown
  bool results_printed = false;
  std::uint8_t headlight_mode = 1;  // 0 never, 1 from the timeline's flag, 2 always

  static constexpr double start_of_day = 0.625;
};

// Seconds of race time: (tick - the trial's start tick, at least 0) x 0.016 while the trial
// runs; none before it starts or without a trial.
std::optional<double> race_time(const time_trial::Trial* trial, std::uint64_t tick);

// The day fraction `t` race seconds in (clamped to 0 .. limit): from 15:00 on, `scale` clock
// seconds a race second, wrapped into the day.
double day_fraction(double t, double limit, double scale);

// The clock line: "Le Mans 15:00:00  remaining 24:00:00  lights on".
std::string clock_line(const LeMansEvent& event, std::optional<double> race_time, bool lit);

// The fixed-rate step after the drive's tick.
void tick(const Driving& driving, const time_trial::Trial* trial, LeMansEvent& event,
          vehicle_lights::State& lights);

// Marker of the clock's text node.
struct LeMansHud {};

// Inserts the event and adds its tick, the clock node's spawn and the clock's frame.
void install(quor_engine::App& app, LeMansEvent event);

}  // namespace quor_app::le_mans_event
