/*
 * Reads the lights directly under the root into a list, in document order. Each light's vectors
 * and scalars are parsed with finite checks, its direction is brought to unit length, and two of
 * its scalars are rounded to fixed-point steps. The limits on named and unnamed lights are applied
 * once the whole list is built, so a malformed light is reported before an excess.
 */
#include "quor_formats/track/street_lights.hpp"

#include <algorithm>
#include <cmath>

#include "quor_base/text/convert.hpp"
#include "quor_base/text/parse.hpp"
#include "quor_base/result.hpp"
#include "quor_base/text/unicode.hpp"

namespace quor_formats::street_lights {
namespace {

// A scalar attribute, trimmed; its default when absent.
Result<float> scalar(const binxml::Element& light, std::string_view name, float absent) {
  const auto text = light.attribute(name);
  // The default stands in only for a missing attribute; one that is present but empty goes on to
  // the parser.
  if (!text) return absent;
  const auto value = quor_base::parse::f32(quor_base::unicode::trim(*text));
  if (!value || !std::isfinite(*value)) return fail(0, "invalid street-light scalar");
  return *value;
}

// Unit length when the vector has any length. Finite components can still square past the
// float range (or below it), so such a vector is first brought near unit size by its largest
// component; an ordinary vector is divided by its length directly.
std::array<float, 3> unit(std::array<float, 3> v) {
  const float largest = std::max({std::abs(v[0]), std::abs(v[1]), std::abs(v[2])});
  // A zero vector has no direction, and dividing by its length would give NaN.
  if (largest == 0.0f) return v;
  float squared = v[0] * v[0] + v[1] * v[1] + v[2] * v[2];
  // For (3e30, 0, -4e30) the squares overflow to infinity. Dividing by 4e30 gives (0.75, 0, -1),
  // whose length is 1.25, and so (0.6, 0, -0.8). The negated test catches squares that fall to
  // zero.
  if (!(squared > 0.0f) || !std::isfinite(squared)) {
    for (float& c : v) c /= largest;
    squared = v[0] * v[0] + v[1] * v[1] + v[2] * v[2];
  }
  const float length = std::sqrt(squared);
  for (float& c : v) c /= length;
  return v;
}

}  // namespace

float quantise(float value) noexcept {
  // Saturating keeps a huge value from being an undefined conversion. For 40 the product is 40960,
  // or 0xA000, which reads as -24576 in 16 signed bits and gives -24.
  const std::int32_t fixed = quor_base::saturating_cast<std::int32_t>(value * 1024.0f);
  const auto low = static_cast<std::int16_t>(static_cast<std::uint16_t>(static_cast<std::uint32_t>(fixed) & 0xFFFFu));
  return static_cast<float>(low) / 1024.0f;
}

Result<std::array<float, 3>> triple(std::optional<std::string_view> text) {
  const auto pieces = quor_base::unicode::split_ascii(text.value_or(std::string_view{}));
  if (pieces.size() < 3) return fail(0, "invalid street-light vector");
  std::array<float, 3> out{};
  for (std::size_t i = 0; i < 3; ++i) {
    const auto value = quor_base::parse::f32(pieces[i]);
    if (!value || !std::isfinite(*value)) return fail(0, "invalid street-light vector");
    out[i] = *value;
  }
  return out;
}

Result<std::vector<Light>> read(const binxml::Document& document) {
  if (document.elements.empty() || document.elements.front().name != "streetlights") {
    return fail(0, "expected streetlights root");
  }
  std::vector<Light> out;
  std::size_t unnamed = 0;
  for (const std::size_t index : document.elements.front().children) {
    // The one error here that carries an offset other than 0.
    if (index >= document.elements.size()) return fail(index, "street-light child out of range");
    const binxml::Element& element = document.elements[index];
    if (element.name != "light") continue;
    Light light;
    QUOR_TRY(light.direction, triple(element.attribute("direction")));
    light.direction = unit(light.direction);
    light.name = std::string(element.attribute("name").value_or(std::string_view{}));
    QUOR_TRY(light.position, triple(element.attribute("position")));
    QUOR_TRY(light.range, scalar(element, "range", 8.0f));
    QUOR_TRY(const float brightness, scalar(element, "brightness", 1.0f));
    light.brightness = quantise(brightness);
    QUOR_TRY(const float multiple, scalar(element, "maprangemultiple", 2.0f));
    light.map_range_multiple = quantise(multiple);
    // A name that is present but empty counts as unnamed too.
    if (light.name.empty()) ++unnamed;
    out.push_back(std::move(light));
  }
  // Every unnamed light is also in the list, so the subtraction cannot go below zero.
  if (unnamed > max_unnamed || out.size() - unnamed > max_named) {
    return fail(0, "more street lights than the original's tables hold");
  }
  return out;
}

}  // namespace quor_formats::street_lights
