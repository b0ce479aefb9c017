/*
 * Reads lighting parameters from text XML under strict structure rules and turns them into
 * range-checked sun, fog and particle values. parameters() walks the events and hands each param
 * to add_parameter(), which fills one map that the typed readers then look up by name. read_sun()
 * and read_sun_colour() get their map through sun_parameters(), which may supply the lenient one
 * instead; read_fog() and read_particle_light() accept the strict map alone. The first failure
 * ends a reader, so no partly filled value is returned.
 */
#include "quor_formats/track/track_lighting.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string_view>
#include <vector>

#include "quor_base/text/parse.hpp"
#include "quor_base/result.hpp"
#include "quor_base/text/unicode.hpp"
#include "quor_base/text/utf8.hpp"
#include "quor_formats/container/xml.hpp"
#include "quor_formats/track/track_environment.hpp"

namespace quor_formats::track_lighting {
namespace {

bool blank(std::string_view text) {
  for (const char c : text) {
    if (!quor_base::unicode::is_ascii_space(c)) return false;
  }
  return true;
}

// One self-closing "param" into the map.
Result<void> add_parameter(const xml::Event& event, Parameters& out) {
  // All attributes are read before their number is judged, so a malformed second attribute is
  // reported as invalid and not as a wrong shape.
  std::vector<xml::Attribute> attributes;
  auto reader = event.attributes();
  while (auto attribute = reader.next()) {
    if (!*attribute) return fail("invalid lighting attribute");
    attributes.push_back(**attribute);
  }
  // The map grows by at most one entry a call, so testing for equality is enough. The test
  // precedes the insertion: with 256 entries stored, a further param gets this message even if its
  // name is already there.
  if (attributes.size() != 1 || out.size() == max_parameters) {
    return fail("lighting parameter shape/count invalid");
  }
  const xml::Attribute& only = attributes.front();
  if (!quor_base::utf8::valid(only.name)) return fail("invalid lighting key");
  auto value = xml::normalise(only.value);
  if (!value) return fail("invalid lighting value");
  // emplace() leaves an existing entry untouched and reports false in second, which is what turns
  // a repeated name into an error here.
  if (!out.emplace(std::string(only.name), std::move(*value)).second) {
    return fail("duplicate lighting parameter");
  }
  return {};
}

// The strict parameters, or for the sun readers the lenient ones when only the structure was
// refused.
Result<Parameters> sun_parameters(Bytes bytes) {
  auto strict = parameters(bytes);
  // The fallback hangs on the message text, so each structural refusal in parameters() has to use
  // the shared constant. A duplicate name or a bad value carries another message and is returned
  // as it is.
  if (strict || strict.error().message != unexpected_structure) return strict;
  QUOR_TRY(auto lenient, track_environment::read_lighting(bytes));
  return std::move(lenient.params);
}

// The view points into the map, which must outlive it.
std::optional<std::string_view> find(const Parameters& params, std::string_view name) {
  const auto found = params.find(name);
  if (found == params.end()) return std::nullopt;
  return std::string_view(found->second);
}

// The messages of one colour parameter.
struct ColourMessages {
  std::string_view invalid;
  std::string_view count;
};

// A colour: the value's pieces between ASCII white space, each a 32-bit float, exactly three.
Result<Rgb> colour(std::string_view text, const ColourMessages& messages) {
  std::vector<float> numbers;
  for (const std::string_view piece : quor_base::unicode::split_ascii(text)) {
    const auto value = quor_base::parse::f32(piece);
    if (!value) return fail(messages.invalid);
    numbers.push_back(*value);
  }
  // Infinity and NaN are not refused here; the callers do that through within(), so a new caller
  // needs such a check too.
  if (numbers.size() != 3) return fail(messages.count);
  return Rgb{numbers[0], numbers[1], numbers[2]};
}

// A negative zero counts as not below 0.
bool within(float value, float low, float high) { return std::isfinite(value) && value >= low && value <= high; }
bool within(const Rgb& rgb, float low, float high) {
  return within(rgb[0], low, high) && within(rgb[1], low, high) && within(rgb[2], low, high);
}

Result<float> sun_angle(const Parameters& params, std::string_view name) {
  const auto text = find(params, name);
  if (!text) return fail("sun angle absent");
  const auto value = quor_base::parse::f32(*text);
  if (!value) return fail("invalid sun angle");
  // The bounds are inclusive: 36000 and -36000 pass. The angle is not wrapped, so 400 stays 400.
  if (!std::isfinite(*value) || std::abs(*value) > 36'000.0f) return fail("sun angle outside supported range");
  return *value;
}

Result<float> fog_scalar(const Parameters& params, std::string_view name) {
  const auto text = find(params, name);
  if (!text) return fail("fog parameter absent");
  const auto value = quor_base::parse::f32(*text);
  if (!value) return fail("invalid fog scalar");
  if (!std::isfinite(*value)) return fail("nonfinite fog scalar");
  return *value;
}

Result<Rgb> particle_colour(const Parameters& params, std::string_view name) {
  const auto text = find(params, name);
  if (!text) return Rgb{1.0f, 1.0f, 1.0f};
  QUOR_TRY(const Rgb rgb,
           colour(*text, {"invalid particle light colour", "particle light colour needs three components"}));
  if (!within(rgb, 0.0f, 32.0f)) return fail("particle light colour outside supported range");
  return rgb;
}

}  // namespace

Result<Parameters> parameters(Bytes bytes) {
  if (bytes.size() > max_bytes) return fail("lighting XML exceeds bound");
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  // The structure rules below judge stray end tags and a root left open themselves.
  xml::Reader reader(text, {.allow_unmatched_end = true, .allow_open_at_end = true});
  // Moves one way, from before to open at the start tag and from open to closed at the end tag.
  // Nothing leads back to before, so a second root is refused.
  enum class Root { before, open, closed } root = Root::before;
  Parameters out;
  for (;;) {
    auto event = reader.next();
    if (!event) return fail(reader.position(), "invalid lighting XML");
    switch (event->kind) {
      case xml::Kind::start:
        // Also refuses a param written with separate start and end tags, since the root is already
        // open by then.
        if (root != Root::before || event->name != "lighting") return fail(unexpected_structure);
        root = Root::open;
        break;
      case xml::Kind::empty:
        // A self-closing lighting fails here too, because the root has not been opened.
        if (root != Root::open || event->name != "param") return fail(unexpected_structure);
        QUOR_TRY(add_parameter(*event, out));
        break;
      case xml::Kind::end:
        if (root != Root::open || event->name != "lighting") return fail(unexpected_structure);
        root = Root::closed;
        break;
      case xml::Kind::text:
        if (!blank(event->content)) return fail(unexpected_structure);
        break;
      case xml::Kind::comment:
      case xml::Kind::declaration:
        break;
      case xml::Kind::cdata:
      case xml::Kind::instruction:
      case xml::Kind::doctype:
      case xml::Kind::reference:
        return fail(unexpected_structure);
      case xml::Kind::eof:
        if (root != Root::closed) return fail(unexpected_structure);
        // The map may be empty, as a root without params is accepted; the typed readers then
        // decide what an absent name means.
        return out;
    }
  }
}

Result<Sun> read_sun(Bytes bytes) {
  QUOR_TRY(const Parameters params, sun_parameters(bytes));
  QUOR_TRY(const float height, sun_angle(params, "heightangle"));
  QUOR_TRY(const float rotation, sun_angle(params, "rotationangle"));
  return Sun{height, rotation};
}

Result<Rgb> read_sun_colour(Bytes bytes) {
  QUOR_TRY(const Parameters params, sun_parameters(bytes));
  const auto text = find(params, "backlight_suncolour");
  if (!text) return fail("sun colour absent");
  QUOR_TRY(Rgb rgb, colour(*text, {"invalid sun colour", "sun colour needs three components"}));
  // Must come before the division: an infinite component divided by itself would be NaN.
  if (!within(rgb, 0.0f, 32.0f)) return fail("sun colour outside supported range");
  // Starting from 1 keeps dim colours as they are: 0.5, 0.25, 0 is divided by 1, while 4, 2, 1 is
  // divided by 4 and becomes 1, 0.5, 0.25.
  const float largest = std::max({1.0f, rgb[0], rgb[1], rgb[2]});
  for (float& c : rgb) c /= largest;
  return rgb;
}

Result<Fog> read_fog(Bytes bytes) {
  QUOR_TRY(const Parameters params, parameters(bytes));
  const auto text = find(params, "fogColour");
  if (!text) return fail("fog colour absent");
  Fog fog;
  QUOR_TRY(fog.colour, colour(*text, {"invalid fog colour", "fog colour must have three components"}));
  QUOR_TRY(fog.base_level, fog_scalar(params, "fogBaseLevel"));
  QUOR_TRY(fog.top_level, fog_scalar(params, "fogTopLevel"));
  QUOR_TRY(fog.distance, fog_scalar(params, "fogDistance"));
  QUOR_TRY(fog.density_cap, fog_scalar(params, "fogDensityCap"));
  QUOR_TRY(fog.brightness, fog_scalar(params, "fogColourBrightness"));
  // A base level equal to the top level is refused. The levels and the distance are known to be
  // finite from fog_scalar(); the colour is not, and within() covers it.
  const bool supported = fog.base_level < fog.top_level && fog.distance >= 0.01f && fog.distance <= 1'000'000.0f &&
                         within(fog.density_cap, 0.0f, 1.0f) && within(fog.brightness, 0.0f, 16.0f) &&
                         within(fog.colour, 0.0f, 16.0f);
  if (!supported) return fail("fog values outside supported range");
  return fog;
}

Result<ParticleLight> read_particle_light(Bytes bytes) {
  QUOR_TRY(const Parameters params, parameters(bytes));
  ParticleLight light;
  // A file with none of the three names gives white for each and still succeeds, but a colour that
  // is present has to be valid.
  QUOR_TRY(light.sun, particle_colour(params, "pfx_suncolour"));
  QUOR_TRY(light.ambient, particle_colour(params, "pfx_ambient"));
  QUOR_TRY(light.unlit_ambient, particle_colour(params, "pfx_unlitambient"));
  return light;
}

}  // namespace quor_formats::track_lighting
