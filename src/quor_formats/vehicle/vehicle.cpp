/*
 * Extracts a car's physical values from two sources: a tuning row, addressed by column number, and
 * the WHEELS element of a binxml document, addressed by attribute name. Numbers are parsed as
 * doubles and then narrowed to float. The readers share no state and can be called in any order;
 * each returns its first refusal instead of a partly filled result.
 */
#include "quor_formats/vehicle/vehicle.hpp"

#include <cmath>

#include "quor_base/text/convert.hpp"
#include "quor_base/text/parse.hpp"
#include "quor_base/result.hpp"
#include "quor_formats/container/binxml.hpp"

namespace quor_formats::vehicle {

// The column must lie below both count and the actual field count, so a caller can narrow the
// usable range but not widen it. Errors carry the column.
std::expected<float, Error> required_f32(std::span<const std::string_view> fields, std::size_t count,
                                         std::size_t column) {
  if (column >= count || column >= fields.size()) {
    return fail(column, "tuning column out of bounds");
  }
  QUOR_TRY(const auto value, tuning::field_number(fields[column], column));
  if (!value) return fail(column, "required vehicle numeric field is empty");
  const float narrowed = quor_base::round_to_f32(*value);
  // field_number has already refused nonfinite doubles, so this catches finite ones too large for
  // a float, such as 1e39.
  if (!std::isfinite(narrowed)) return fail(column, "vehicle value exceeds finite f32 range");
  return narrowed;
}

std::expected<StandardBody, Error> read_standard_body(const tuning::Row& row) {
  const std::span<const std::string_view> fields = row.fields;
  const std::size_t count = fields.size();
  // A row of 360 fields that ends in a comma splits into 361 with an empty last one, and is
  // accepted as the same row.
  if (!(count == 360 || (count == 361 && fields[360].empty()))) {
    return fail("vehicle prelude requires 360 consumed fields");
  }
  if (fields[2] != "Standard") return fail(2, "unsupported vehicle wheel arrangement");

  StandardBody body;
  QUOR_TRY(const auto mass, required_f32(fields, count, 3));
  // The double value decides the lower bound, so a mass that rounds to a float subnormal is
  // still refused by the reciprocal test below.
  const double mass_double = *quor_base::must(tuning::field_number(fields[3], 3));
  const float inverse = 1.0f / mass;
  // 2^-150 is half the smallest float subnormal, so a positive mass up to it rounds to zero. A
  // larger but still tiny mass such as 1e-40 passes that bound and fails on its reciprocal, which
  // overflows to infinity.
  if (!(mass_double > 0x1p-150) || inverse == 0.0f || std::isinf(inverse) || inverse < 0.0f) {
    return fail(3, "vehicle mass or its f32 reciprocal is invalid");
  }
  body.mass = mass;
  body.inverse_mass = inverse;

  for (std::size_t i = 0; i < 3; ++i) {
    QUOR_TRY(const auto value, required_f32(fields, count, 4 + i));
    body.extra[i] = value;
  }
  // The position in these lists decides the index in the axle arrays, so both must keep the same
  // order. Each column here is one above its partner in the second list: 146 and 145, 84 and 83.
  static constexpr std::array<std::size_t, 8> first{146, 84, 86, 88, 90, 96, 94, 80};
  static constexpr std::array<std::size_t, 8> second{145, 83, 85, 87, 89, 95, 93, 79};
  for (std::size_t i = 0; i < first.size(); ++i) {
    QUOR_TRY(const auto value, required_f32(fields, count, first[i]));
    body.first_axle[i] = value;
  }
  for (std::size_t i = 0; i < second.size(); ++i) {
    QUOR_TRY(const auto value, required_f32(fields, count, second[i]));
    body.second_axle[i] = value;
  }
  return body;
}

std::expected<WheelGeometry, Error> read_wheel_geometry(const binxml::Document& document) {
  const binxml::Element* wheels = nullptr;
  // Goes on after a match, since a second WHEELS element has to be refused.
  for (const auto& element : document.elements) {
    if (element.name != "WHEELS") continue;
    if (wheels != nullptr) return fail("car WHEELS element is ambiguous");
    wheels = &element;
  }
  if (wheels == nullptr) return fail("car WHEELS element is absent");

  // The order is fixed by the code below: indices 0 to 3 become the rear values and 4 to 7 the
  // front ones, with the radii at 3 and 7.
  static constexpr std::string_view names[] = {"m_rear_x",  "m_rear_y",  "m_rear_z",  "m_rear_r",
                                               "m_front_x", "m_front_y", "m_front_z", "m_front_r"};
  std::array<float, 8> values{};
  for (std::size_t i = 0; i < 8; ++i) {
    const binxml::Attribute* found = nullptr;
    for (const auto& attribute : wheels->attributes) {
      if (attribute.name != names[i]) continue;
      if (found != nullptr) return fail("duplicate wheel geometry attribute");
      found = &attribute;
    }
    if (found == nullptr) return fail("required wheel geometry attribute is absent");
    const auto value = quor_base::parse::f64(found->value);
    if (!value) return fail("wheel geometry attribute is not numeric");
    values[i] = quor_base::round_to_f32(*value);
    if (!std::isfinite(values[i])) return fail("nonfinite wheel geometry attribute");
  }
  // Tests the narrowed values, so a positive radius too small for a float, such as 1e-50, has
  // become zero and is refused.
  if (!(values[3] > 0.0f) || !(values[7] > 0.0f)) {
    return fail("wheel geometry radius must be positive");
  }
  return WheelGeometry{{values[0], values[1], values[2], values[3]}, {values[4], values[5], values[6], values[7]}};
}

std::expected<std::array<float, 4>, Error> read_outer_wheel_widths(const binxml::Document& document) {
  const binxml::Element* wheels = nullptr;
  for (const auto& element : document.elements) {
    if (element.name == "WHEELS") {
      wheels = &element;
      break;
    }
  }
  if (wheels == nullptr) return fail("missing wheels");
  struct Corner {
    std::string_view attribute;
    std::size_t wheel;
  };
  // Pairs an attribute with its wheel index, so the result follows the wheel constants and not the
  // order of this table.
  static constexpr Corner corners[] = {{"m_rear_l_width", rear_left},
                                       {"m_rear_r_width", rear_right},
                                       {"m_front_l_width", front_left},
                                       {"m_front_r_width", front_right}};
  std::array<float, 4> widths{};
  for (const Corner& corner : corners) {
    const auto text = wheels->attribute(corner.attribute);
    if (!text) return fail("missing width");
    const auto value = quor_base::parse::f64(*text);
    // Keeps the parser's message but sets the position to 0.
    if (!value) return std::unexpected(Error{0, value.error().message()});
    widths[corner.wheel] = quor_base::round_to_f32(*value);
  }
  return widths;
}

}  // namespace quor_formats::vehicle
