/*
 * Reads the placements of number decals out of a car decal XML document, and parses numbers of one
 * to three digits. `read_numbers` pulls events from an XML reader and enforces the structure
 * itself with a stack of open element names: one CarDecalSet, Decals inside it, Instances inside
 * those. An element's attributes are gathered into a map first, which `placement` turns into
 * bounded values for number decals. The first refusal ends the reading, so no partial list is
 * returned.
 */
#include "quor_formats/render/car_decals.hpp"

#include <cmath>
#include <map>
#include <optional>
#include <string>

#include "quor_base/result.hpp"
#include "quor_base/text/parse.hpp"
#include "quor_base/text/utf8.hpp"
#include "quor_formats/container/xml.hpp"

namespace quor_formats::car_decals {

Result<Number> Number::parse(std::string_view text) {
  // The characters are kept, not a numeric value, so "07" is stored as two digits, apart from "7".
  // Empty text is refused.
  if (text.empty() || text.size() > 3) return fail(0, bad_number);
  Number out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return fail(0, bad_number);
    out.digits_[i] = text[i];
  }
  out.count_ = static_cast<std::uint8_t>(text.size());
  return out;
}

std::ostream& operator<<(std::ostream& out, const Number& number) { return out << number.digits(); }

namespace {

using Map = std::map<std::string_view, std::string_view>;

bool blank(std::string_view text) {
  return text.find_first_not_of(" \t\n\r") == std::string_view::npos;
}

Result<Map> attributes(const xml::Event& event) {
  Map out;
  auto scan = event.attributes();
  while (auto next = scan.next()) {
    if (!*next) return fail(event.offset, "invalid car decal attribute");
    const xml::Attribute& a = **next;
    // The map stores views of the values as they stand, without decoding, so a value holding an
    // entity reference is refused rather than passed on raw.
    if (!quor_base::utf8::valid(a.value) || a.value.find('&') != std::string_view::npos) {
      return fail(event.offset, "invalid car decal value");
    }
    if (!out.emplace(a.name, a.value).second) return fail(event.offset, "duplicate car decal attribute");
  }
  return out;
}

Result<float> scalar(const Map& map, std::string_view name, std::uint64_t at) {
  const auto found = map.find(name);
  if (found == map.end()) return fail(at, "number decal field absent");
  const auto value = quor_base::parse::f32(found->second);
  if (!value) return fail(at, "invalid number decal scalar");
  if (!std::isfinite(*value)) return fail(at, "nonfinite number decal scalar");
  return *value;
}

Result<Placement> placement(const Map& map, std::uint64_t at) {
  Placement p;
  QUOR_TRY(p.pos_u, scalar(map, "posU", at));
  QUOR_TRY(p.pos_v, scalar(map, "posV", at));
  QUOR_TRY(p.width, scalar(map, "width", at));
  QUOR_TRY(p.height, scalar(map, "height", at));
  QUOR_TRY(p.rotation, scalar(map, "rotation", at));
  const auto flip = map.find("flip");
  if (flip == map.end()) return fail(at, "number decal field absent");
  if (flip->second != "true" && flip->second != "false") return fail(at, "invalid decal flip");
  p.flip = flip->second == "true";
  const auto unit = [](float v) { return v >= 0.0f && v <= 1.0f; };
  const auto extent = [](float v) { return v > 0.0f && v <= 1.0f; };
  // Positions may be exactly 0 or 1, but a width or height of 0 is refused. The rotation may have
  // either sign, up to 3600.
  if (!unit(p.pos_u) || !unit(p.pos_v) || !extent(p.width) || !extent(p.height) || !(std::fabs(p.rotation) <= 3600.0f)) {
    return fail(at, "number decal outside supported bounds");
  }
  return p;
}

}  // namespace

Result<std::vector<Placement>> read_numbers(Bytes bytes) {
  if (bytes.size() > max_bytes) return fail(0, "car decal XML exceeds bound");
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  // With these options the balance of tags is settled here: the stack is compared at each end tag
  // and must be empty at the end of the document.
  xml::Reader reader(text, {.allow_unmatched_end = true, .allow_open_at_end = true});
  std::vector<std::string_view> open;
  std::vector<Placement> out;
  bool set_seen = false;
  bool number_decal = false;  // whether the open Decal is a number decal
  std::size_t instances = 0;
  for (;;) {
    const std::uint64_t at = reader.position();
    const auto event = reader.next();
    if (!event) {
      const auto m = event.error().message;
      if (m == xml::mismatched_end || m == xml::unmatched_end) return fail(at, "unbalanced car decal XML");
      return fail(at, "malformed car decal XML");
    }
    switch (event->kind) {
      case xml::Kind::eof:
        // A well-balanced document without a single number decal instance is refused too.
        if (!set_seen || !open.empty() || out.empty()) return fail(0, "number decal set absent or incomplete");
        return out;
      case xml::Kind::declaration:
      case xml::Kind::comment:
        continue;
      case xml::Kind::text:
        if (!blank(event->content)) return fail(at, "unsupported car decal XML content");
        continue;
      case xml::Kind::cdata:
      case xml::Kind::instruction:
      case xml::Kind::doctype:
      case xml::Kind::reference:
        return fail(at, "unsupported car decal XML content");
      case xml::Kind::end:
        if (open.empty() || open.back() != event->name) return fail(at, "unbalanced car decal XML");
        open.pop_back();
        continue;
      case xml::Kind::start:
      case xml::Kind::empty:
        break;
    }
    QUOR_TRY(const Map map, attributes(*event));
    const bool start = event->kind == xml::Kind::start;
    const std::string_view name = event->name;
    // An empty-element root is refused, as is a second set after the first has closed.
    if (open.empty() && name == "CarDecalSet" && start && !set_seen) {
      set_seen = true;
    } else if (open.size() == 1 && open[0] == "CarDecalSet" && name == "Decal") {
      const auto type = map.find("type");
      if (type == map.end()) return fail(at, "decal type absent");
      // Set anew at each Decal. An Instance is accepted only directly inside an open Decal, so it
      // sees the flag of its own parent.
      number_decal = type->second == "number";
    } else if (open.size() == 2 && open[1] == "Decal" && name == "Instance") {
      // Counts the instances of other decal types as well, though only those of number decals are
      // read as placements.
      if (++instances > max_instances) return fail(at, "too many car decal instances");
      if (number_decal) {
        QUOR_TRY(const Placement p, placement(map, at));
        out.push_back(p);
      }
    } else {
      return fail(at, "unexpected car decal structure");
    }
    // An empty element stays off the stack, since nothing can nest in it and no end tag will pop
    // it.
    if (start) open.push_back(name);
  }
}

}  // namespace quor_formats::car_decals
