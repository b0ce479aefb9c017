/*
 * Turns a description of the drive into the on-screen driving text and the window title; no state
 * is kept between calls. `hud` gathers the message lines first, then either stops there when the
 * race HUD is in use or adds the speed line and the lap, trial and race blocks. `title` appends
 * its parts to one string in a fixed order and ends with a single status. Both draw on the same
 * small formatters for times, gears and lap numbers, so these read alike in both places.
 */
#include "quor_app/race/presentation/driving_text.hpp"

#include <cmath>

#include <fmt/format.h>

#include "quor_base/text/convert.hpp"
#include "quor_base/text/text.hpp"
#include "quor_formats/vehicle/vehicle.hpp"

namespace quor_app::driving_text {

namespace {

constexpr float km_per_hour = 3.6f;
constexpr float km_per_mile = 1.609344f;
constexpr std::uint32_t reverse_gear = 9;

// Adding one turns the zero-based counter into the number shown, 0 into 1, and saturating keeps
// the largest counter from wrapping round to lap 0.
std::string lap_number(std::uint32_t counter) {
  return std::to_string(quor_base::saturating_add<std::uint32_t>(counter, 1));
}

std::string lap_lines(const Lap& lap) {
  // Until the line is crossed the prompt stands in for the whole block, so even a known last or
  // best time is not shown.
  if (!lap.started) return lap.invalid ? "Cross the start line (invalid)" : "Cross the start line";
  const std::string current = "Lap " + lap_number(lap.counter) + "   " + time_text(lap.current) + "\nSector " +
                              std::to_string(lap.passed) + "/" + std::to_string(lap.required) +
                              (lap.invalid ? " - invalid lap" : "");
  // A missing time prints as dashes rather than dropping its line, so the block keeps its height
  // once a lap is running. The invalid mark appears only beside a time.
  const std::string last =
      lap.last ? "Last  " + time_text(*lap.last) + (lap.last_invalid ? " (invalid)" : "") : std::string("Last  --");
  const std::string best = lap.best ? "Best  " + time_text(*lap.best) : std::string("Best  --");
  return current + "\n" + last + "\n" + best;
}

std::string race_lines(const Race& race) {
  // Once the race is over, position, gaps and flags are ignored and only the classification is
  // printed. Its two closing line feeds come on top of the two that `hud` puts after the blocks.
  if (race.over) {
    std::string joined;
    for (const std::string& line : race.classification) {
      if (!joined.empty()) joined += '\n';
      joined += line;
    }
    return std::string("RACE RESULT") + (race.racing_on ? " - racing on, F: finish race" : "") + "\n" + joined + "\n\n";
  }
  const std::string place = std::to_string(race.position) + "/" + std::to_string(race.cars);
  // The starting line-up's word before the start, the running position after it.
  std::string text = (race.before_start ? "Grid " : "Position ") + place + "\n";
  // The place line has already ended with a line feed and each optional line starts with one, so a
  // blank line separates the place from the first gap or flag.
  if (race.ahead) text += fmt::format("\nAhead  +{:.1f} s", *race.ahead);
  if (race.behind) text += fmt::format("\nBehind +{:.1f} s", *race.behind);
  if (race.yellow) text += "\nYellow flag";
  if (race.chequered) text += "\nChequered flag";
  return text;
}

// A damage value other than terminal reads as a lost wheel. A wheel index past the known four
// still gives a full sentence, with "unknown" as the name.
std::string damage_line(Damage damage, std::size_t wheel) {
  const std::string_view name = wheel_name(wheel);
  if (damage == Damage::terminal) return fmt::format("Terminal {} wheel damage; controls disabled; R resets", name);
  return fmt::format("Lost the {} wheel; controls disabled; R resets", name);
}

// Each line followed by a line feed, then the last line without one.
std::string joined_lines(const std::vector<std::string>& lines, std::string_view last) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  text += last;
  return text;
}

}  // namespace

