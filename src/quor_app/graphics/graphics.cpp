/*
 * Turns option text, saved preferences and track lighting data into the values the renderer works
 * with. Settings methods check one text each and store it only when it is valid;
 * display_preferences then fills the tone map and saturation that are still unset, so it belongs
 * after the options. The lighting functions share one step that reads three track colours and one
 * scale based on the sun's peak, which keeps their results in proportion to each other. The last
 * function adds a fragment shader and its material kind to a running app.
 */
#include "quor_app/graphics/graphics.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "quor_app/graphics/car_reflections.hpp"
#include "quor_app/settings/settings.hpp"
#include "quor_base/env.hpp"
#include "quor_base/text/parse.hpp"
#include "quor_base/text/text.hpp"
#include "quor_base/trace.hpp"
#include "quor_formats/track/track_environment.hpp"
#include "quor_engine/render/app.hpp"
#include "quor_engine/render/resources/shader.hpp"

namespace quor_app::graphics {
namespace {

using Rgb = std::array<float, 3>;

// Reads a float option: the first message when the text is no number, the second when the
// number is not finite or outside [low, high].
template <class T>
std::expected<T, std::string> ranged(std::string_view text, T low, T high, std::string_view unparsable,
                                     std::string_view out_of_range) {
  std::expected<T, quor_base::parse::Error> value;
  if constexpr (std::is_same_v<T, float>) {
    value = quor_base::parse::f32(text);
  } else {
    value = quor_base::parse::f64(text);
  }
  if (!value) return std::unexpected(std::string(unparsable));
  // The finite test is needed because not-a-number compares false with both bounds and would
  // otherwise pass as in range.
  if (!std::isfinite(*value) || *value < low || *value > high) {
    return std::unexpected(std::string(out_of_range));
  }
  return *value;
}

// Copies a parsed value into its field, or hands the error on and leaves the field as it was, so a
// rejected option keeps the earlier value.
template <class T>
std::expected<void, std::string> store(std::expected<T, std::string> value, auto& field) {
  if (!value) return std::unexpected(std::move(value.error()));
  field = *value;
  return {};
}

std::expected<float, std::string> saturation(std::string_view text) {
  constexpr std::string_view message = "post saturation must be finite 0..2";
  return ranged<float>(text, 0.0f, 2.0f, message, message);
}

// max over the values and a floor, ignoring not-a-number values.
float peak(float floor, const Rgb& c) {
  float out = floor;
  for (float v : c) {
    // A comparison with not-a-number is false, which is what skips it. The result is never below
    // the floor, so a positive floor makes it fit to divide by.
    if (v > out) out = v;
  }
  return out;
}

// The three track colours, with the least sun peak that unit and sun_level divide by. The floor
// must be in the same encoding as the colours.
struct Colours {
  Rgb sun, back, ambient;
  float floor;
};

// Gives nothing unless all three colours are present, even for callers that use only the sun.
std::optional<Colours> colours(const quor_formats::track_environment::Lighting& lighting, bool linear) {
  auto sun = lighting.rgb("backlight_suncolour");
  auto back = lighting.rgb("backlight_backcolour");
  auto ambient = lighting.rgb("backlight_ambientcolour");
  if (!sun || !back || !ambient) return std::nullopt;
  if (!linear) return Colours{*sun, *back, *ambient, 1.99f};
  for (Rgb* c : {&*sun, &*back, &*ambient}) {
    // Negative values are raised to zero first, since a fractional power of a negative number is
    // not a number. Not-a-number needs its own test because std::max would return it here.
    for (float& v : *c) v = std::isnan(v) ? 0.0f : std::pow(std::max(v, 0.0f), 2.2f);
  }
  // The floor is converted like the colours: 1.99 to the power 2.2 is about 4.5444. Changing one
  // floor means changing the other.
  return Colours{*sun, *back, *ambient, 4.5444f};
}

// Illuminance for one unit of track colour. With 100 and a sun peak of 4 it is 25; with a sun peak
// of 1 the unconverted floor applies and it is 100 / 1.99, about 50.3.
float unit(const Colours& c, float illuminance) { return illuminance / peak(c.floor, c.sun); }

// Takes degrees and returns radians: 180 gives pi.
constexpr float degrees(float d) { return d * (std::numbers::pi_v<float> / 180.0f); }

}  // namespace

std::expected<Preset, std::string> Preset::parse(std::string_view text) {
  if (text == "baseline") return Preset{Kind::baseline};
  if (text == "enhanced") return Preset{Kind::enhanced};
  return std::unexpected("--graphics needs baseline or enhanced");
}

std::string_view Preset::name() const noexcept { return kind == Kind::enhanced ? "Enhanced" : "Baseline"; }

Settings::Settings() {
  if (const auto text = quor_base::env::var("QUOR_CAR_REFLECTIONS")) {
    // Text that does not parse becomes level 1 instead of an error, as a constructor has no result
    // to return.
    car_reflections = car_reflections::Level::parse(*text).value_or(1);
  }
}

std::expected<void, std::string> Settings::tone_map(std::string_view text) {
  return store(parse_tone_map(text), tone_map_value);
}

std::expected<void, std::string> Settings::resolution(std::string_view text) {
  // Splits at the first lower-case x, so "1920x1080" gives 1920 and 1080, while "1920X1080" is
  // refused.
  const std::size_t x = text.find('x');
  if (x == std::string_view::npos) return std::unexpected("--resolution needs WIDTHxHEIGHT");
  const auto w = quor_base::parse::integer<std::uint32_t>(text.substr(0, x));
  if (!w) return std::unexpected("invalid resolution width");
  const auto h = quor_base::parse::integer<std::uint32_t>(text.substr(x + 1));
  if (!h) return std::unexpected("invalid resolution height");
  // The largest pair, 7680 x 4320, is exactly 33,177,600 pixels, so it is accepted. The limits are
  // repeated in the message below and must change together.
  if (*w < 320 || *w > 7680 || *h < 200 || *h > 4320 || std::uint64_t{*w} * *h > 33'177'600) {
    return std::unexpected("resolution must be 320..7680 x 200..4320, at most 33,177,600 pixels");
  }
  // Both sides are written only after every check, so a failure never leaves a new width with an
  // old height.
  width = *w;
  height = *h;
  return {};
}

std::expected<void, std::string> Settings::capture_timeout(std::string_view text) {
  // The double arguments select the f64 branch of ranged; the other ranged options here are float.
  return store(ranged<double>(text, 30.0, 3600.0, "invalid capture timeout",
                              "capture timeout must be finite and 30..3600 seconds"),
               capture_timeout_seconds);
}

std::expected<void, std::string> Settings::glass_roughness(std::string_view text) {
  return store(ranged<float>(text, 0.04f, 1.0f, "invalid glass roughness",
                             "glass roughness must be finite and 0.04..1"),
               glass_roughness_value);
}

std::expected<void, std::string> Settings::paint_clearcoat(std::string_view text) {
  return store(ranged<float>(text, 0.0f, 1.0f, "invalid paint clearcoat",
                             "paint clearcoat must be finite and 0..1"),
               paint_clearcoat_value);
}

std::expected<void, std::string> Settings::post_saturation(std::string_view text) {
  return store(saturation(text), post_saturation_value);
}

std::expected<void, std::string> Settings::shadow_distance(std::string_view text) {
  return store(ranged<float>(text, 50.0f, 2000.0f, "invalid shadow distance",
                             "shadow distance must be finite and 50..2000 metres"),
               shadow_distance_metres);
}

std::expected<void, std::string> Settings::glass_reflectance(std::string_view text) {
  return store(ranged<float>(text, 0.0f, 1.0f, "invalid glass reflectance",
                             "glass reflectance must be finite and 0..1"),
               glass_reflectance_value);
}

std::expected<void, std::string> Settings::paint_coat_roughness(std::string_view text) {
  return store(ranged<float>(text, 0.04f, 1.0f, "invalid paint coat roughness",
                             "paint coat roughness must be finite and 0.04..1"),
               paint_coat_roughness_value);
}

std::expected<void, std::string> Settings::exposure(std::string_view text) {
  return store(ranged<float>(text, 6.0f, 20.0f, "invalid exposure EV100",
                             "exposure must be finite and 6..20 EV100"),
               exposure_ev100);
}

// Fills in saved preferences for an ordinary run without replacing an option: with agx already set
// and reinhard saved, agx stays. In any other run the preferences are only reported as ignored.
std::expected<void, std::string> Settings::display_preferences(const settings::Settings& run, bool ordinary) {
  const bool tone_from_preferences = ordinary && !tone_map_value && run.tone_map.has_value();
  // The settings loader took the word already.
  if (tone_from_preferences) tone_map_value = *run.tone_map;
  const bool saturation_from_preferences = ordinary && !post_saturation_value && run.post_saturation.has_value();
  if (saturation_from_preferences) {
    const float value = *run.post_saturation;
    // This number did not come through saturation(), so its range is tested again here; keep the
    // two in step. On failure a tone map taken above stays set and no trace line is written.
    if (!std::isfinite(value) || value < 0.0f || value > 2.0f) {
      return std::unexpected("post saturation must be finite 0..2");
    }
    post_saturation_value = value;
  }
  const bool ignored = !ordinary && (run.tone_map.has_value() || run.post_saturation.has_value());
  quor_base::trace::line(
      "graphics_display_preferences ordinary=" + quor_base::text::plain(ordinary) +
      " tone_from_preferences=" + quor_base::text::plain(tone_from_preferences) +
      " saturation_from_preferences=" + quor_base::text::plain(saturation_from_preferences) +
      " controlled_context_preferences_ignored=" + quor_base::text::plain(ignored) + "\n");
  return {};
}

quor_engine::transform::Transform Settings::sun_transform() const {
  using quor_engine::math::Vec3;
  using quor_engine::transform::Transform;
  // Without angles the sun stands at a fixed point and faces the origin.
  if (!sun_angles) return Transform::from_translation({-4.0f, 8.0f, 5.0f}).looking_at({}, {0.0f, 1.0f, 0.0f});
  const float a = degrees((*sun_angles)[0]);
  const float b = degrees((*sun_angles)[1]);
  // The first angle is the height above the horizon and the second turns about the y axis. Angles
  // 0, 0 give (0, 0, 1); 0, 90 give (-1, 0, 0); a first angle of 90 gives straight up.
  const Vec3 position =
      quor_engine::math::normalize({-std::sin(b) * std::cos(a), std::sin(a), std::cos(a) * std::cos(b)});
  // Looking almost straight along y leaves no usable sideways direction with y as up, so z takes
  // over within about 0.8 degrees of vertical.
  const Vec3 up = std::abs(position.y) > 0.9999f ? Vec3{0.0f, 0.0f, 1.0f} : Vec3{0.0f, 1.0f, 0.0f};
  return Transform::from_translation(position).looking_at({}, up);
}

std::optional<float> light_unit(const quor_formats::track_environment::Lighting& lighting, bool linear,
                                float illuminance) {
  const auto c = colours(lighting, linear);
  if (!c) return std::nullopt;
  return unit(*c, illuminance) / std::numbers::pi_v<float>;
}

std::optional<float> sun_level(const quor_formats::track_environment::Lighting& lighting, bool linear) {
  const auto c = colours(lighting, linear);
  if (!c) return std::nullopt;
  // Share of the floor that the sun reaches, capped at 1 for finite colours: unconverted, a peak
  // of 1 gives 1 / 1.99, about 0.5, and a peak of 3 gives 1.
  return peak(0.0f, c->sun) / peak(c->floor, c->sun);
}

// Splits each light into a colour whose largest channel is 1 and an illuminance that carries its
// strength. Back light (2, 1, 0) becomes colour (1, 0.5, 0) with peak 2.
std::optional<Fill> Fill::from_lighting(const quor_formats::track_environment::Lighting& lighting, bool linear,
                                        float illuminance) {
  const auto c = colours(lighting, linear);
  if (!c) return std::nullopt;
  const float u = unit(*c, illuminance);
  // The tiny floor, used again for the fill, prevents division by zero: a black light yields a
  // black colour and almost no illuminance.
  const float back_peak = peak(0.000001f, c->back);
  Rgb fill{};
  for (std::size_t i = 0; i < 3; ++i) fill[i] = 0.5f * c->back[i] + c->ambient[i];
  const float fill_peak = peak(0.000001f, fill);
  Fill out;
  for (std::size_t i = 0; i < 3; ++i) {
    out.colour[i] = fill[i] / fill_peak;
    out.back_colour[i] = c->back[i] / back_peak;
  }
  out.illuminance = u * fill_peak / (std::numbers::pi_v<float> * 0.4524f);
  // The half matches the weight of the back light in the fill sum above. With a unit of 25 and a
  // back peak of 2 this is 25.
  out.back_illuminance = 0.5f * back_peak * u;
  return out;
}

Result<> register_fragment_kind(quor_engine::App& app, std::uint64_t id, std::string_view label, std::string text,
                                quor_engine::render::material::Extension kind) {
  auto* render = quor_engine::render::app::render_app(app);
  // An app without a render app has nowhere to put the shader, so this counts as success and
  // nothing is registered.
  if (render == nullptr) return {};
  auto* shaders = render->world().resource_mut<quor_engine::render::shader::Shaders>();
  auto* kinds = app.world().resource_mut<quor_engine::render::material::Kinds>();
  if (shaders == nullptr || kinds == nullptr) return fail("the renderer has no shader or material kind registry");
  // An id already in use is refused before anything is inserted, so an existing shader is not
  // replaced.
  if (shaders->get(id) != nullptr) return fail("UUID shader asset");
  shaders->insert(id, {std::string(label), quor_engine::render::shader::Stage::fragment, std::move(text)});
  // The shader is in place before its kind is added. If the add fails, its error is returned and
  // the shader stays, so another call with the same id stops at the check above.
  return kinds->add(std::move(kind));
}

}  // namespace quor_app::graphics
