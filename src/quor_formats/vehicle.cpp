/*
 * Reads the mass, three further values and two sets of eight axle values of a vehicle from fixed
 * columns of a tuning row. The row's length and wheel arrangement are checked first, then each
 * number goes through required_f32. The first failure ends the read, with the column at fault in
 * the error.
 */
#include "quor_formats/vehicle.hpp"

#include <cmath>

namespace quor_formats::vehicle {

// field_number has three outcomes: an error for bad text, an empty optional for an empty field,
// and a double. The last is tested again after narrowing, because a finite double such as 1e39 has
// no finite float.
std::expected<float, Error> required_f32(std::span<const std::string_view> fields, std::size_t count,
                                         std::size_t column) {
  if (column >= count || column >= fields.size()) {
    return std::unexpected(Error{column, "tuning column out of bounds"});
  }
  const auto value = tuning::field_number(fields[column], column);
  if (!value) return std::unexpected(value.error());
  if (!*value) return std::unexpected(Error{column, "required vehicle numeric field is empty"});
  const float narrowed = static_cast<float>(**value);
  if (!std::isfinite(narrowed)) return std::unexpected(Error{column, "vehicle value exceeds finite f32 range"});
  return narrowed;
}

std::expected<StandardBody, Error> read_standard_body(const tuning::Row& row) {
  const std::span<const std::string_view> fields = row.fields;
  const std::size_t count = fields.size();
  // A 361st field is tolerated when empty. Either way the columns used below, up to 146, exist.
  if (!(count == 360 || (count == 361 && fields[360].empty()))) {
    return std::unexpected(Error{0, "vehicle prelude requires 360 consumed fields"});
  }
  if (fields[2] != "Standard") return std::unexpected(Error{2, "unsupported vehicle wheel arrangement"});

  StandardBody body;
  const auto mass = required_f32(fields, count, 3);
  if (!mass) return std::unexpected(mass.error());
  // The double value decides the lower bound, so a mass that rounds to a float subnormal is
  // still refused by the reciprocal test below.
  const double mass_double = *tuning::field_number(fields[3], 3).value();
  const float inverse = 1.0f / *mass;
  // 0x1p-150 is half the smallest float subnormal, so a mass at or below it would narrow to zero;
  // negative masses fail here too. A mass of 1e-40 passes that test, but its reciprocal 1e40
  // overflows to infinity and is refused.
  if (!(mass_double > 0x1p-150) || inverse == 0.0f || std::isinf(inverse) || inverse < 0.0f) {
    return std::unexpected(Error{3, "vehicle mass or its f32 reciprocal is invalid"});
  }
  body.mass = *mass;
  body.inverse_mass = inverse;

  for (std::size_t i = 0; i < 3; ++i) {
    const auto value = required_f32(fields, count, 4 + i);
    if (!value) return std::unexpected(value.error());
    body.extra[i] = *value;
  }
  // The order is that of the output slots, not of the columns. Each entry of second is the column
  // just before its partner in first, such as 145 and 146, so the lists must be changed together.
  static constexpr std::array<std::size_t, 8> first{146, 84, 86, 88, 90, 96, 94, 80};
  static constexpr std::array<std::size_t, 8> second{145, 83, 85, 87, 89, 95, 93, 79};
  for (std::size_t i = 0; i < first.size(); ++i) {
    const auto value = required_f32(fields, count, first[i]);
    if (!value) return std::unexpected(value.error());
    body.first_axle[i] = *value;
  }
  for (std::size_t i = 0; i < second.size(); ++i) {
    const auto value = required_f32(fields, count, second[i]);
    if (!value) return std::unexpected(value.error());
    body.second_axle[i] = *value;
  }
  return body;
}

std::expected<WheelGeometry, Error> read_wheel_geometry(const binxml::Document&) {
  return std::unexpected(Error{0, "car wheel geometry reader not built: binary XML documents are not available yet"});
}

}  // namespace quor_formats::vehicle
