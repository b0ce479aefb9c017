#include "quor_app/race/events/touge_event.hpp"

#include <cmath>

#include "quor_base/env.hpp"
#include "quor_base/text/parse.hpp"
#include "quor_app/race/tick/driving.hpp"
#include "quor_base/text/text.hpp"
#include "quor_tools/race/standings.hpp"

namespace quor_app::touge_event {

namespace {

namespace text = quor_base::text;
constexpr double step = static_cast<double>(fixed_step);

std::optional<double> smoke_contact_setting() {
  const auto value = quor_base::env::var("QUOR_SMOKE_CONTACT");
  if (!value) return std::nullopt;
  const auto parsed = quor_base::parse::f64(*value);
  if (!parsed) return std::nullopt;
  return *parsed;
}

std::string time_text(std::optional<double> seconds) {
  return seconds ? quor_tools::race::format_time(*seconds) : std::string("DNF");
}

}  // namespace

TougeEvent TougeEvent::make(const quor_tools::touge::Settings& settings, double route_length) {
  TougeEvent e;
  e.settings = settings;
  e.route_length = route_length;
  e.smoke_contact = smoke_contact_setting();
  return e;
}

void TougeEvent::contact(double d0, double d1, bool damaging) {
  const bool alongside = std::fabs(d0 - d1) < alongside_metres;
  const std::array<bool, 2> blamed{d0 < d1 || alongside, d1 < d0 || alongside};
  for (std::size_t car = 0; car < 2; ++car) {
    if (!blamed[car]) continue;
    Window& w = windows[car];
    if (!w.open()) {
      w = {static_cast<double>(settings.ignore_collision_time), true, damaging};
    } else if (w.pending && !w.damage && damaging) {
      w.damage = true;
    }
  }
}

void TougeEvent::open_player_window() {
  if (!windows[0].open()) windows[0] = {static_cast<double>(settings.ignore_collision_time), true, false};
}

void TougeEvent::run_windows(std::uint64_t ticks, const std::array<bool, 2>& racing) {
  const std::size_t r = run < 2 ? run : 1;
  for (std::size_t car = 0; car < 2; ++car) {
    Window& w = windows[car];
    for (std::uint64_t k = 0; k < ticks && w.open(); ++k) {
      if (w.remaining > 0.0) w.remaining -= step;
      // Closed once its time is used up: a window of no time at all still counts its contact.
      if (w.remaining > 0.0) continue;
      w.remaining = 0.0;
      if (w.pending && racing[car]) {
        auto& counters = car == 0 ? player_penalties : opponent_penalties;
        ++counters[r][w.damage ? 1 : 0];
      }
      w.pending = false;
      w.damage = false;
    }
  }
}

void TougeEvent::update_notice(const std::array<std::uint32_t, 2>& before) {
  const std::size_t r = run < 2 ? run : 1;
  const auto& now = player_penalties[r];
  const std::uint32_t serial = penalty ? penalty->serial + 1 : 1;
  if (now[1] > before[1]) {
    penalty = Penalty{serial, settings.major_penalty, true};
  } else if (now[0] > before[0]) {
    penalty = Penalty{serial, settings.minor_penalty, false};
  }
}

double TougeEvent::penalty_seconds(std::size_t car, std::size_t r) const {
  const auto& counters = (car == 0 ? player_penalties : opponent_penalties)[r];
  return static_cast<double>(counters[0]) * static_cast<double>(settings.minor_penalty) +
         static_cast<double>(counters[1]) * static_cast<double>(settings.major_penalty);
}

std::vector<quor_tools::touge::Standing> TougeEvent::standings() const {
  std::vector<quor_tools::touge::Standing> out;
  for (std::size_t car = 0; car < 2; ++car) {
    quor_tools::touge::Standing s;
    s.index = car;
    s.first_run = runs[0].times[car];
    s.second_run = runs[1].times[car];
    s.first_penalty = penalty_seconds(car, 0);
    s.second_penalty = penalty_seconds(car, 1);
    out.push_back(s);
  }
  return out;
}

std::string run_end_line(const TougeEvent& e) {
  const auto pair = [](const std::array<std::uint32_t, 2>& p) {
    return "[" + text::plain(p[0]) + ", " + text::plain(p[1]) + "]";
  };
  return "drive_touge version=1 event=run_end run=1 times=" + text::list(e.runs[0].times, [](const std::optional<double>& t) { return text::optional(t); }) +
         " penalties=[" + pair(e.player_penalties[0]) + ", " + pair(e.opponent_penalties[0]) + "]";
}

std::vector<std::string> result_lines(const TougeEvent& e) {
  std::vector<std::string> out;
  std::size_t place = 0;
  for (const auto& s : quor_tools::touge::classify(e.standings())) {
    ++place;
    std::optional<double> round1;
    std::optional<double> round2;
    if (s.first_run) round1 = *s.first_run + s.first_penalty;
    if (s.second_run) round2 = *s.second_run + s.second_penalty;
    std::optional<double> total;
    if (round1 && round2) total = *round1 + *round2;
    out.push_back("drive_touge version=1 event=result place=" + text::plain(place) + " car=" + text::plain(s.index) +
                  " round1=" + time_text(round1) + " round2=" + time_text(round2) + " penalties=[" +
                  text::debug(s.first_penalty) + ", " + text::debug(s.second_penalty) + "] total=" + time_text(total));
  }
  return out;
}

}  // namespace quor_app::touge_event
