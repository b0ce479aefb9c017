#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "quor_app/graphics/graphics.hpp"
#include "quor_app/core/result.hpp"
#include "quor_tools/lighting/environment.hpp"
#include "quor_tools/race/route.hpp"

// The route's lighting as the race set-up prepares it before the application exists: the
// baseline sun with its fill, ambient-occlusion scale, specular model and light unit, or the
// route's own sun ("--sun source"); the route's haze ("--haze source"); and the track colour grade
// ("--grade track"). Each prints its trace lines as it goes.
namespace quor_app::route_lighting {

// QUOR_BASELINE_FILL: linear colours (the default), stored ("gamma") colours, linear colours on
// the engine's own light scale ("engine"), or no fill.
enum class FillMode : std::uint8_t { linear, gamma, engine, off };
[[nodiscard]] Result<FillMode> fill_mode(const std::optional<std::string>& value);
std::string_view name(FillMode mode) noexcept;

// QUOR_BASELINE_SPECULAR: the engine's own specular model (the default, "engine") or the
// source's Phong highlight ("source").
enum class Specular : std::uint8_t { engine, source };
[[nodiscard]] Result<Specular> specular(const std::optional<std::string>& value);

// The reference illuminance of the light conversions: 130,000 lux enhanced, 18,000 baseline.
float reference_illuminance(bool enhanced) noexcept;

// Towards the light from its elevation and azimuth in degrees: (−cos e sin a, sin e, cos e cos a).
std::array<float, 3> direction_to_light(float elevation, float azimuth) noexcept;

// "Fill { colour: [..], illuminance: .., back_colour: [..], back_illuminance: .. }"
std::string debug(const graphics::Fill& fill);

// The environment's switches, as their texts: each is read where its line is printed.
struct Choices {
  std::optional<std::string> fill;      // QUOR_BASELINE_FILL
  std::optional<std::string> ao_scale;  // QUOR_SURFACE_AO_SCALE
  std::optional<std::string> specular;  // QUOR_BASELINE_SPECULAR
  bool enhanced = false;
};

struct BaselineSun {
  std::optional<std::array<float, 2>> angles;  // elevation, azimuth in degrees
  std::optional<graphics::Fill> fill;
  float ao_scale = 1.0f;
  std::optional<float> light_unit;  // none with the fill off or without the lighting's colours
};

// The baseline sun from the environment's lighting; prints "baseline_sun", "baseline_fill",
// "surface_ao_scale", "baseline_specular" and, unless the fill is off, "baseline_sun_level". An
// unknown fill or specular word ends it after the lines before.
[[nodiscard]] Result<BaselineSun> baseline(const quor_tools::environment::Environment& environment,
                                           const Choices& choices);

// The route's own sun from the lighting file its environment names; prints "source_sun" and,
// with `colour`, "source_sun_colour". Returns the angles, elevation then azimuth.
[[nodiscard]] Result<std::array<float, 2>> source_sun(const std::filesystem::path& game_root,
                                                      const quor_tools::route::Route& route,
                                                      bool colour);

// The route's fog as the enhanced preset's haze.
[[nodiscard]] Result<graphics::SourceHaze> source_haze(const std::filesystem::path& game_root,
                                                       const quor_tools::route::Route& route);

// The installation's "tracks/europe/donington/effects.xml", effect "Effect_0000", whatever the
// route; prints "graphics_grade".
[[nodiscard]] Result<graphics::GradeControls> track_grade(const std::filesystem::path& game_root);

}  // namespace quor_app::route_lighting
