#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "quor_world/vehicle/image/standard_image.hpp"

// The Standard image fields that only the deformation publication reads or writes, beside the
// ones the vehicle modules name (quor_world/vehicle/image/image_fields.hpp). Byte offsets.
namespace quor_world::deformation_publication::field {

using standard_image::Field;
using standard_image::Range;

inline constexpr std::size_t attachment_count = 12;
inline constexpr std::uint32_t attachment_stride = 32;
// Attachment point t: a flag word (0 unused, 2 torn away) and its position 16 bytes on.
constexpr Field<std::uint32_t> attachment_flag(std::size_t t) {
  return {static_cast<std::uint32_t>(52240 + attachment_stride * t)};
}
constexpr Field<Vec4> attachment_position(std::size_t t) {
  return {static_cast<std::uint32_t>(52256 + attachment_stride * t)};
}
inline constexpr Field<float> wheel_damage_threshold{52624};
inline constexpr Field<float> wheel_damage_range{52628};
// Two more wheel damage settings the installation sets with the two above.
inline constexpr Range<float, 2> wheel_damage_spare{52632};
inline constexpr Range<Vec4, 4> wheel_anchors{52640};
// One health byte per wheel, 255 intact; the construction writes the four as one word of -1.
inline constexpr Range<std::uint8_t, 4> wheel_health{52704};
inline constexpr Field<float> impact_level{52724};
inline constexpr Field<float> impact_second_level{52732};
inline constexpr Field<std::uint8_t> pending_rebuild{51364};
inline constexpr Field<std::uint8_t> pending_rebuild_again{53252};
inline constexpr Field<float> tear_distance{60992};
// The consumer settings' wheel deformation amount, installed with the lattice; the movement level
// goes to the wheel deformation's angle scale beside it.
inline constexpr Field<float> wheel_deformation_amount{61176};

// Every field above fits the image on its alignment and no two share a byte.
constexpr std::array<word_record::Extent, 2 * attachment_count + 11> layout() {
  std::array<word_record::Extent, 2 * attachment_count + 11> all{};
  std::size_t n = 0;
  for (std::size_t t = 0; t < attachment_count; ++t) {
    all[n++] = attachment_flag(t).extent();
    all[n++] = attachment_position(t).extent();
  }
  for (const word_record::Extent& e :
       word_record::extents(wheel_damage_threshold, wheel_damage_range, wheel_damage_spare, wheel_anchors,
                            wheel_health, impact_level, impact_second_level, pending_rebuild,
                            pending_rebuild_again, tear_distance, wheel_deformation_amount)) {
    all[n++] = e;
  }
  return all;
}
static_assert(word_record::fits_bytes(layout(), standard_image::image_bytes),
              "a publication field lies outside the image");
static_assert(word_record::disjoint(layout()), "two publication fields overlap");

}  // namespace quor_world::deformation_publication::field
