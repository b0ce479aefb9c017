/*
 * Turns reset events and final car states into single text lines of key=value fields. The builders
 * return the text with its closing line feed and touch nothing else, so it can be compared
 * directly; the two logging functions pass that text to the trace unchanged. In an endpoint line
 * an absent value prints as None and a present one as Some(...), so its fields keep their order
 * and number.
 */
#include "quor_app/race/tick/reset_records.hpp"

#include <bit>

#include "quor_base/text/text.hpp"
#include "quor_base/trace.hpp"

namespace quor_app::reset_records {

namespace {

namespace pr = quor_tools::source_vehicle::player_reset;
namespace text = quor_base::text;

// Ends in "event=" with no space after it, so the text that follows must open with the event's
// name.
std::string head(std::uint64_t segment, std::uint64_t tick) {
  return "drive_reset version=2 segment=" + std::to_string(segment) + " tick=" + std::to_string(tick) + " event=";
}

// Prints the bit pattern as a decimal integer, so nothing is lost to rounding and -0.0 differs
// from 0.0: 1.0f gives 1065353216 and -0.0f gives 2147483648.
template <std::size_t N>
std::string bits(const std::array<float, N>& values) {
  return text::list(values, [](float v) { return std::to_string(std::bit_cast<std::uint32_t>(v)); });
}


}  // namespace

std::string reset_line(std::uint64_t segment, std::uint64_t tick, const pr::Event& event) {
  // std::visit needs an overload for each alternative of the event, so a new kind of event wants
  // its own here.
  struct Form {
    std::string operator()(const pr::Start& s) const {
      return std::string("start trigger=") + (s.automatic ? "auto" : "menu") + " target=" + text::plain(s.target);
    }
    std::string operator()(const pr::Place& p) const {
      return "place point=" + text::list(p.point) + " heading=" + text::list(p.heading) +
             " distance=" + text::plain(p.distance) + " retries=" + std::to_string(p.retries);
    }
    std::string operator()(const pr::End&) const { return "end"; }
    std::string operator()(const pr::Disqualified&) const { return "disqualified"; }
  };
  return head(segment, tick) + std::visit(Form{}, event) + "\n";
}

void log_reset(std::uint64_t segment, std::uint64_t tick, const pr::Event& event) {
  quor_base::trace::line(reset_line(segment, tick, event));
}

std::string derby_endpoint_line(std::uint64_t segment, std::uint64_t car, const Endpoint& e,
                                const std::optional<Retirement>& retirement) {
  const bool terminal = e.handling_status == 3 || e.handling_status == 4;
  // Only the low byte of the word is printed: 0x0102 gives Some(2).
  const std::string wheel = terminal ? "Some(" + std::to_string(e.terminal_wheel_word & 0xFFu) + ")" : "None";
  std::string deformation = "None";
  if (e.deformation) {
    deformation = "Some((" + std::to_string(e.deformation->bulk_calls) + ", " + std::to_string(e.deformation->records) +
                  ", " + std::to_string(e.deformation->seed) + ", " + text::plain(e.deformation->flag) + "))";
  }
  std::string retired = "None";
  // Quoting escapes quotes, backslashes and line feeds, so the text cannot split the record.
  if (retirement) retired = "Some((" + std::to_string(retirement->first) + ", " + text::quoted(retirement->second) + "))";
  return "derby_endpoint version=1 segment=" + std::to_string(segment) + " car=" + std::to_string(car) +
         " tick=" + std::to_string(e.tick) + " pose_bits=" + bits(e.pose) + " velocity_bits=" + bits(e.velocity) +
         " angular_bits=" + bits(e.angular_velocity) + " damage_words=" + text::list(e.damage_words) +
         " handling_status_word=" + std::to_string(e.handling_status) + " terminal_wheel=" + wheel +
         " disqualified=" + text::plain(e.handling_status == 6) + " damage_rng=" +
         (e.damage_rng ? "Some(" + std::to_string(*e.damage_rng) + ")" : std::string("None")) +
         " deformation=" + deformation + " retirement=" + retired + " complete_rng_proof=false\n";
}

void report_derby_car_endpoint(std::uint64_t segment, std::uint64_t car, const Endpoint& endpoint,
                               const std::optional<Retirement>& retirement) {
  quor_base::trace::line(derby_endpoint_line(segment, car, endpoint, retirement));
}

}  // namespace quor_app::reset_records
