/*
 * Flattens environment XML, text or binary, into one list of elements with depths, and reads
 * lighting and weather values out of that list. elements() picks a parser by the first byte that
 * is not noise, and both parsers fill the same records. read_lighting() and read_weather_fx() then
 * test the name of the first entry and collect from the entries at depth 1, whatever the input
 * form was. The Lighting accessors parse the stored text anew on each call.
 */
#include "quor_formats/track/track_environment.hpp"

#include <cmath>

#include "quor_base/text/ascii.hpp"
#include "quor_base/text/parse.hpp"
#include "quor_base/result.hpp"
#include "quor_base/text/unicode.hpp"
#include "quor_base/text/utf8.hpp"
#include "quor_formats/container/binxml.hpp"
#include "quor_formats/container/xml.hpp"

namespace quor_formats::track_environment {
namespace {

constexpr std::string_view invalid_xml = "invalid environment XML";

// Byte-order mark bytes are skipped one by one, in any order, like white space.
constexpr bool leading_noise(std::uint8_t b) noexcept {
  return quor_base::unicode::is_ascii_space(static_cast<char>(b)) || b == 0xEF || b == 0xBB || b == 0xBF;
}

// Input made up of noise alone, such as an empty span or three spaces, never meets the return
// inside the loop and counts as not text.
bool is_text_xml(Bytes bytes) {
  for (const std::uint8_t b : bytes) {
    if (!leading_noise(b)) return b == '<';
  }
  return false;
}

Result<std::vector<Element>> text_elements(Bytes bytes) {
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  // Structure is not this walk's concern: stray end tags and open elements at the end pass,
  // and the depth never drops below 0.
  xml::Reader reader(text, {.allow_unmatched_end = true, .allow_open_at_end = true});
  std::vector<Element> out;
  std::size_t depth = 0;
  for (;;) {
    auto event = reader.next();
    if (!event) return fail(reader.position(), invalid_xml);
    if (event->kind == xml::Kind::eof) return out;
    if (event->kind == xml::Kind::end) {
      if (depth > 0) --depth;
      continue;
    }
    if (event->kind != xml::Kind::start && event->kind != xml::Kind::empty) continue;
    // The depth is stored before the increment at the end of the loop. For a start tag a, a
    // self-closing b, a start tag c and a self-closing d in a row, the depths are 0, 1, 1 and 2,
    // as b opens nothing.
    Element element{quor_base::utf8::lossy(event->name), {}, depth};
    auto attributes = event->attributes();
    while (auto attribute = attributes.next()) {
      if (!*attribute) return fail(reader.position(), invalid_xml);
      auto value = xml::normalise((*attribute)->value);
      if (!value) return fail(reader.position(), invalid_xml);
      element.attributes.emplace_back(quor_base::utf8::lossy((*attribute)->name), std::move(*value));
    }
    out.push_back(std::move(element));
    if (event->kind == xml::Kind::start) ++depth;
  }
}

Result<std::vector<Element>> binary_elements(Bytes bytes) {
  QUOR_TRY(const binxml::Document document, binxml::read(bytes));
  std::vector<Element> out;
  out.reserve(document.elements.size());
  for (const binxml::Element& element : document.elements) {
    // The reader has checked that every parent chain reaches the root within its depth limit.
    std::size_t depth = 0;
    // Counts the links up to the root: an element whose parent's parent is the root takes two
    // steps and gets 2.
    for (auto parent = element.parent; parent; parent = document.elements[*parent].parent) ++depth;
    Element copy{std::string(element.name), {}, depth};
    copy.attributes.reserve(element.attributes.size());
    for (const binxml::Attribute& attribute : element.attributes) {
      copy.attributes.emplace_back(std::string(attribute.name), std::string(attribute.value));
    }
    out.push_back(std::move(copy));
  }
  return out;
}

// The view points into the element's own string, so the element must outlive it. The earliest of
// several equal names is returned.
std::optional<std::string_view> first(const Element& element, std::string_view name) {
  for (const auto& [key, value] : element.attributes) {
    if (key == name) return std::string_view(value);
  }
  return std::nullopt;
}

// A weather switch: any 32-bit float but zero; not a number counts as not zero.
bool switch_on(const Element& element, std::string_view name) {
  const auto text = first(element, name);
  if (!text) return false;
  const auto value = quor_base::parse::f32(*text);
  return value && *value != 0.0f;
}

}  // namespace

Result<std::vector<Element>> elements(Bytes bytes) {
  if (bytes.size() > max_bytes) return fail(0, "environment XML exceeds bound");
  return is_text_xml(bytes) ? text_elements(bytes) : binary_elements(bytes);
}

std::optional<std::vector<float>> floats(std::string_view text) {
  std::vector<float> out;
  for (const std::string_view piece : quor_base::unicode::split_ascii(text)) {
    const auto value = quor_base::parse::f32(piece);
    // One bad piece drops the whole list, so a later number cannot slip into an earlier place: in
    // "1 x 3" the 3 is not taken for the second component.
    if (!value || !std::isfinite(*value)) return std::nullopt;
    out.push_back(*value);
  }
  return out;
}

std::optional<std::vector<float>> Lighting::values(std::string_view name) const {
  const auto found = params.find(name);
  if (found == params.end()) return std::nullopt;
  return floats(found->second);
}

std::optional<std::array<float, 3>> Lighting::rgb(std::string_view name) const {
  const auto numbers = values(name);
  // Extra numbers are ignored, but they still have to parse: "1 2 3 4" gives 1, 2, 3 and "1 2 3 x"
  // gives nothing.
  if (!numbers || numbers->size() < 3) return std::nullopt;
  return std::array<float, 3>{(*numbers)[0], (*numbers)[1], (*numbers)[2]};
}

std::optional<float> Lighting::scalar(std::string_view name) const {
  const auto numbers = values(name);
  if (!numbers || numbers->empty()) return std::nullopt;
  return numbers->front();
}

std::optional<std::pair<float, float>> Lighting::sun() const {
  const auto height = scalar("heightangle");
  const auto rotation = scalar("rotationangle");
  if (!height || !rotation) return std::nullopt;
  return std::pair{*height, *rotation};
}

bool Lighting::sky_rain() const {
  const auto scale = scalar("sky_rain_scale_u");
  return scale && *scale > 0.0f;
}

Result<Lighting> read_lighting(Bytes bytes) {
  QUOR_TRY(const auto list, elements(bytes));
  // The empty test must stand first, as front() on an empty vector is undefined. A text document
  // holding just a stray end tag yields such a list.
  if (list.empty() || list.front().name != "lighting") return fail(0, "lighting XML root is not <lighting>");
  Lighting out;
  for (std::size_t i = 1; i < list.size(); ++i) {
    const Element& element = list[i];
    if (element.depth != 1) continue;
    if (element.name == "param") {
      for (const auto& [key, value] : element.attributes) out.params.insert_or_assign(key, value);
    } else if (element.name == "WEATHER") {
      const auto rainfall = first(element, "rainfall");
      if (!rainfall) {
        // The last WEATHER decides alone: one without the attribute wipes what an earlier one had
        // set.
        out.rainfall.reset();
        continue;
      }
      const std::string_view word = quor_base::unicode::trim(*rainfall);
      // A comparison of text, not of numbers: "0" and "false" in any case mean no rain, while
      // "0.0", "no" and an empty value mean rain.
      out.rainfall = !(word == "0" || quor_base::ascii::iequals(word, "false"));
    }
  }
  if (out.params.empty()) return fail(0, "lighting XML has no params");
  return out;
}

Result<WeatherFx> read_weather_fx(Bytes bytes) {
  QUOR_TRY(const auto list, elements(bytes));
  if (list.empty() || list.front().name != "weather_fx_list") {
    return fail(0, "weather fx root is not <weather_fx_list>");
  }
  WeatherFx out;
  out.enable = switch_on(list.front(), "enable");
  for (std::size_t i = 1; i < list.size(); ++i) {
    const Element& element = list[i];
    if (element.depth != 1) continue;
    if (element.name == "windscreen") {
      // All three are assigned on each windscreen, so a later one that lacks drop_enable turns
      // that switch off again.
      out.windscreen_enable = switch_on(element, "enable");
      out.drop_enable = switch_on(element, "drop_enable");
      out.wiper_enable = switch_on(element, "wiper_enable");
    } else if (element.name == "rainfall") {
      out.rainfall_enable = switch_on(element, "enable");
    }
    Attributes attributes;
    for (const auto& [key, value] : element.attributes) attributes.insert_or_assign(key, value);
    // Replaces the whole attribute map of an earlier element with the same name; the two are not
    // merged.
    out.effects.insert_or_assign(element.name, std::move(attributes));
  }
  return out;
}

}  // namespace quor_formats::track_environment
