/*
 * Decodes a fixed-size parameter record by checking its length and magic, then loading six floats
 * in order into the result. A value out of range ends the read at once, so a caller gets either a
 * full set or an error.
 */
#include "quor_tools/vehicle/body_impact_parameters.hpp"

#include <algorithm>
#include <array>
#include <string_view>

#include "quor_base/result.hpp"
#include "quor_formats/core/bytes.hpp"

namespace quor_tools::body_impact_parameters {

std::expected<quor_world::body_impact::Parameters, std::string> read(std::span<const std::uint8_t> bytes) {
  constexpr std::string_view magic = "BP01";
  // The length is tested first, so the magic comparison cannot run past a short input.
  if (bytes.size() != record_bytes || !std::equal(magic.begin(), magic.end(), bytes.begin())) {
    return std::unexpected(std::string("invalid body impact parameter framing"));
  }
  quor_world::body_impact::Parameters p;
  const std::array<float*, 6> order{&p.damage_multiplier, &p.strong_impact, &p.slow_speed,
                                    &p.cap_slope,         &p.cap_span,      &p.cap_floor};
  for (std::size_t i = 0; i < order.size(); ++i) {
    // The offsets run from 4 to 4 + 4 * 5 = 24, the last four of the 28 bytes, so the load stays
    // inside the checked length.
    const float v = quor_base::must(quor_formats::load_f32_le(bytes, 4 + 4 * i));
    // A NaN fails both comparisons; -0 is within.
    if (!(v >= 0.0f && v <= 1000.0f)) return std::unexpected(std::string("invalid body impact parameter range"));
    *order[i] = v;
  }
  return p;
}

}  // namespace quor_tools::body_impact_parameters
