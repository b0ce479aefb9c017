/*
 * Turns the text of a parameter file into the light block of the front-end material and steps the
 * glow pulse. Lights::read strips comments, cuts out one group and perhaps one zone, and gathers
 * their parameters in a map; from_params then fills a record, keeping the record's own defaults
 * where a name is absent or unusable. Lights::constants packs that record into rows for a given
 * camera and pulse value. The pulse value is meant to come from Pulse::advance, whose phase is the
 * one piece of state carried between calls.
 */
#include "quor_app/osd/front_end_art/lights.hpp"

#include <cmath>
#include <numbers>

#include "quor_base/text/parse.hpp"
#include "quor_base/text/unicode.hpp"

namespace quor_app::fe3d {

namespace {

constexpr std::string_view comment_open = "<!--";
constexpr std::string_view comment_close = "-->";

std::string without_comments(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t open = text.find(comment_open, at);
    if (open == std::string_view::npos) {
      out.append(text.substr(at));
      break;
    }
    out.append(text.substr(at, open - at));
    // The search starts past the whole opening mark, so the dashes of the opening cannot also
    // serve as the start of the closing mark.
    const std::size_t close = text.find(comment_close, open + comment_open.size());
    if (close == std::string_view::npos) break;  // an unterminated comment hides the rest
    at = close + comment_close.size();
  }
  return out;
}

// The words match in lower case alone; any other text, "TRUE" included, must read as a float or
// the result is none.
std::optional<float> value_of(std::string_view raw) {
  const std::string_view text = quor_base::unicode::trim(raw);
  if (text == "false") return 0.0f;
  if (text == "true") return 1.0f;
  const auto parsed = quor_base::parse::f32(text);
  if (!parsed) return std::nullopt;
  return *parsed;
}

// All or nothing: one missing or unreadable component rejects the triple, so a caller never sees a
// partly filled list.
std::optional<std::vector<float>> three(std::string_view element, std::string_view x, std::string_view y,
                                        std::string_view z) {
  std::vector<float> out;
  for (const std::string_view name : {x, y, z}) {
    const auto text = attr(element, name);
    if (!text) return std::nullopt;
    const auto value = value_of(*text);
    if (!value) return std::nullopt;
    out.push_back(*value);
  }
  return out;
}

// The text after `<{tag}="{name}"` up to the next `end`; none when either is missing.
std::optional<std::string_view> section(std::string_view text, std::string_view opening, std::string_view name,
                                        std::string_view end) {
  // The closing quote is part of the search text, so asking for "zone_2" does not match "zone_22".
  const std::string head = std::string(opening) + "\"" + std::string(name) + "\"";
  const std::size_t start = text.find(head);
  if (start == std::string_view::npos) return std::nullopt;
  const std::size_t stop = text.find(end, start);
  if (stop == std::string_view::npos) return std::nullopt;
  // The cut starts at the opening tag itself and leaves the end marker out. It is a view into
  // text, which must outlive it.
  return text.substr(start, stop - start);
}

const std::vector<float>* find(const Params& params, std::string_view name) {
  const auto it = params.find(name);
  return it == params.end() ? nullptr : &it->second;
}

// A list of the wrong length falls back as a whole instead of being padded or cut, whereas
// first_or accepts any list that is not empty.
std::array<float, 3> three_or(const Params& params, std::string_view name, std::array<float, 3> fallback) {
  const auto* values = find(params, name);
  if (values == nullptr || values->size() != 3) return fallback;
  return {(*values)[0], (*values)[1], (*values)[2]};
}

float first_or(const Params& params, std::string_view name, float fallback) {
  const auto* values = find(params, name);
  return values == nullptr || values->empty() ? fallback : values->front();
}

bool flag(const Params& params, std::string_view name) { return first_or(params, name, 0.0f) != 0.0f; }

Row row(std::array<float, 3> xyz, float w) { return {xyz[0], xyz[1], xyz[2], w}; }
std::array<float, 3> scaled(std::array<float, 3> v, float by) { return {v[0] / by, v[1] / by, v[2] / by}; }

}  // namespace

