// Rendering and graphics options, and their checks.
#include <cmath>

#include "quor_app/graphics/car_reflections.hpp"
#include "quor_app/options/checks.hpp"
#include "quor_app/options/values.hpp"
#include "quor_app/settings/data_dir.hpp"
#include "quor_formats/render/car_decals.hpp"

namespace quor_app::options {
namespace {

using namespace values;
using G = graphics::Settings;

// A float option stored as given: the missing-value message, the message for a value outside
// [low, high] (a text that is no number fails with the parser's text unless `any_bad` is set).
auto ranged_field(float G::*field, float low, float high, std::string_view message, float scale = 1.0f) {
  // The lambda runs long after ranged_field has returned, so it must capture by value; references
  // to these parameters would dangle. The message is copied only as a view, so callers must pass
  // text that outlives the table, as string literals do.
  return [=](RunOptions& o, std::string_view v) -> Result<> {
    // The limits are tested on the number as typed, before scaling, so they are written in the
    // user's unit.
    auto value = ranged(v, low, high, message);
    if (!value) return fail(value.error());
    // The scale converts to the stored unit. A wheel shutter of 20 milliseconds passes the
    // 0..33.333 test and, with scale 0.001, is stored as 0.02 seconds. With the default scale of 1
    // the value is stored unchanged.
    o.graphics.*field = *value * scale;
    return {};
  };
}

// Knows one more word than it accepts: "dlaa" parses, but is turned down with a message of its
// own, so this setter never stores that mode.
Result<> set_aa(RunOptions& o, std::string_view v) {
  const auto mode = mode_word::parse<graphics::Aa>(v);
  // This test can come before the check for an empty result, because an empty result compares
  // unequal to any mode. An unknown word therefore falls through to the general message below, and
  // "dlaa" gets the specific one.
  if (mode == graphics::Aa::dlaa) return fail("DLAA needs an optional --features dlaa native SDK build");
  if (!mode) return fail("--aa needs taa, smaa, dlaa or off");
  o.graphics.aa = *mode;
  return {};
}

// Makes a setter for a bool member of the graphics settings. The member pointer is fixed when the
// table is built and applied to whichever RunOptions is passed later. As in ranged_field, the
// message must outlive the table.
auto on_off(bool G::*field, std::string_view message) {
  return [=](RunOptions& o, std::string_view v) -> Result<> {
    // Only the exact lower-case words pass; "ON", "true" or "1" fail and leave the field as it
    // was.
    if (v != "on" && v != "off") return fail(message);
    o.graphics.*field = v == "on";
    return {};
  };
}

// Makes a setter that accepts any text, even an empty one, and cannot fail. An empty optional
// means the option was not given, which differs from an option given with empty text.
auto text_field(std::optional<std::string> G::*field) {
  return [=](RunOptions& o, std::string_view v) -> Result<> {
    // The argument is only a view, so a std::string of its own is stored and the setting does not
    // depend on how long the command-line text lives.
    o.graphics.*field = std::string(v);
    return {};
  };
}

// Entries have the same four parts as in the race table. Setters come from the factories above
// where one field takes one value, and are written out where a second field must change, a unit or
// type differs, or the words need their own test. The factories run once, while the static vector
// is built on the first call.
const std::vector<Option>& table() {
  static const std::vector<Option> options = {
      {"--graphics", "missing graphics preset", "baseline|enhanced  the graphics preset (default baseline)",
       [](RunOptions& o, std::string_view v) -> Result<> {
         auto preset = graphics::Preset::parse(v);
         if (!preset) return fail(preset.error());
         // Only the preset field is written. Other graphics fields keep their values, so an
         // explicit option such as --aa is not undone by a --graphics that follows it.
         o.graphics.preset = *preset;
         return {};
       }},
      {"--aa", "--aa needs taa, smaa, dlaa or off", "taa|smaa|off  anti-aliasing (default smaa; enhanced)", set_aa},
      {"--reflections", "--reflections needs sky, deferred, ssr or probe",
       "sky|deferred|ssr|probe  reflections (default sky; enhanced)",
       graphics_choice(&G::reflections, "--reflections needs sky, deferred, ssr or probe")},
      {"--probe-size", "--probe-size needs 256, 512 or 1024", "256|512|1024  reflection probe face size (default 1024)",
       [](RunOptions& o, std::string_view v) -> Result<> {
         auto size = whole<std::uint32_t>(v);
         if (!size) return fail(size.error());
         // The size must match one of three values exactly and is never rounded: 300 fails with
         // this message, while text that is no number has already failed with the parser's
         // message.
         if (*size != 256 && *size != 512 && *size != 1024) return fail("--probe-size needs 256, 512 or 1024");
         o.graphics.probe_size = *size;
         return {};
       }},
      {"--probe-update", "--probe-update needs static or moving", "static|moving  probe updates (default static)",
       graphics_choice(&G::probe_update, "--probe-update needs static or moving")},
      {"--car-reflections", "--car-reflections needs off, static, original, high or ultra",
       "off|static|original|high|ultra  car reflection detail (default QUOR_CAR_REFLECTIONS, else static)",
       [](RunOptions& o, std::string_view v) -> Result<> {
         auto level = car_reflections::Level::parse(v);
         // The parser's own error is dropped in favour of this message, which names the option and
         // lists its words.
         if (!level) return fail("--car-reflections needs off, static, original, high or ultra");
         o.graphics.car_reflections = *level;
         return {};
       }},
      {"--reflection-calibration", "", "a mirror sphere for reflection calibration (reference scene or drive)",
       [](RunOptions& o, std::string_view) -> Result<> {
         // This needs its own lambda because the bool sits inside o.graphics, and a pointer to a
         // RunOptions member, as flag takes for the other switches, cannot reach into a nested
         // object.
         o.graphics.reflection_calibration = true;
         return {};
       }},
      {"--ibl", "--ibl needs source or procedural", "source|procedural  image lighting (default procedural)",
       graphics_choice(&G::ibl, "--ibl needs source or procedural")},
      {"--sky", "--sky needs source or procedural", "source|procedural  the sky (default source)",
       graphics_choice(&G::sky, "--sky needs source or procedural")},
      {"--sky-tone", "--sky-tone needs raw or source", "raw|source  sky tone (default source)",
       graphics_choice(&G::sky_tone, "--sky-tone needs raw or source")},
      {"--sun", "--sun needs authored, source or source-colour",
       "authored|source|source-colour  the sun (default authored; source needs an enhanced track scene)",
       [](RunOptions& o, std::string_view v) -> Result<> {
         if (v != "authored" && v != "source" && v != "source-colour") {
           return fail("--sun needs authored, source or source-colour");
         }
         // Two flags carry three choices: "authored" gives false and false, "source" gives true
         // and false, "source-colour" gives true and true. Both are written each time, so a later
         // "--sun source" also clears a colour flag left by an earlier option.
         o.graphics.sun = v != "authored";
         o.graphics.sun_colour = v == "source-colour";
         return {};
       }},
      {"--haze", "--haze needs source or off", "source|off  the route's haze (default off; enhanced track scene)",
       graphics_choice(&G::haze, "--haze needs source or off")},
      {"--land", "--land needs source or off", "source|off  the land around the track (default source)",
       graphics_choice(&G::land, "--land needs source or off")},
      {"--trees", "--trees needs source, coverage, coverage-shaded or off",
       "source|coverage|coverage-shaded|off  trees (default source)",
       graphics_choice(&G::trees, "--trees needs source, coverage, coverage-shaded or off")},
      {"--grade", "--grade needs authored or track", "authored|track  colour grade (default authored; track: enhanced)",
       graphics_choice(&G::grade, "--grade needs authored or track")},
      {"--tone-map", "--tone-map needs agx or reinhard", "agx|reinhard  tone mapping (default agx, or [video] tone_map)",
       [](RunOptions& o, std::string_view v) { return o.graphics.tone_map(v); }},
      {"--exposure", "--exposure needs EV100", "EV100  fixed exposure 6..20 (default 13)",
       [](RunOptions& o, std::string_view v) { return o.graphics.exposure(v); }},
      {"--post-saturation", "--post-saturation needs 0..2", "0..2  post saturation (default [video] post_saturation)",
       [](RunOptions& o, std::string_view v) { return o.graphics.post_saturation(v); }},
      {"--shadow-distance", "--shadow-distance needs metres", "METRES  shadow range 50..2000 (default 250)",
       [](RunOptions& o, std::string_view v) { return o.graphics.shadow_distance(v); }},
      {"--ssr-thickness", "--ssr-thickness needs 0.005..1", "0.005..1  screen-space reflection thickness (default 0.05)",
       [](RunOptions& o, std::string_view v) -> Result<> {
         auto value = real(v);
         if (!value) return fail(value.error());
         // The finite test is needed besides the limits: NaN compares false with both 0.005 and 1,
         // so without it NaN would pass. Both limits are accepted values.
         if (!std::isfinite(*value) || *value < 0.005f || *value > 1.0f) {
           return fail("--ssr-thickness needs a finite value in 0.005..1");
         }
         o.graphics.ssr_thickness = *value;
         return {};
       }},
      {"--car-materials", "--car-materials needs legacy or layered", "legacy|layered  car materials (default layered)",
       graphics_choice(&G::car_materials, "--car-materials needs legacy or layered")},
      {"--track-materials", "--track-materials needs source or single", "source|single  track materials (default source)",
       graphics_choice(&G::track_materials, "--track-materials needs source or single")},
      {"--paint-clearcoat", "--paint-clearcoat needs 0..1", "0..1  paint clear coat (default 0.35; enhanced, layered)",
       [](RunOptions& o, std::string_view v) -> Result<> {
         // On failure the setting's own error is returned at once, before the flag below is set,
         // so a rejected value does not count as a given one.
         if (auto set = o.graphics.paint_clearcoat(v); !set) return set;
         // Records that a paint control was named on the command line. The value alone cannot show
         // this, since "--paint-clearcoat 0.35" gives the same number as the default.
         o.graphics.paint_controls_given = true;
         return {};
       }},
      {"--paint-coat-roughness", "--paint-coat-roughness needs 0.04..1",
       "0.04..1  clear-coat roughness (default 0.18; enhanced, layered)",
       [](RunOptions& o, std::string_view v) -> Result<> {
         if (auto set = o.graphics.paint_coat_roughness(v); !set) return set;
         // The same flag as for --paint-clearcoat: either option is enough to set it, and it does
         // not tell which of the two was given.
         o.graphics.paint_controls_given = true;
         return {};
       }},
      {"--paint-environment", "--paint-environment needs 0..1", "0..1  paint environment layer (default 0)",
       ranged_field(&G::paint_environment, 0.0f, 1.0f, "--paint-environment needs finite 0..1")},
      {"--glass-roughness", "--glass-roughness needs 0.04..1", "0.04..1  glass roughness (default 0.08)",
       [](RunOptions& o, std::string_view v) { return o.graphics.glass_roughness(v); }},
      {"--glass-reflectance", "--glass-reflectance needs 0..1", "0..1  glass reflectance (default 0.5)",
       [](RunOptions& o, std::string_view v) { return o.graphics.glass_reflectance(v); }},
      {"--numbers", "--numbers needs source or off", "source|off  race numbers on liveries (default off; enhanced)",
       graphics_choice(&G::numbers, "--numbers needs source or off")},
      {"--race-number", "--race-number needs 0..999", "NNN  one race number, 1 to 3 digits (enhanced)",
       [](RunOptions& o, std::string_view v) -> Result<> {
         const auto number = quor_formats::car_decals::Number::parse(v);
         // This parser's error is an object with a message member, not plain text as with most
         // other parsers here, so the text is taken out before it is passed to fail.
         if (!number) return fail(number.error().message);
         // The number is kept as digits in a string, not as an integer, and is copied so that it
         // does not depend on the local parse result.
         o.graphics.race_number = std::string(number->digits());
         return {};
       }},
      {"--normal-detail", "--normal-detail needs off or tread", "off|tread  tyre normal detail (default off)",
       graphics_choice(&G::normal_detail, "--normal-detail needs off or tread")},
      {"--tyre-detail", "--tyre-detail needs source or smooth", "source|smooth  tyre detail (default source)",
       graphics_choice(&G::tyre_detail, "--tyre-detail needs source or smooth")},
      {"--wheel-motion", "--wheel-motion needs smooth or source", "smooth|source  wheel motion (default smooth)",
       [](RunOptions& o, std::string_view v) -> Result<> {
         if (v != "smooth" && v != "source") return fail("--wheel-motion needs smooth or source");
         // The field is a bool that is true for "smooth", so "source" stores false. The check
         // above is what keeps a misspelt word from silently meaning "source".
         o.graphics.wheel_motion = v == "smooth";
         return {};
       }},
      {"--wheel-exposure", "--wheel-exposure needs fixed or adaptive", "fixed|adaptive  wheel exposure (default fixed)",
       graphics_choice(&G::wheel_exposure, "--wheel-exposure needs fixed or adaptive")},
      {"--wheel-shutter", "missing wheel shutter milliseconds", "MS  wheel shutter 0..33.333 ms (default 0)",
       ranged_field(&G::wheel_shutter, 0.0f, 33.333f, "wheel shutter must be finite, 0..33.333 milliseconds", 0.001f)},
      {"--wheel-geometry-shutter", "missing geometry shutter milliseconds",
       "MS  wheel geometry shutter 0..33.333 ms (default 0)",
       ranged_field(&G::wheel_geometry_shutter, 0.0f, 33.333f, "geometry shutter must be finite, 0..33.333 milliseconds",
                    0.001f)},
      {"--wheel-max-arc", "missing wheel maximum arc degrees", "DEGREES  wheel arc limit 0..90",
       [](RunOptions& o, std::string_view v) -> Result<> {
         auto value = ranged(v, 0.0f, 90.0f, "wheel maximum arc must be finite,0..90 degrees");
         if (!value) return fail(value.error());
         // The limit is checked in degrees and the value stored in radians: 90 becomes about
         // 1.5708. Code that reads wheel_max_arc must not convert it again.
         o.graphics.wheel_max_arc = *value * 0.017453292f;
         return {};
       }},
      {"--wheel-filter-floor", "missing wheel filter floor", "0..0.5  wheel filter floor, frames (default 0.5)",
       ranged_field(&G::wheel_filter_floor, 0.0f, 0.5f, "wheel filter floor must be0..0.5 of frame seconds")},
      {"--body-specular", "--body-specular needs off, source-base or white-control",
       "off|source-base|white-control  body specular (default off)",
       graphics_choice(&G::body_specular, "--body-specular needs off, source-base or white-control")},
      {"--body-occlusion", "--body-occlusion needs source-ambient or off",
       "source-ambient|off  body occlusion (default off; enhanced)",
       graphics_choice(&G::body_occlusion, "--body-occlusion needs source-ambient or off")},
      {"--clearcoat-prepass", "--clearcoat-prepass needs fixed or stock", "fixed|stock  clear-coat prepass (default fixed)",
       graphics_choice(&G::clearcoat_prepass, "--clearcoat-prepass needs fixed or stock")},
      {"--motion-shutter", "--motion-shutter needs 0..0.5", "0..0.5  motion blur, frames (default 0; enhanced driving)",
       ranged_field(&G::motion_shutter, 0.0f, 0.5f, "motion shutter must be finite 0..0.5")},
      {"--thin-motion", "--thin-motion needs off or antenna", "off|antenna  thin-object motion (default off)",
       graphics_choice(&G::thin_motion, "--thin-motion needs off or antenna")},
      {"--dlaa-history", "--dlaa-history needs normal or reset-every-frame",
       "normal|reset-every-frame  anti-aliasing history (default normal)",
       graphics_choice(&G::dlaa_history, "--dlaa-history needs normal or reset-every-frame")},
      {"--ao", "--ao/--grass-shadows needs on or off", "on|off  ambient occlusion (default on; enhanced)",
       on_off(&G::ambient_occlusion, "--ao/--grass-shadows needs on or off")},
      {"--grass-shadows", "--ao/--grass-shadows needs on or off", "on|off  grass shadows (default on)",
       on_off(&G::grass_shadows, "--ao/--grass-shadows needs on or off")},
      {"--grass-alpha", "--grass-alpha needs mask or blend", "mask|blend  grass transparency (default mask)",
       graphics_choice(&G::grass_alpha, "--grass-alpha needs mask or blend")},
      {"--surface-specular", "--surface-specular needs off, source-base or white-control",
       "off|source-base|white-control  track surface specular (enhanced source track: source-base)",
       [](RunOptions& o, std::string_view v) -> Result<> {
         const auto specular = mode_word::parse<graphics::Specular>(v);
         // The result is checked before either field is written, so a wrong word changes neither
         // the mode nor the flag that goes with it.
         if (!specular) return fail("--surface-specular needs off, source-base or white-control");
         o.graphics.surface_specular = *specular;
         // Keeps an explicit "off" distinct from an option that was never given. The help text
         // names a different mode for an enhanced source track, so the stored mode alone would not
         // show whether the user chose it.
         o.graphics.surface_specular_given = true;
         return {};
       }},
      {"--surface-mip-bias", "--surface-mip-bias needs off or view", "off|view  track surface mip bias (default off)",
       graphics_choice(&G::surface_mip_bias, "--surface-mip-bias needs off or view")},
      {"--surface-rgb-overrides", "--surface-rgb-overrides needs a private manifest",
       "PATH  private surface colour manifest (enhanced)", text_field(&G::surface_rgb_overrides)},
      {"--texture-overrides", "missing private texture manifest", "PATH  private texture manifest (enhanced)",
       text_field(&G::texture_overrides)},
      {"--ground-edges", "--ground-edges needs off or atlas-pilot", "off|atlas-pilot  ground edges (default off)",
       graphics_choice(&G::ground_edges, "--ground-edges needs off or atlas-pilot")},
      {"--asphalt-soften", "--asphalt-soften needs 0..4", "0..4  asphalt softening (default 0)",
       ranged_field(&G::asphalt_soften, 0.0f, 4.0f, "asphalt softness must be finite 0..4")},
      {"--asphalt-grazing", "--asphalt-grazing needs off or gain2", "off|gain2  asphalt grazing gain (default off)",
       [](RunOptions& o, std::string_view v) -> Result<> {
         if (v != "off" && v != "gain2") return fail("--asphalt-grazing needs off or gain2");
         // "gain2" stores 2.0 and "off" stores an empty optional, so "off" also clears a gain set
         // by an earlier option. An empty value means no gain was asked for, which is not the same
         // as a gain of zero.
         o.graphics.asphalt_grazing = v == "gain2" ? std::optional(2.0f) : std::nullopt;
         return {};
       }},
      {"--asphalt-roughness", "--asphalt-roughness needs off, 0.70 or 0.65",
       "off|0.70|0.65  asphalt roughness (default off)", [](RunOptions& o, std::string_view v) -> Result<> {
         // The argument is compared as text, not as a number, so the spelling matters: "0.70" is
         // accepted, but "0.7" and ".70" fail. This also avoids comparing floats for equality.
         if (v != "off" && v != "0.70" && v != "0.65") return fail("--asphalt-roughness needs off, 0.70 or 0.65");
         // The check above leaves three words, so anything that is neither "off" nor "0.70" must
         // be "0.65" here. A word added to the check needs its own case in this line, or it would
         // be stored as 0.65.
         o.graphics.asphalt_roughness = v == "off" ? std::nullopt : std::optional(v == "0.70" ? 0.70f : 0.65f);
         return {};
       }},
      {"--asphalt-filter-strength", "--asphalt-filter-strength needs 0..1", "0..1  asphalt filter strength (default 1)",
       ranged_field(&G::asphalt_filter_strength, 0.0f, 1.0f, "asphalt filter strength must be finite 0..1")},
      {"--lamp-signals", "--lamp-signals needs a mode", "off|live|brake|reverse|headlights  lamp signals (default off)",
       graphics_choice(&G::lamp_signals, "--lamp-signals needs off, live, brake, reverse or headlights")},
      {"--lamp-lenses", "--lamp-lenses needs off, pbr, normals or combined",
       "off|pbr|normals|combined  lamp lenses (default off)",
       graphics_choice(&G::lamp_lenses, "--lamp-lenses needs off, pbr, normals or combined")},
      {"--lamp-reflectors", "--lamp-reflectors needs off, pbr, normals or combined",
       "off|pbr|normals|combined  lamp reflectors (default off)",
       graphics_choice(&G::lamp_reflectors, "--lamp-reflectors needs off, pbr, normals or combined")},
      {"--glass-pilot", "--glass-pilot needs off, control, environment, depth, combined, fresnel, base-mip-control or base-mip-zero",
       "off|control|environment|depth|combined|fresnel|base-mip-control|base-mip-zero  glass trial (default off)",
       graphics_choice(&G::glass_pilot, "--glass-pilot needs off, control, environment, depth, combined, fresnel, base-mip-control or "
                       "base-mip-zero")},
      {"--window-sort", "--window-sort needs off or current", "off|current  car window sorting (default automatic)",
       [](RunOptions& o, std::string_view v) -> Result<> {
         const auto sort = mode_word::parse<graphics::Sort>(v);
         if (!sort) return fail("--window-sort needs off or current");
         o.graphics.window_sort = *sort;
         // The default is automatic sorting, and this flag is what marks a choice by the user.
         // Without it, an explicit "off" or "current" could not be told from the field's initial
         // value.
         o.graphics.window_sort_given = true;
         return {};
       }},
      {"--car-transparent-sort", "--car-transparent-sort needs off or current",
       "off|current  car transparency sorting (default off)",
       graphics_choice(&G::car_transparent_sort, "--car-transparent-sort needs off or current")},
  };
  // Returned by reference, so every caller sees the same vector and no setter is copied.
  return options;
}

}  // namespace

// The span points into the static table and needs no owner. The table function itself stays
// private to this file, so this is the one way to reach the rendering entries.
std::span<const Option> rendering_options() { return table(); }

}  // namespace quor_app::options
