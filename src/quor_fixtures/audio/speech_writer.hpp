#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "quor_fixtures/container/binxml_writer.hpp"

// Writes the race speech's files: the phrase bank "audioEventSpeech.bin" and the rule document
// "eventSpeech.bin" (binary XML trees under the root "Speeches"), and the raw sample lines, mono
// signed 16-bit little-endian samples at 32000 Hz. Attributes are written as given, so tests can
// leave any out or spell it wrongly.
namespace quor_fixtures::speech {

using Attributes = std::vector<std::pair<std::string, std::string>>;

// The phrase bank.
struct Speech {
  std::string name;
  std::vector<std::string> variations;   // "Variation" children with a "filename"
  std::optional<std::string> long_take;  // written as "long"
  bool is_pa = false;                    // written as "isPA" "1" when set
};
struct Category {
  std::string path;
  std::vector<Speech> speeches;
};
binxml::Element bank(const std::vector<Category>& categories);

// The rule document's elements, each with its attributes as given.
binxml::Element condition(const Attributes& attributes);
binxml::Element conditions(std::vector<binxml::Element> list);  // the "Conditions" wrapper
binxml::Element message(const Attributes& attributes, std::vector<binxml::Element> conditions = {});
// `children`: an optional "Conditions" wrapper and the messages (of a group) or groups (of an
// event), in document order.
binxml::Element group(const Attributes& attributes, std::vector<binxml::Element> children);
binxml::Element event(const Attributes& attributes, std::vector<binxml::Element> children);
// "Speeches" holding "EventSpeech" with the document settings and the events.
binxml::Element rules(const Attributes& settings, std::vector<binxml::Element> events);

// A raw line's bytes.
std::vector<std::uint8_t> raw_line(std::span<const std::int16_t> samples);
// `count` samples of a sine of `hertz` at 32000 Hz and the given peak.
std::vector<std::int16_t> tone(std::size_t count, float hertz, std::int16_t peak);

}  // namespace quor_fixtures::speech