// The leading space keeps "name" from matching inside "filename", and the equals sign and quote
// keep "value" from matching "valueR". A tab or line break before the name does not count as the
// space. An empty value is found and returned as empty text, distinct from none.
std::optional<std::string_view> attr(std::string_view element, std::string_view name) {
  const std::string head = " " + std::string(name) + "=\"";
  const std::size_t start = element.find(head);
  if (start == std::string_view::npos) return std::nullopt;
  const std::size_t from = start + head.size();
  const std::size_t stop = element.find('"', from);
  if (stop == std::string_view::npos) return std::nullopt;
  return element.substr(from, stop - from);
}

void read_params(std::string_view text, Params& params) {
  constexpr std::string_view open = "<Param ";
  constexpr std::string_view close = "/>";
  std::size_t at = 0;
  while (true) {
    const std::size_t start = text.find(open, at);
    if (start == std::string_view::npos) return;
    const std::size_t stop = text.find(close, start);
    const std::string_view element = text.substr(start, stop == std::string_view::npos ? std::string_view::npos : stop - start);
    // Moved on before any of the skips below, so a rejected element cannot be found again and loop
    // forever. An element without its end runs to the end of the text and is the last one read.
    at = stop == std::string_view::npos ? text.size() : stop;
    const auto name = attr(element, "name");
    if (!name) continue;
    std::optional<std::vector<float>> values;
    if (const auto value = attr(element, "value")) {
      // Once "value" is present the triples are not tried, even if it does not read.
      if (const auto one = value_of(*value)) values = std::vector<float>{*one};
    } else {
      values = three(element, "valueR", "valueG", "valueB");
      if (!values) values = three(element, "valueX", "valueY", "valueZ");
    }
    if (!values) continue;
    params.insert_or_assign(std::string(*name), std::move(*values));
  }
}

std::optional<Lights> Lights::read(std::string_view raw, std::string_view group, std::optional<std::string_view> zone) {
  // The group and zone below are views into this copy, so it must live until their parameters have
  // been read into the map.
  const std::string text = without_comments(raw);
  const auto group_text = section(text, "<ParameterGroup name=", group, "</ParameterGroup>");
  if (!group_text) return std::nullopt;
  Params params;
  // The group's own parameters stop at its first zone; those written between or after zones are
  // dropped. With no zone, find gives npos and substr keeps the whole group.
  read_params(group_text->substr(0, group_text->find("<Zone")), params);
  if (zone) {
    // Searched within the group's text, so a zone of the same id in another group cannot be
    // picked. Reading it after the group lets its values replace the group's.
    const auto zone_text = section(*group_text, "<Zone id=", *zone, "</Zone>");
    if (!zone_text) return std::nullopt;
    read_params(*zone_text, params);
  }
  return from_params(params);
}

Directional Lights::directional(const Params& params, std::string_view prefix) {
  const std::string p(prefix);
  Directional d;
  // The member's current value serves as the fallback, so the defaults live in the struct's
  // initialisers alone.
  d.colour = three_or(params, p + "_colour", d.colour);
  d.elevation = first_or(params, p + "_elevation", d.elevation);
  d.bearing = first_or(params, p + "_bearing", d.bearing);
  d.diff_scale = first_or(params, p + "_diff_scale", d.diff_scale);
  d.spec_scale = first_or(params, p + "_spec_scale", d.spec_scale);
  d.locked = flag(params, p + "_locked");
  return d;
}

