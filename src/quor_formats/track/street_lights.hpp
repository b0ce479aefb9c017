#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quor_formats/container/binxml.hpp"
#include "quor_formats/core/bytes.hpp"

// A track's street lights ("street_lights.xml", binary XML) for the night lights. Brightness and
// map-range multiple are held in the 1/1024 fixed-point steps of the original's light tables,
// and the list to the sizes of those tables.
namespace quor_formats::street_lights {

inline constexpr std::size_t max_unnamed = 2'048;
inline constexpr std::size_t max_named = 32;

struct Light {
  std::string name;  // empty when absent
  std::array<float, 3> position{};
  std::array<float, 3> direction{};  // unit length, or zero
  float range = 8.0f;
  float brightness = 1.0f;          // quantised
  float map_range_multiple = 2.0f;  // quantised

  bool operator==(const Light&) const = default;
};

// v × 1024 truncated toward zero (saturating), its low 16 bits as a signed number, over 1024:
// values at or beyond ±32 wrap round.
float quantise(float value) noexcept;

// The first three pieces between ASCII white space of the text (a missing attribute counts as
// empty), each a finite 32-bit float; further pieces are ignored.
[[nodiscard]] Result<std::array<float, 3>> triple(std::optional<std::string_view> text);

// The "light" children of the root "streetlights". Errors have offset 0 but for a child index
// outside the document, which is the offset.
[[nodiscard]] Result<std::vector<Light>> read(const binxml::Document& document);

}  // namespace quor_formats::street_lights
