#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "quor_formats/core/bytes.hpp"

// The skid-mark profiles of the game (text XML): under the root "SKIDMARKS", one "SURFACE" per
// surface material, named by its four-byte code, with three mark layers (tread, skid, side skid)
// and a global offset on the root.
namespace quor_formats::skidmarks {

inline constexpr std::size_t max_bytes = 1'048'576;
inline constexpr std::size_t max_surfaces = 256;

// One mark layer: the attributes of its prefix ("tread", "skid", "sideSkid") and its suffixes.
struct SkidLayer {
  bool enabled = false;  // the prefix's own number is not zero
  float start_u = 0.0f;
  float end_u = 0.0f;
  float normal_depth_lower_bound = 0.0f;
  float normal_depth_upper_bound = 0.0f;
  float fade_lower_bound = 0.0f;
  float fade_upper_bound = 0.0f;
  float width_scale = 1.0f;

  bool operator==(const SkidLayer&) const = default;
};

struct Surface {
  std::array<std::uint8_t, 4> code{};
  float wet_lighting_scale = 1.0f;
  SkidLayer tread;
  SkidLayer skid;
  SkidLayer side_skid;

  bool operator==(const Surface&) const = default;
};

struct Profiles {
  std::vector<Surface> surfaces;  // in file order, at most 256
  float offset = 0.0f;            // the root's "offset"
};

// Errors carry the byte position of the event that failed, except "skidmark profile exceeds
// bound" and "missing SKIDMARKS root" at 0.
[[nodiscard]] Result<Profiles> read(Bytes bytes);

// The text without surrounding white space as a finite 32-bit float, else "invalid skidmark
// number" at `offset`.
[[nodiscard]] Result<float> number(std::string_view text, std::uint64_t offset);

}  // namespace quor_formats::skidmarks
