/*
 * Reads colour-grading controls from effect XML in two stages. First parameters() feeds the
 * reader's events to a Walk, which gathers the texts of one effect's colour group into a map and
 * refuses duplicates and bad nesting. Then read() and read_balance() turn entries of that map into
 * range-checked numbers and colours: the former fails on a missing control, the latter falls back
 * to a default. Balance::lerp works apart from the parsing and blends two finished sets.
 */
#include "quor_formats/track/graphics_grade.hpp"

#include <cmath>
#include <optional>
#include <utility>
#include <vector>

#include "quor_base/items.hpp"
#include "quor_base/text/parse.hpp"
#include "quor_base/result.hpp"
#include "quor_base/text/text.hpp"
#include "quor_base/text/unicode.hpp"
#include "quor_base/text/utf8.hpp"
#include "quor_formats/container/xml.hpp"

namespace quor_formats::graphics_grade {
namespace {

// The walk's state: the nesting depth, the selected effect and its colour group while open (with
// the depth they opened at), how many of each were seen, and the one parameter being collected.
struct Walk {
  // A view of the caller's name, which must outlive the walk.
  std::string_view effect;
  std::size_t depth = 0;
  // Depths count the element itself, so the document's root is at 1. An open effect or group is
  // left when an end tag arrives at the same depth.
  std::optional<std::size_t> effect_depth;
  std::optional<std::size_t> group_depth;
  // These counts never go down, so at the end of the input they still show a second effect or
  // group that has long been closed.
  std::size_t effects = 0;
  std::size_t groups = 0;
  std::optional<std::pair<std::string, std::string>> param;
  Parameters out;

  // Reads the attributes of every element, selected or not, so a malformed one anywhere fails the
  // walk. Without a "name" attribute the name stays empty and equals no effect.
  Result<void> start(const xml::Event& event) {
    std::optional<std::string> name;
    auto attributes = event.attributes();
    while (auto attribute = attributes.next()) {
      if (!*attribute) return fail("invalid grade attribute");
      if ((*attribute)->name != "name") continue;
      name = xml::normalise((*attribute)->value);
      if (!name) return fail("invalid grade name");
    }
    // Raised before the depth is recorded; end() compares first and lowers afterwards, so both see
    // the same number. An effect directly under the root records 2 and is closed by the end tag
    // met at depth 2.
    ++depth;
    if (event.name == "Effect" && name == effect) {
      ++effects;
      effect_depth = depth;
    } else if (event.name == "ParameterGroup" && name == "ColourBalance" && effect_depth) {
      // Groups count only inside the selected effect, so other effects may have a "ColourBalance"
      // of their own.
      ++groups;
      group_depth = depth;
    } else if (event.name == "Param" && group_depth) {
      if (param) return fail("nested grade parameter");
      if (!name) return fail("unnamed grade parameter");
      param.emplace(std::move(*name), std::string{});
    }
    return {};
  }

  // Text is appended, not assigned, because one parameter may get several text events: with a
  // comment between "1." and "5" the value is still "1.5". Text outside a parameter is dropped
  // unchecked.
  Result<void> text(std::string_view raw) {
    if (!param) return {};
    if (!quor_base::utf8::valid(raw)) return fail("invalid grade text");
    param->second += raw;
    return {};
  }

