/*
 * Gathers the light settings a route starts with: sun angles, fill light, ambient-occlusion scale,
 * light unit, haze and colour grade. Nothing is kept between calls. baseline works on an
 * environment that is already loaded, while source_sun, source_haze and track_grade go to the
 * files under the game root each time they are called. Failures come back as text, and since trace
 * lines are printed as soon as their values are known, a call that fails late has already printed
 * its earlier lines.
 */
#include "quor_app/graphics/route_lighting.hpp"

#include <algorithm>
#include <cmath>

#include "quor_base/result.hpp"
#include "quor_base/text/parse.hpp"
#include "quor_base/text/text.hpp"
#include "quor_base/trace.hpp"
#include "quor_formats/track/graphics_grade.hpp"
#include "quor_formats/track/track_lighting.hpp"
#include "quor_tools/install/game_file.hpp"

namespace quor_app::route_lighting {
namespace {

using quor_base::text::debug;
using quor_base::text::list;

std::string pair(const std::array<float, 2>& angles) { return "(" + debug(angles[0]) + ", " + debug(angles[1]) + ")"; }

constexpr std::string_view grade_file = "tracks/europe/donington/effects.xml";
constexpr std::string_view grade_effect = "Effect_0000";

}  // namespace

// An unset switch means linear. The words are matched exactly, so "Linear" is refused, and the
// error quotes the word as it was given.
std::expected<FillMode, std::string> fill_mode(const std::optional<std::string>& value) {
  if (!value || *value == "linear") return FillMode::linear;
  if (*value == "gamma") return FillMode::gamma;
  if (*value == "engine") return FillMode::engine;
  if (*value == "off") return FillMode::off;
  return std::unexpected("QUOR_BASELINE_FILL needs linear, gamma, engine or off, not " + debug(*value));
}

// Gives back the words that fill_mode accepts, so a traced mode can be pasted into the switch. The
// switch statement has no default, which lets a compiler warn when a new enumerator has no case.
std::string_view name(FillMode mode) noexcept {
  switch (mode) {
    case FillMode::linear:
      return "linear";
    case FillMode::gamma:
      return "gamma";
    case FillMode::engine:
      return "engine";
    case FillMode::off:
      return "off";
  }
  // Reached only by a value outside the enumerators.
  return "linear";
}

std::expected<Specular, std::string> specular(const std::optional<std::string>& value) {
  if (!value || *value == "engine") return Specular::engine;
  if (*value == "source") return Specular::source;
  return std::unexpected("QUOR_BASELINE_SPECULAR needs source or engine, not " + debug(*value));
}

float reference_illuminance(bool enhanced) noexcept { return enhanced ? 130'000.0f : 18'000.0f; }

// The result has unit length with y pointing up. Elevation 0 and azimuth 0 give +z, and azimuth 90
// turns that to -x.
std::array<float, 3> direction_to_light(float elevation, float azimuth) noexcept {
  // Degrees to radians, pi / 180 as a float.
  const float e = elevation * 0.017453292f;
  const float a = azimuth * 0.017453292f;
  return {-std::cos(e) * std::sin(a), std::sin(e), std::cos(e) * std::cos(a)};
}

std::string debug(const graphics::Fill& fill) {
  return "Fill { colour: " + list(fill.colour) + ", illuminance: " + quor_base::text::debug(fill.illuminance) +
         ", back_colour: " + list(fill.back_colour) +
         ", back_illuminance: " + quor_base::text::debug(fill.back_illuminance) + " }";
}

std::expected<BaselineSun, std::string> baseline(const quor_tools::environment::Environment& environment,
                                                 const Choices& choices) {
  const auto& lighting = environment.lighting;
  BaselineSun out;
  // Used for the trace line only; the result carries the angles, and direction_to_light turns them
  // into this vector again.
  std::optional<std::array<float, 3>> direction;
  if (const auto sun = lighting.sun()) {
    out.angles = std::array<float, 2>{sun->first, sun->second};
    direction = direction_to_light(sun->first, sun->second);
  }
  quor_base::trace::line("baseline_sun angles=" + quor_base::text::optional(out.angles, pair) + " direction_to_light=" +
                         quor_base::text::optional(direction, [](const auto& d) { return list(d); }) +
                         " source=" + environment.lighting_path + " radiometry=baseline");

  QUOR_TRY(const auto fill, fill_mode(choices.fill));
  // Linear colours for the linear fills, stored ones for gamma.
  const bool linear = fill != FillMode::gamma;
  // Shared by the fill and the light unit below, as is the linear flag, so that both rest on the
  // same colours and the same scale.
  const float illuminance = reference_illuminance(choices.enhanced);
  // Engine mode makes the same call as linear mode, so here the two differ only in the traced
  // name.
  if (fill != FillMode::off) out.fill = graphics::Fill::from_lighting(lighting, linear, illuminance);
  quor_base::trace::line("baseline_fill mode=" + std::string(name(fill)) + " fill=" +
                         quor_base::text::optional(out.fill, [](const graphics::Fill& f) { return debug(f); }));

  // The switch wins, then the lighting's sao_scale, then 1. Text that does not parse counts as
  // unset: "x" with a sao_scale of 0.7 gives 0.7.
  std::optional<float> ao;
  if (choices.ao_scale) {
    if (const auto parsed = quor_base::parse::f32(*choices.ao_scale)) ao = *parsed;
  }
  if (!ao) ao = lighting.scalar("sao_scale");
  out.ao_scale = ao.value_or(1.0f);
  quor_base::trace::line("surface_ao_scale sao_scale=" + quor_base::text::plain(out.ao_scale));

  // "source" is a valid word for the parser but ends the call here, so the code below deals with
  // the engine model alone, and phong=None can be fixed text.
  QUOR_TRY(const auto model, specular(choices.specular));
  if (model == Specular::source) {
    // The static specular colour it starts from belongs to the effective lighting.
    return std::unexpected(std::string(
        "the source specular model (graphics::Phong::from_lighting) needs the effective lighting of subsystem 27 "
        "and is not built yet"));
  }
  quor_base::trace::line("baseline_specular phong=None");

  if (fill != FillMode::off) {
    out.light_unit = graphics::light_unit(lighting, linear, illuminance);
    // Level and reference go into the trace line only; neither is stored in the result.
    const float level = graphics::sun_level(lighting, linear).value_or(1.0f);
    const auto sun = lighting.rgb("backlight_suncolour").value_or(std::array<float, 3>{});
    // The largest colour channel, but at least 1.99: a sun colour of 4 2 1 gives 4, and a missing
    // colour counts as black and gives 1.99.
    const float reference = std::max({1.99f, sun[0], sun[1], sun[2]});
    quor_base::trace::line("baseline_sun_level level=" + quor_base::text::plain(level) +
                           " reference=" + quor_base::text::plain(reference));
  }
  return out;
}

// The environment supplies only the path here; the angles are read from the file's own bytes.
// Unlike baseline, which accepts lighting without a sun, this fails when the angles cannot be
// read.
std::expected<std::array<float, 2>, std::string> source_sun(const std::filesystem::path& game_root,
                                                            const quor_tools::route::Route& route, bool colour) {
  QUOR_TRY(const auto environment, quor_tools::environment::Environment::for_route(game_root, route));
  auto bytes =
      quor_tools::game_file::read(game_root, environment.lighting_path, quor_formats::track_lighting::max_bytes);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  const auto sun = quor_formats::track_lighting::read_sun(*bytes);
  if (!sun) return std::unexpected(environment.lighting_path + ": lighting.xml sun angles missing");
  const std::array<float, 2> angles{sun->height_degrees, sun->rotation_degrees};
  quor_base::trace::line("source_sun angles=" + pair(angles) + " direction_to_light=" +
                         list(direction_to_light(angles[0], angles[1])) + " mapping=source-basis radiometry=authored");
  // The colour is printed, not returned. Asking for it still makes it compulsory: a file without
  // one fails the call, after the angles line is out.
  if (colour) {
    const auto rgb = quor_formats::track_lighting::read_sun_colour(*bytes);
    if (!rgb) return std::unexpected(environment.lighting_path + ": " + rgb.error().text());
    quor_base::trace::line("source_sun_colour normalized_rgb=" + list(*rgb) +
                           " radiometry=authored colour_space=assumed-linear");
  }
  return angles;
}

std::expected<graphics::SourceHaze, std::string> source_haze(const std::filesystem::path& game_root,
                                                             const quor_tools::route::Route& route) {
  const std::string path = quor_tools::environment::lighting_path(game_root, route);
  QUOR_TRY(const auto fog, quor_tools::game_file::parse(game_root, path, quor_formats::track_lighting::max_bytes,
                                                        quor_formats::track_lighting::read_fog));
  // Filled by position, so the order must follow the fields of SourceHaze: height bounds (base,
  // then top), distance, density cap, colour, brightness.
  return graphics::SourceHaze{
      {fog.base_level, fog.top_level}, fog.distance, fog.density_cap, fog.colour, fog.brightness};
}

std::expected<graphics::GradeControls, std::string> track_grade(const std::filesystem::path& game_root) {
  // parse hands its reader nothing but the bytes, so this wrapper adds the effect's name.
  const auto read = [](quor_formats::Bytes b) { return quor_formats::graphics_grade::read(b, grade_effect); };
  QUOR_TRY(const auto grade,
           quor_tools::game_file::parse(game_root, grade_file, quor_formats::graphics_grade::max_bytes, read));
  quor_base::trace::line("graphics_grade source=donington/effects.xml effect=" + std::string(grade_effect) +
                         " mapping=track-inspired-display controls=" + grade.debug());
  // The grade's controls in their stored order: g1..g4, then a and b, then t1..t3.
  return graphics::GradeControls{{grade.saturation, grade.contrast, grade.brightness, grade.gamma},
                                 grade.maximum,
                                 grade.tint_amount,
                                 grade.tint_rgb};
}

}  // namespace quor_app::route_lighting
