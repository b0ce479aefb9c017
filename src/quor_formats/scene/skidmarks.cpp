/*
 * Reads skid-mark profiles from text XML in a single pass over the reader's events. For each start
 * or empty element, read gathers the attributes as views, then either takes the root's offset or
 * has surface build an entry, which calls layer once per mark layer. The numbers go through
 * number, which stamps errors with the position of the current event. The first error ends the
 * read, and the result holds copies only, with no view into the input.
 */
#include "quor_formats/scene/skidmarks.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <utility>

#include "quor_base/text/parse.hpp"
#include "quor_base/result.hpp"
#include "quor_base/text/unicode.hpp"
#include "quor_base/text/utf8.hpp"
#include "quor_formats/container/xml.hpp"

namespace quor_formats::skidmarks {
namespace {

using Attributes = std::vector<std::pair<std::string_view, std::string_view>>;

std::optional<std::string_view> find(const Attributes& attributes, std::string_view name) {
  for (const auto& [key, value] : attributes) {
    if (key == name) return value;
  }
  return std::nullopt;
}

// A number attribute, or its default when absent.
Result<float> scalar(const Attributes& attributes, std::string_view name, float absent, std::uint64_t at) {
  const auto text = find(attributes, name);
  if (!text) return absent;
  return number(*text, at);
}

// Attribute names are made by joining prefix and suffix: "sideSkid" with "StartU" looks up
// "sideSkidStartU", and the empty suffix looks up "sideSkid" itself. With no such attributes the
// result equals a default SkidLayer, so the defaults here must match those in the struct.
Result<SkidLayer> layer(const Attributes& attributes, std::string_view prefix, std::uint64_t at) {
  const auto field = [&](std::string_view suffix, float absent) {
    return scalar(attributes, std::string(prefix) + std::string(suffix), absent, at);
  };
  SkidLayer out;
  QUOR_TRY(const float enabled, field("", 0.0f));
  out.enabled = enabled != 0.0f;
  QUOR_TRY(out.start_u, field("StartU", 0.0f));
  QUOR_TRY(out.end_u, field("EndU", 0.0f));
  QUOR_TRY(out.normal_depth_lower_bound, field("NormalDepthLowerBound", 0.0f));
  QUOR_TRY(out.normal_depth_upper_bound, field("NormalDepthUpperBound", 0.0f));
  QUOR_TRY(out.fade_lower_bound, field("FadeLowerBound", 0.0f));
  QUOR_TRY(out.fade_upper_bound, field("FadeUpperBound", 0.0f));
  QUOR_TRY(out.width_scale, field("WidthScale", 1.0f));
  return out;
}

Result<Surface> surface(const Attributes& attributes, std::uint64_t at) {
  const auto name = find(attributes, "name");
  if (!name) return fail(at, "unnamed skidmark surface");
  // The size is counted in bytes, not characters, and the copy below relies on it: a longer name
  // would run past the four-element code array.
  if (name->size() != 4) return fail(at, "skidmark surface name is not four bytes");
  Surface out;
  std::copy(name->begin(), name->end(), out.code.begin());
  QUOR_TRY(out.tread, layer(attributes, "tread", at));
  QUOR_TRY(out.skid, layer(attributes, "skid", at));
  QUOR_TRY(out.side_skid, layer(attributes, "sideSkid", at));
  QUOR_TRY(out.wet_lighting_scale, scalar(attributes, "wetLightingScale", 1.0f, at));
  return out;
}

}  // namespace

Result<float> number(std::string_view text, std::uint64_t offset) {
  const auto value = quor_base::parse::f32(quor_base::unicode::trim(text));
  // Overflow and non-finite values are refused along with text that does not parse, so the floats
  // in a profile are finite.
  if (!value || !std::isfinite(*value)) return fail(offset, "invalid skidmark number");
  return *value;
}

Result<Profiles> read(Bytes bytes) {
  if (bytes.size() > max_bytes) return fail(0, "skidmark profile exceeds bound");
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  xml::Reader reader(text, {.allow_open_at_end = true});
  Profiles out;
  bool root = false;
  for (;;) {
    // Taken before next moves the reader on, so errors point at where the event began.
    const std::uint64_t at = reader.position();
    const auto event = reader.next();
    if (!event) return fail(at, "malformed skidmark XML");
    if (event->kind == xml::Kind::eof) break;
    if (event->kind != xml::Kind::start && event->kind != xml::Kind::empty) continue;

    Attributes attributes;
    auto reading = event->attributes();
    while (auto attribute = reading.next()) {
      if (!*attribute) return fail(at, "malformed skidmark attribute");
      const std::string_view value = (*attribute)->value;
      // Values are used as raw text, so one with an ampersand, and thus any entity reference, is
      // refused instead of being decoded. This check also covers elements whose names are
      // otherwise ignored.
      if (!quor_base::utf8::valid(value) || value.find('&') != std::string_view::npos) {
        return fail(at, "malformed skidmark attribute value");
      }
      attributes.emplace_back((*attribute)->name, value);
    }
    if (event->name == "SKIDMARKS") {
      if (root) return fail(at, "duplicate SKIDMARKS root");
      QUOR_TRY(out.offset, number(find(attributes, "offset").value_or("0"), at));
      root = true;
    } else if (event->name == "SURFACE") {
      // The root stays seen after its end tag: a SURFACE after it still counts.
      if (!root) return fail(at, "SURFACE outside SKIDMARKS");
      // Tested before adding, so the 256th surface is accepted and the 257th fails. Repeated codes
      // are not merged; each keeps its own entry.
      if (out.surfaces.size() >= max_surfaces) return fail(at, "too many skidmark surfaces");
      QUOR_TRY(Surface s, surface(attributes, at));
      out.surfaces.push_back(s);
    }
  }
  if (!root) return fail(0, "missing SKIDMARKS root");
  return out;
}

}  // namespace quor_formats::skidmarks
