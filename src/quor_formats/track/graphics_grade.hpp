#pragma once

#include <array>
#include <cstddef>
#include <map>
#include <string>
#include <string_view>

#include "quor_formats/core/bytes.hpp"

// Colour-grading controls of the post-processing effect files (text XML: a track's
// "effects.xml", or "postprocess/effects.xml"): one named "Effect", and in it the
// "ParameterGroup" named "ColourBalance" with its "Param" elements, whose text is the value.
namespace quor_formats::graphics_grade {

inline constexpr std::size_t max_bytes = 1'048'576;

using Parameters = std::map<std::string, std::string, std::less<>>;
using Rgb = std::array<float, 3>;

// Every control required.
struct Grade {
  float saturation = 0.0f;
  float contrast = 0.0f;
  float brightness = 0.0f;
  float gamma = 0.0f;
  float maximum = 0.0f;
  float tint_amount = 0.0f;
  Rgb tint_rgb{};

  bool operator==(const Grade&) const = default;
  // "Grade { saturation: 1.0, contrast: ..., tint_rgb: [1.0, 1.0, 1.0] }"
  std::string debug() const;
};

// Every control defaulting when absent.
struct Balance {
  std::array<float, 2> vignette_scale{1.0f, 1.0f};
  std::array<float, 2> vignette_offset{0.0f, 0.0f};
  float contrast = 1.0f;
  float brightness = 0.0f;
  float maximum = 32.0f;
  float colour = 1.0f;
  float tint_amount = 0.0f;
  Rgb tint_rgb{1.0f, 1.0f, 1.0f};
  float vignette_amount = 0.0f;
  float vignette_shape = 1.0f;
  Rgb vignette_rgb{0.0f, 0.0f, 0.0f};
  float vignette_rotation = 0.0f;
  float vignette_transition = 1.0f;

  bool operator==(const Balance&) const = default;

  // (1 - t) a + t b field by field, with t clamped to 0..1.
  static Balance lerp(const Balance& a, const Balance& b, float t);
};

// The selected effect's colour group: parameter name to its text without surrounding white
// space. Exactly one effect of that name and one colour group in it must exist. A reader fault is
// "invalid grade XML" at the reader's position; every other error has offset 0.
[[nodiscard]] Result<Parameters> parameters(Bytes bytes, std::string_view effect);
[[nodiscard]] Result<Grade> read(Bytes bytes, std::string_view effect);
[[nodiscard]] Result<Balance> read_balance(Bytes bytes, std::string_view effect);

// "R, G, B, A" of integers 0..255; the first three over 255.
[[nodiscard]] Result<Rgb> colour(const Parameters& params, std::string_view name);
// A 32-bit float within [minimum, maximum].
[[nodiscard]] Result<float> number(const Parameters& params, std::string_view name, float minimum, float maximum);

}  // namespace quor_formats::graphics_grade
