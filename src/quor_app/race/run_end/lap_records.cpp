/*
 * Turns lap timing into trace lines of key=value pairs. One `fields` overload per event kind
 * writes the part that differs and leaves `{}` where the lap number belongs; lap_event_line picks
 * the overload by std::visit, fills in the lap and puts the common prefix in front.
 */
#include "quor_app/race/run_end/lap_records.hpp"

#include <variant>

#include "quor_base/text/text.hpp"

namespace quor_app {
namespace {

namespace timing = quor_world::lap_timing;

std::string nine(double seconds) { return quor_base::text::fixed(seconds, 9); }

std::string fields(const timing::Start& e) { return "type=start lap={} when=" + nine(e.time); }
std::string fields(const timing::Checkpoint& e) {
  return "type=checkpoint lap={} gate=" + std::to_string(e.gate) + " when=" + nine(e.time);
}
std::string fields(const timing::Sector& e) {
  return "type=sector lap={} sector=" + std::to_string(e.split) + " seconds=" + nine(e.seconds);
}
std::string fields(const timing::PositionJump&) { return "type=position-jump lap={}"; }
std::string fields(const timing::Completed& e) {
  std::string sectors;
  for (const auto& s : e.sectors) {
    if (!sectors.empty()) sectors += ',';
    // An absent sector keeps its place in the list, so 30.5 followed by two absent ones gives
    // "30.500000000,none,none".
    sectors += s ? nine(*s) : "none";
  }
  return "type=finish lap={} seconds=" + nine(e.seconds) + " valid=" + (e.valid ? "true" : "false") +
         " missed_gate=" + (e.missed_gate ? std::to_string(*e.missed_gate) : "none") + " sectors=" + sectors;
}

}  // namespace

std::string lap_timing_line(const timing::Course& course) {
  return "drive_lap_timing enabled=true gates=" + std::to_string(course.gates.size()) +
         " required_gates=" + std::to_string(course.required.size()) +
         " finish=0 clock=successful-simulation-ticks policy=independent-ordered-route-splits";
}

std::string lap_event_line(std::uint64_t segment, std::uint64_t tick, std::uint32_t lap, const timing::Event& event) {
  std::string body = std::visit([](const auto& e) { return fields(e); }, event);
  // Each overload must contain `{}`: without it find gives npos and replace throws
  // std::out_of_range. Only the first `{}` is filled.
  body.replace(body.find("{}"), 2, std::to_string(lap));
  return "drive_lap_event version=1 segment=" + std::to_string(segment) + " tick=" + std::to_string(tick) + " " + body;
}

}  // namespace quor_app