std::string time_text(double seconds) {
  // The test for not-a-number has to come first: std::max(NaN, 0.0) returns its first argument, so
  // the NaN would get through to the integer conversion.
  const double t = std::isnan(seconds) ? 0.0 : std::max(seconds, 0.0);
  // The whole time is rounded before it is split, so a carry runs through to the minutes: 59.9996
  // s becomes 60000 ms and prints as 1:00.000.
  const auto ms = quor_base::saturating_cast<std::uint64_t>(std::round(t * 1000.0));
  // Minutes are not folded into hours, so 3600 s prints as 60:00.000.
  return fmt::format("{}:{:02}.{:03}", ms / 60'000, (ms / 1000) % 60, ms % 1000);
}

std::string gear_text(std::uint32_t gear) {
  if (gear == 0) return "N";
  if (gear == reverse_gear) return "R";
  return std::to_string(gear);
}

// Named by the side of the car the wheel is on, in the one wheel order (the right wheel of each
// axle first).
std::string_view wheel_name(std::size_t wheel) {
  namespace order = quor_formats::vehicle;
  switch (wheel) {
    case order::front_right: return "front-right";
    case order::front_left: return "front-left";
    case order::rear_right: return "rear-right";
    case order::rear_left: return "rear-left";
    default: return "unknown";
  }
}

std::string_view event_word(Event event) {
  // Having no default lets a compiler warn about an event added without a word; the return below
  // catches values outside the enumeration.
  switch (event) {
    case Event::practice: return "practice";
    case Event::time_trial: return "time trial";
    case Event::race: return "race";
    case Event::drift: return "drift";
    case Event::drift_battle: return "drift battle";
  }
  return "practice";
}

std::string ready_status(std::uint32_t label) { return " | READY " + std::to_string(label); }

std::string running_status(std::uint32_t lap, std::uint32_t laps, double event_seconds) {
  return " | LAP " + std::to_string(lap) + "/" + std::to_string(laps) + " | EVENT " + time_text(event_seconds);
}

std::string finished_status(double event_seconds) { return " | FINISHED " + time_text(event_seconds); }

std::string hud(const Drive& d) {
  const std::string event = d.car + " / " + d.track + " " + std::string(event_word(d.event));
  std::vector<std::string> lines;
  if (d.stop_message) lines.push_back("Simulation paused: " + *d.stop_message);
  lines.insert(lines.end(), d.messages.begin(), d.messages.end());
  if (d.damage) lines.push_back(damage_line(d.damage->first, d.damage->second));
  const std::string messages =
      joined_lines(lines, "Space: handbrake | C: view | End: look back | RMB: look around | Esc/P: pause | R: restart");
  std::string sound;
  // The option and its value are tested apart: an empty option gives no hint, while a stored false
  // still gives the mute hint.
  if (d.engine_muted) sound = *d.engine_muted ? "\nSound muted - M enables" : "\nM: mute engine sound";
  // Nothing is placed after the gear yet.
  const std::string extra;
  // Returning here leaves out speed, gear and the blocks even when the lap, trial or race is
  // filled in.
  if (d.race_hud) return event + extra + "\n" + messages + sound;

  float speed = d.speed * km_per_hour;
  std::string_view unit = "km/h";
  if (d.miles) {
    // 90 km/h divided by 1.609344 is 55.9, which prints as 56 mph.
    speed /= km_per_mile;
    unit = "mph";
  }
  std::vector<std::string> blocks;
  if (d.lap) blocks.push_back(lap_lines(*d.lap));
  if (d.trial) blocks.push_back(*d.trial);
  if (d.race) blocks.push_back(race_lines(*d.race));
  std::string block_text;
  for (const std::string& block : blocks) {
    // The separator goes in only once there is text before it, so an absent block leaves no gap of
    // its own.
    if (!block_text.empty()) block_text += "\n\n";
    block_text += block;
  }
  return fmt::format("{}\n{:.0f} {}   Gear {}{}\n\n{}\n\n{}{}", event, speed, unit, gear_text(d.gear), extra,
                     block_text, messages, sound);
}

std::string title(const Drive& d, std::string_view help) {
  std::string text = fmt::format("Quor prototype {} | {:.1f} km/h | gear {}", d.car, d.speed * km_per_hour,
                                 gear_text(d.gear));
  if (d.handbrake) text += " | HB";
  if (d.body_count) text += " | BODY " + std::to_string(*d.body_count);
  if (d.body_events) text += " | EVENTS";
  if (d.deforms) text += " | DAMAGE";
  if (d.lap) {
    const Lap& lap = *d.lap;
    // Before the start the best time is held back too, not just the lap and sector.
    if (!lap.started) {
      text += " | Cross start line";
    } else {
      text += " | LAP " + lap_number(lap.counter) + " " + time_text(lap.current) + " | SECTOR " +
              std::to_string(lap.passed) + "/" + std::to_string(lap.required) + (lap.invalid ? " INVALID" : "");
      if (lap.best) text += " | BEST " + time_text(*lap.best);
    }
  }
  if (d.trial_status) text += *d.trial_status;
  text += " | tick " + std::to_string(d.tick) + " | ";
  // Exactly one status ends the title: a stop message wins over the pause, and the help text shows
  // only when neither applies.
  if (d.stop_message) {
    text += *d.stop_message;
  } else if (d.paused) {
    text += "Paused";
  } else {
    text += help;
  }
  return text;
}

}  // namespace quor_app::driving_text
