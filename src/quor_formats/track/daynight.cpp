/*
 * Turns a parsed binary XML document into one list of keys per parameter name. The root's children
 * are indices into the document's flat element table, and they are walked in order with the
 * previous minute carried along. Each timepoint is checked whole before its values reach the
 * channels, and the first failure ends the read with an error instead of a partial timeline.
 */
#include "quor_formats/track/daynight.hpp"

#include <cmath>
#include <optional>
#include <string_view>

#include "quor_base/text/parse.hpp"

namespace quor_formats::daynight {
namespace {

// "HHMM": four ASCII digits, hours at most 23 and minutes at most 59.
std::optional<std::uint16_t> clock(std::string_view text) {
  // The length goes first, so the fixed indexes below stay in range.
  if (text.size() != 4) return std::nullopt;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  // "0630" gives 6 and 30, so minute 390; the largest result, "2359", is 1439.
  const int hours = (text[0] - '0') * 10 + (text[1] - '0');
  const int minutes = (text[2] - '0') * 10 + (text[3] - '0');
  if (hours > 23 || minutes > 59) return std::nullopt;
  return static_cast<std::uint16_t>(hours * 60 + minutes);
}

}  // namespace

Result<Timepoints> read(const binxml::Document& document) {
  if (document.elements.empty() || document.elements.front().name != "daynight") {
    return fail(0, "expected daynight root");
  }
  const binxml::Children children = document.elements.front().children;
  if (children.empty()) return fail(0, "daynight timepoint count out of range");
  Timepoints out;
  // Empty until the first timepoint has passed, so that one may start at any minute, 0 included.
  std::optional<std::uint16_t> previous;
  for (const std::size_t index : children) {
    if (index >= document.elements.size()) return fail(index, "daynight child out of range");
    const binxml::Element& child = document.elements[index];
    if (child.name != "timepoint" || !child.children.empty()) return fail(index, "expected flat timepoint elements");
    if (child.attributes.empty()) return fail(index, "timepoint without clock1");
    std::optional<std::uint16_t> minute;
    // Values wait here because clock1 may come after them among the attributes, and a key needs
    // its minute.
    std::vector<std::pair<std::string_view, float>> values;
    for (const binxml::Attribute& attribute : child.attributes) {
      if (attribute.name == "clock1") {
        minute = clock(attribute.value);
        if (!minute) return fail(index, "invalid timepoint clock");
        continue;
      }
      const auto value = quor_base::parse::f32(attribute.value);
      if (!value || !std::isfinite(*value)) return fail(index, "invalid timepoint value");
      values.emplace_back(attribute.name, *value);
    }
    if (!minute) return fail(index, "timepoint without clock1");
    // Equal minutes are refused as well, so a minute belongs to one timepoint at most.
    if (previous && *minute <= *previous) return fail(index, "timepoints out of order");
    if (values.empty()) return fail(index, "timepoint without parameters");
    previous = minute;
    for (const auto& [name, value] : values) {
      // The map's transparent comparison looks the name up as a view; a string is built just for a
      // new channel. A channel gets no key from a timepoint that does not name it, so channels can
      // differ in length.
      auto channel = out.channels.find(name);
      if (channel == out.channels.end()) channel = out.channels.emplace(std::string(name), std::vector<Key>{}).first;
      channel->second.emplace_back(*minute, value);
    }
  }
  if (children.size() > max_timepoints) return fail(0, "daynight timepoint count out of range");
  out.count = children.size();
  return out;
}

}  // namespace quor_formats::daynight
