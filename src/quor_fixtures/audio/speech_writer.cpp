/*
 * Builds element trees for both speech documents and turns samples into bytes. The builders share
 * one helper that leaves an element's text unset, so content sits in attributes and children
 * alone. Callers nest the rule document from the inside out, passing finished children to the next
 * outer builder, while bank walks its whole nested input in one call.
 */
#include "quor_fixtures/audio/speech_writer.hpp"

#include <cmath>
#include <numbers>

namespace quor_fixtures::speech {
namespace {

binxml::Element element(std::string name, const Attributes& attributes, std::vector<binxml::Element> children = {}) {
  return binxml::Element{std::move(name), attributes, std::nullopt, std::move(children)};
}

}  // namespace

binxml::Element bank(const std::vector<Category>& categories) {
  binxml::Element root = element("Speeches", {});
  for (const Category& category : categories) {
    binxml::Element c = element("Category", {{"path", category.path}});
    for (const Speech& speech : category.speeches) {
      // An unset long_take or a false is_pa leaves its attribute out altogether, while a set but
      // empty long_take still gives a "long" attribute.
      Attributes attributes{{"name", speech.name}};
      if (speech.long_take) attributes.emplace_back("long", *speech.long_take);
      if (speech.is_pa) attributes.emplace_back("isPA", "1");
      binxml::Element s = element("Speech", attributes);
      for (const std::string& file : speech.variations)
        s.children.push_back(element("Variation", {{"filename", file}}));
      c.children.push_back(std::move(s));
    }
    root.children.push_back(std::move(c));
  }
  return root;
}

binxml::Element condition(const Attributes& attributes) { return element("Condition", attributes); }

binxml::Element conditions(std::vector<binxml::Element> list) { return element("Conditions", {}, std::move(list)); }

binxml::Element message(const Attributes& attributes, std::vector<binxml::Element> conditions) {
  return element("Message", attributes, std::move(conditions));
}

binxml::Element group(const Attributes& attributes, std::vector<binxml::Element> children) {
  return element("Group", attributes, std::move(children));
}

binxml::Element event(const Attributes& attributes, std::vector<binxml::Element> children) {
  return element("Event", attributes, std::move(children));
}

binxml::Element rules(const Attributes& settings, std::vector<binxml::Element> events) {
  return element("Speeches", {}, {element("EventSpeech", settings, std::move(events))});
}

std::vector<std::uint8_t> raw_line(std::span<const std::int16_t> samples) {
  std::vector<std::uint8_t> out;
  out.reserve(2 * samples.size());
  for (const std::int16_t sample : samples) {
    // Negative samples are split by their two's complement pattern: -2 becomes 0xFFFE and is
    // written as FE FF.
    const auto bits = static_cast<std::uint16_t>(sample);
    out.push_back(static_cast<std::uint8_t>(bits & 0xFF));
    out.push_back(static_cast<std::uint8_t>(bits >> 8));
  }
  return out;
}

std::vector<std::int16_t> tone(std::size_t count, float hertz, std::int16_t peak) {
  std::vector<std::int16_t> out(count);
  for (std::size_t i = 0; i < count; ++i) {
    // Worked out afresh from i in double rather than summed, so rounding error doesn't build up
    // over a long tone. At 1000 Hz a cycle takes 32 samples, and sample 8 has phase pi/2 and so
    // the value `peak`.
    const double phase = 2.0 * std::numbers::pi * static_cast<double>(hertz) * static_cast<double>(i) / 32000.0;
    out[i] = static_cast<std::int16_t>(std::lround(static_cast<double>(peak) * std::sin(phase)));
  }
  return out;
}

}  // namespace quor_fixtures::speech