Lights Lights::from_params(const Params& params) {
  Lights l;
  l.ambient = three_or(params, "ambient", l.ambient);
  l.d3_colour = three_or(params, "d3_colour", l.d3_colour);
  l.r_min = three_or(params, "r_min", l.r_min);
  l.r_max = three_or(params, "r_max", l.r_max);
  l.r_gamma = first_or(params, "r_gamma", l.r_gamma);
  l.r_scale = first_or(params, "r_scale", l.r_scale);
  l.dirt_Level = first_or(params, "dirt_Level", l.dirt_Level);
  l.pattern_Level = first_or(params, "pattern_Level", l.pattern_Level);
  l.g_swing = first_or(params, "g_swing", l.g_swing);
  l.g_rate = first_or(params, "g_rate", l.g_rate);
  l.g_level = first_or(params, "g_level", l.g_level);
  l.g_variance = first_or(params, "g_variance", l.g_variance);
  l.d1 = directional(params, "d1");
  l.d2 = directional(params, "d2");
  l.d3_locked = flag(params, "d3_locked");
  return l;
}

std::array<float, 3> direction(const Directional& light, const std::optional<CameraMatrix>& camera) {
  const float phi = light.elevation * std::numbers::pi_v<float>;
  const float theta = light.bearing * 2.0f * std::numbers::pi_v<float>;
  std::array<float, 3> dir{std::sin(theta) * std::cos(phi), std::sin(phi), std::cos(theta) * std::cos(phi)};
  if (!light.locked || !camera) return dir;
  const CameraMatrix& m = *camera;
  std::array<float, 3> turned{};
  for (std::size_t row = 0; row < 3; ++row) {
    // The first index of m is the column, so this is the matrix times dir: a third column of (1,
    // 0, 0) turns (0, 0, 1) into (1, 0, 0).
    turned[row] = m[0][row] * dir[0] + m[1][row] * dir[1] + m[2][row] * dir[2];
  }
  const float length = std::sqrt(turned[0] * turned[0] + turned[1] * turned[1] + turned[2] * turned[2]);
  // Written as a negated comparison so that a NaN length is caught along with zero; infinity needs
  // the second test.
  if (!(length > 0.0f) || !std::isfinite(length)) return {0.0f, 0.0f, 0.0f};
  return {turned[0] / length, turned[1] / length, turned[2] / length};
}

Constants Lights::constants(const std::optional<CameraMatrix>& camera, float pulse) const {
  Constants k;
  k.ref_min_gamma = row(r_min, r_gamma);
  k.ref_max_scale = row(r_max, r_scale);
  k.ambient = row(scaled(ambient, 255.0f), 0.0f);
  k.d1dirds = row(direction(d1, camera), d1.diff_scale);
  k.d1colss = row(scaled(d1.colour, 255.0f), d1.spec_scale);
  k.d2dirds = row(direction(d2, camera), d2.diff_scale);
  k.d2colss = row(scaled(d2.colour, 255.0f), d2.spec_scale);
  k.d3dir = row(third_light, 0.0f);
  k.d3col = row(scaled(d3_colour, 255.0f), 0.0f);
  // The pulse adds to the level in proportion to the variance: 0.8 + 0.5 * 0.5 = 1.05. Nothing
  // clamps the sum to 1.
  k.glowdirtpattern = {g_level + pulse * g_variance, dirt_Level, pattern_Level, 0.0f};
  return k;
}

float Pulse::at(float phase, float swing) {
  // The strict comparison sends a swing of 0 at phase 0 to the fall, avoiding 0 / 0. With a swing
  // of 0.25, phase 0.125 gives 0.5 on the rise and phase 0.625 gives 1 - 0.375 / 0.75 = 0.5 on the
  // fall.
  if (phase < swing) return phase / swing;
  const float fall = 1.0f - swing;
  if (fall == 0.0f) return 1.0f;
  return 1.0f - (phase - swing) / fall;
}

float Pulse::advance(float seconds, float rate, float swing) {
  phase += seconds * rate;
  // Removing the whole part copes with a step that spans several cycles: 3.25 becomes 0.25.
  if (phase > 1.0f) phase -= std::floor(phase);
  return at(phase, swing);
}

}  // namespace quor_app::fe3d