  Result<void> end(std::string_view name) {
    if (name == "Param" && param) {
      // Moving the pair out leaves the optional engaged, so it needs the reset; otherwise the next
      // parameter would count as nested.
      auto [key, value] = std::move(*param);
      param.reset();
      if (!out.emplace(std::move(key), std::string(quor_base::unicode::trim(value))).second) {
        return fail("duplicate grade parameter");
      }
    }
    // Must come before the depth is lowered, or the group would seem open for one level too many.
    if (group_depth == depth) group_depth.reset();
    // A stray end tag would wrap the unsigned depth around below zero.
    if (depth == 0) return fail("invalid grade nesting");
    if (effect_depth == depth) effect_depth.reset();
    --depth;
    return {};
  }
};

// Picks the spelling that the file uses. parameters() refuses a map with both, so the choice is
// never ambiguous; with neither, the usual spelling is looked up and the caller's rule for a
// missing control applies.
std::string_view brightness_key(const Parameters& params) {
  return params.contains("brighness") ? "brighness" : "brightness";
}

// A control that may be absent: its default, else checked like `number`.
Result<float> optional_number(const Parameters& params, std::string_view name, float absent, float minimum,
                              float maximum) {
  if (!params.contains(name)) return absent;
  return number(params, name, minimum, maximum);
}

// The default stands in for an absent colour only; one that is present but malformed is still an
// error.
Result<Rgb> optional_colour(const Parameters& params, std::string_view name, const Rgb& absent) {
  if (!params.contains(name)) return absent;
  return colour(params, name);
}

// Weighting both ends gives exactly a at t = 0 and exactly b at t = 1 for finite values. From 2 to
// 4 at t = 0.25 it gives 0.75 * 2 + 0.25 * 4 = 2.5.
float mix(float a, float b, float t) { return (1.0f - t) * a + t * b; }

template <std::size_t N>
std::array<float, N> mix(const std::array<float, N>& a, const std::array<float, N>& b, float t) {
  std::array<float, N> out{};
  for (std::size_t i = 0; i < N; ++i) out[i] = mix(a[i], b[i], t);
  return out;
}

}  // namespace

std::string Grade::debug() const {
  using quor_base::text::debug;
  // The using declaration above makes these calls find the text helpers; without it the name would
  // mean this member, which takes no argument.
  return "Grade { saturation: " + debug(saturation) + ", contrast: " + debug(contrast) +
         ", brightness: " + debug(brightness) + ", gamma: " + debug(gamma) + ", maximum: " + debug(maximum) +
         ", tint_amount: " + debug(tint_amount) + ", tint_rgb: " + quor_base::text::list(tint_rgb) + " }";
}

// Starts from a default Balance and overwrites it field by field, so a field added to the struct
// needs a line here or the blend will return its default.
Balance Balance::lerp(const Balance& a, const Balance& b, float t) {
  if (t < 0.0f) t = 0.0f;
  if (t > 1.0f) t = 1.0f;
  Balance out;
  out.vignette_scale = mix(a.vignette_scale, b.vignette_scale, t);
  out.vignette_offset = mix(a.vignette_offset, b.vignette_offset, t);
  out.contrast = mix(a.contrast, b.contrast, t);
  out.brightness = mix(a.brightness, b.brightness, t);
  out.maximum = mix(a.maximum, b.maximum, t);
  out.colour = mix(a.colour, b.colour, t);
  out.tint_amount = mix(a.tint_amount, b.tint_amount, t);
  out.tint_rgb = mix(a.tint_rgb, b.tint_rgb, t);
  out.vignette_amount = mix(a.vignette_amount, b.vignette_amount, t);
  out.vignette_shape = mix(a.vignette_shape, b.vignette_shape, t);
  out.vignette_rgb = mix(a.vignette_rgb, b.vignette_rgb, t);
  // The angle blends as a plain number, not along the shorter arc: halfway from 350 to -350 is 0.
  out.vignette_rotation = mix(a.vignette_rotation, b.vignette_rotation, t);
  out.vignette_transition = mix(a.vignette_transition, b.vignette_transition, t);
  return out;
}

// Runs the walk to the end of the input even after the selected group has closed, since a second
// match or a later fault must still be refused.
Result<Parameters> parameters(Bytes bytes, std::string_view effect) {
  if (bytes.size() > max_bytes) return fail("grade XML exceeds bound");
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  // Stray end tags and elements left open are the walk's own faults, with its own messages.
  xml::Reader reader(text, {.allow_unmatched_end = true, .allow_open_at_end = true});
  Walk walk;
  walk.effect = effect;
  for (;;) {
    auto event = reader.next();
    if (!event) return fail(reader.position(), "invalid grade XML");
    switch (event->kind) {
      case xml::Kind::start:
        QUOR_TRY(walk.start(*event));
        break;
      case xml::Kind::text:
        QUOR_TRY(walk.text(event->content));
        break;
      case xml::Kind::end:
        QUOR_TRY(walk.end(event->name));
        break;
      // These kinds leave the walk as it is, the depth included.
      case xml::Kind::empty:
      case xml::Kind::comment:
      case xml::Kind::declaration:
      case xml::Kind::instruction:
        break;
      // Refused anywhere in the file; skipping a CDATA section or a reference inside a parameter
      // would silently shorten its value.
      case xml::Kind::cdata:
      case xml::Kind::doctype:
      case xml::Kind::reference:
        return fail("unsupported grade XML content");
      case xml::Kind::eof:
        // A depth above 0 means that an element was left open, which the reader was told to let
        // through.
        if (walk.depth != 0 || walk.effects != 1 || walk.groups != 1) {
          return fail("expected one selected effect and color group");
        }
        if (walk.out.contains("brighness") && walk.out.contains("brightness")) {
          return fail("ambiguous grade brightness");
        }
        // The map is a member of the walk, so a plain return would copy it.
        return std::move(walk.out);
    }
  }
}

Result<float> number(const Parameters& params, std::string_view name, float minimum, float maximum) {
  const auto found = params.find(name);
  if (found == params.end()) return fail("missing grade control");
  const auto value = quor_base::parse::f32(found->second);
  if (!value) return fail("invalid grade number");
  // The finite check is needed beside the bounds because NaN compares false with both. The bounds
  // themselves are allowed values.
  if (!std::isfinite(*value) || *value < minimum || *value > maximum) return fail("grade control outside bound");
  return *value;
}

// All four channels must parse as 8-bit integers, but alpha is then dropped: "255, 0, 51, 128"
// gives 1.0, 0.0 and 0.2.
Result<Rgb> colour(const Parameters& params, std::string_view name) {
  const auto found = params.find(name);
  if (found == params.end()) return fail("missing grade colour");
  std::vector<std::uint8_t> channels;
  for (const std::string_view piece : quor_base::split_trimmed(found->second, ',')) {
    const auto channel = quor_base::parse::integer<std::uint8_t>(piece);
    if (!channel) return fail("invalid grade colour");
    channels.push_back(*channel);
  }
  if (channels.size() != 4) return fail("expected RGBA grade colour");
  return Rgb{static_cast<float>(channels[0]) / 255.0f, static_cast<float>(channels[1]) / 255.0f,
             static_cast<float>(channels[2]) / 255.0f};
}

// Controls are checked in the order written, so with several faults the first line to fail decides
// the error. Parameters not asked for here are ignored.
Result<Grade> read(Bytes bytes, std::string_view effect) {
  QUOR_TRY(const Parameters params, parameters(bytes, effect));
  Grade grade;
  QUOR_TRY(grade.tint_rgb, colour(params, "tintColour"));
  QUOR_TRY(grade.saturation, number(params, "colour", 0.0f, 2.0f));
  QUOR_TRY(grade.contrast, number(params, "contrast", 0.0f, 4.0f));
  QUOR_TRY(grade.brightness, number(params, brightness_key(params), -1.0f, 1.0f));
  QUOR_TRY(grade.gamma, number(params, "gamma", 0.1f, 4.0f));
  // The lower bound keeps the maximum above zero, whereas read_balance() accepts 0 for the same
  // parameter.
  QUOR_TRY(grade.maximum, number(params, "maxbrightness", 0.001f, 32.0f));
  QUOR_TRY(grade.tint_amount, number(params, "tintAmount", 0.0f, 1.0f));
  return grade;
}

// The defaults passed here repeat the member initialisers of Balance, so change both together to
// keep an empty group equal to a default Balance. Present values are held to their bounds as in
// read(); "gamma" is not looked at.
Result<Balance> read_balance(Bytes bytes, std::string_view effect) {
  QUOR_TRY(const Parameters params, parameters(bytes, effect));
  Balance b;
  QUOR_TRY(b.contrast, optional_number(params, "contrast", 1.0f, 0.0f, 4.0f));
  QUOR_TRY(b.brightness, optional_number(params, brightness_key(params), 0.0f, -1.0f, 1.0f));
  QUOR_TRY(b.maximum, optional_number(params, "maxbrightness", 32.0f, 0.0f, 32.0f));
  QUOR_TRY(b.colour, optional_number(params, "colour", 1.0f, 0.0f, 2.0f));
  QUOR_TRY(b.tint_amount, optional_number(params, "tintAmount", 0.0f, 0.0f, 1.0f));
  QUOR_TRY(b.tint_rgb, optional_colour(params, "tintColour", {1.0f, 1.0f, 1.0f}));
  QUOR_TRY(b.vignette_amount, optional_number(params, "vignetteAmount", 0.0f, 0.0f, 1.0f));
  QUOR_TRY(b.vignette_shape, optional_number(params, "vignetteShape", 1.0f, 0.0f, 4.0f));
  QUOR_TRY(b.vignette_rgb, optional_colour(params, "vignetteColour", {0.0f, 0.0f, 0.0f}));
  // X goes to index 0 and Y to index 1. Scales start at 0.01, so a scale read from a file is never
  // zero or negative.
  QUOR_TRY(b.vignette_scale[0], optional_number(params, "vignetteScaleX", 1.0f, 0.01f, 16.0f));
  QUOR_TRY(b.vignette_scale[1], optional_number(params, "vignetteScaleY", 1.0f, 0.01f, 16.0f));
  QUOR_TRY(b.vignette_offset[0], optional_number(params, "vignetteOffsetX", 0.0f, -4.0f, 4.0f));
  QUOR_TRY(b.vignette_offset[1], optional_number(params, "vignetteOffsetY", 0.0f, -4.0f, 4.0f));
  QUOR_TRY(b.vignette_rotation, optional_number(params, "vignetteRotation", 0.0f, -360.0f, 360.0f));
  QUOR_TRY(b.vignette_transition, optional_number(params, "vignetteTransition", 1.0f, 0.01f, 16.0f));
  return b;
}

}  // namespace quor_formats::graphics_grade
