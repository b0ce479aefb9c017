#pragma once

#include <array>
#include <cstddef>
#include <map>
#include <string>

#include "quor_formats/core/bytes.hpp"

// Typed, range-checked lighting values of a route's "lighting.xml": the sun's angles and colour,
// the fog and the particle light. The file's parameters are read by a strict text XML reader of
// their own; the sun and its colour fall back to the lenient reader of the track environment
// when the strict one refuses the file's structure. Errors of the typed readers have offset 0.
namespace quor_formats::track_lighting {

inline constexpr std::size_t max_bytes = 1'048'576;
inline constexpr std::size_t max_parameters = 256;

// The one message after which the sun readers fall back to the lenient reader.
inline constexpr std::string_view unexpected_structure = "unexpected lighting structure";

using Parameters = std::map<std::string, std::string, std::less<>>;
using Rgb = std::array<float, 3>;

// "heightangle" and "rotationangle" as written, in degrees.
struct Sun {
  float height_degrees = 0.0f;
  float rotation_degrees = 0.0f;

  bool operator==(const Sun&) const = default;
};

struct Fog {
  Rgb colour{};
  float base_level = 0.0f;
  float top_level = 0.0f;
  float distance = 0.0f;
  float density_cap = 0.0f;
  float brightness = 0.0f;

  bool operator==(const Fog&) const = default;
};

// Each colour white when the file does not give it.
struct ParticleLight {
  Rgb sun{1.0f, 1.0f, 1.0f};
  Rgb ambient{1.0f, 1.0f, 1.0f};
  Rgb unlit_ambient{1.0f, 1.0f, 1.0f};

  bool operator==(const ParticleLight&) const = default;
};

// Exactly one "lighting" element holding only self-closing "param" elements of one attribute
// each (its name is the parameter's, its value the parameter's text), white space, comments and
// the XML declaration. A reader fault is "invalid lighting XML" at the reader's position; every
// other error has offset 0.
[[nodiscard]] Result<Parameters> parameters(Bytes bytes);

[[nodiscard]] Result<Sun> read_sun(Bytes bytes);
// The sun colour, divided by the largest of 1 and its components.
[[nodiscard]] Result<Rgb> read_sun_colour(Bytes bytes);
[[nodiscard]] Result<Fog> read_fog(Bytes bytes);
[[nodiscard]] Result<ParticleLight> read_particle_light(Bytes bytes);

}  // namespace quor_formats::track_lighting
