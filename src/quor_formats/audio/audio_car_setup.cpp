/*
 * Parses a binary XML document and picks out one car's audio settings, checking each value before
 * it is stored. The document is a flat array of elements in which a parent names its children by a
 * range of indexes, so lookups check the range first and then search it. The car is selected by
 * name under "Cars", and the gear preset it names is then looked up under the root. The first
 * failed check ends the read with its message, so no partly filled setup is returned.
 */
#include "quor_formats/audio/audio_car_setup.hpp"

#include <cmath>
#include <optional>

#include "quor_base/text/parse.hpp"
#include "quor_base/result.hpp"
#include "quor_formats/container/binxml.hpp"

namespace quor_formats::audio_car_setup {

namespace {

using Elements = std::span<const binxml::Element>;

bool ascii_letter_or_digit(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

std::expected<void, Error> check_range(Elements elements, const binxml::Children& range) {
  // The start is tested first so that the subtraction cannot wrap. Comparing first + count with
  // the size would be wrong for huge values: a start of the largest size_t and a count of 2 add up
  // to 1.
  if (range.first > elements.size() || range.count > elements.size() - range.first) {
    return fail("audio setup children outside document");
  }
  return {};
}

// Name and value must sit in the same attribute and match exactly, including case.
bool has_pair(const binxml::Element& element, std::string_view name, std::string_view value) {
  for (const auto& a : element.attributes) {
    if (a.name == name && a.value == value) return true;
  }
  return false;
}

// The first child named `name` carrying ("name", `selected`); a later sibling with the same
// pair is refused.
std::expected<const binxml::Element*, Error> select(Elements elements, const binxml::Children& range, std::string_view name,
                                                    std::string_view selected, std::string_view absent,
                                                    std::string_view duplicate) {
  QUOR_TRY(check_range(elements, range));
  const binxml::Element* found = nullptr;
  // The loop goes on after a match to catch a second one. An empty range ends as `absent`, not as
  // a missing element.
  for (const std::size_t index : range) {
    const binxml::Element& e = elements[index];
    if (e.name != name || !has_pair(e, "name", selected)) continue;
    if (found != nullptr) return fail(duplicate);
    found = &e;
  }
  if (found == nullptr) return fail(absent);
  return found;
}

std::expected<float, Error> scalar(std::span<const binxml::Attribute> attributes, std::string_view name) {
  QUOR_TRY(const auto text, attribute(attributes, name));
  const auto value = quor_base::parse::f32(text);
  if (!value) return fail("invalid audio setup scalar");
  // The parser lets "inf" and "NaN" through, and NaN compares false with any bound, so finiteness
  // needs its own test. The bound is inclusive: 1000 and -1000 pass, 1000.5 does not.
  if (!std::isfinite(*value) || std::fabs(*value) > 1000.0f) return fail("audio setup scalar bound");
  return *value;
}

std::expected<std::string_view, Error> bank(std::string_view text) {
  if (!is_bank_name(text)) return fail("unsupported audio setup bank name");
  return text;
}

// Each axis must be present; a missing one is an error and does not default to 0.
std::expected<Offset, Error> offset(Elements elements, const binxml::Element& offsets, std::string_view name) {
  QUOR_TRY(const auto element, child(elements, offsets.children, name));
  Offset out{};
  constexpr std::array<std::string_view, 3> axes = {"x", "y", "z"};
  for (std::size_t i = 0; i < 3; ++i) {
    QUOR_TRY(const auto value, scalar(element->attributes, axes[i]));
    out[i] = value;
  }
  return out;
}

std::expected<std::string_view, Error> child_value(Elements elements, const binxml::Element& parent, std::string_view name) {
  QUOR_TRY(const auto element, child(elements, parent.children, name));
  return attribute(element->attributes, "value");
}

}  // namespace

bool is_bank_name(std::string_view text) {
  if (text.empty() || text.size() > 32) return false;
  // The character test is spelled out for ASCII, so the result does not depend on the locale.
  for (const char c : text) {
    if (!ascii_letter_or_digit(c) && c != '_') return false;
  }
  return true;
}

// Finds the one direct child called `name`; none and more than one are both errors. The pointer
// refers into `elements`, so it is valid only as long as the caller keeps that storage.
std::expected<const binxml::Element*, Error> child(std::span<const binxml::Element> elements, const binxml::Children& range,
                                                   std::string_view name) {
  QUOR_TRY(check_range(elements, range));
  if (range.empty()) return fail("missing audio setup element");
  const binxml::Element* found = nullptr;
  for (const std::size_t index : range) {
    if (elements[index].name != name) continue;
    if (found != nullptr) return fail("duplicate audio setup element");
    found = &elements[index];
  }
  if (found == nullptr) return fail("missing audio setup element");
  return found;
}

std::expected<std::string_view, Error> attribute(std::span<const binxml::Attribute> attributes, std::string_view name) {
  // The optional tells an absent attribute from one with an empty value. An empty value is
  // returned as found, and the caller's own check decides on it.
  std::optional<std::string_view> found;
  for (const auto& a : attributes) {
    if (a.name != name) continue;
    if (found) return fail("duplicate audio setup attribute");
    found = a.value;
  }
  if (!found) return fail("missing audio setup attribute");
  return *found;
}

std::expected<std::string_view, Error> path(std::string_view text) {
  constexpr std::string_view prefix = "audio/cars/";
  // The prefix is 11 bytes and the suffix 4, so the shortest accepted path is "audio/cars/.ini"
  // with 15 bytes, and 128 bytes leave 113 between them. Two dots in a row are refused anywhere,
  // even inside a file name such as "..ini".
  bool ok = text.size() >= 11 && text.size() <= 128 && text.starts_with(prefix) && text.ends_with(".ini") &&
            text.size() >= prefix.size() + 4 && text.find("..") == std::string_view::npos;
  // Backslashes, spaces and bytes outside ASCII fail here; `ok` stays false once a check has
  // failed.
  for (const char c : text) ok = ok && (ascii_letter_or_digit(c) || c == '-' || c == '.' || c == '/' || c == '_');
  if (!ok) return fail("unsupported audio setup resource path");
  return text;
}

std::expected<std::uint32_t, Error> frames(std::string_view text) {
  if (text.empty()) return fail("invalid audio setup frame count");
  // The whole text is checked for digits first, so a long number with a stray letter is reported
  // as invalid and not as an overflow.
  for (const char c : text) {
    if (c < '0' || c > '9') return fail("invalid audio setup frame count");
  }
  std::uint64_t value = 0;
  for (const char c : text) {
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    // Testing after each digit keeps the value within 32 bits before the next multiplication, so
    // the 64-bit sum cannot wrap however long the text is. For "4294967296" the ninth digit leaves
    // 429496729 and the tenth gives 4294967296, one too many.
    if (value > 0xFFFF'FFFFull) return fail("audio setup frame count overflow");
  }
  if (value == 0 || value > 10'000'000) return fail("audio setup frame count bound");
  return static_cast<std::uint32_t>(value);
}

std::expected<std::vector<Gear>, Error> gears(std::span<const binxml::Element> elements, const binxml::Children& root_children,
                                              std::string_view preset) {
  QUOR_TRY(const auto presets, child(elements, root_children, "GearPresets"));
  QUOR_TRY(const auto selected, select(elements, presets->children, "Gears", preset, "selected gear preset absent", "duplicate gear preset"));
  const binxml::Children& entries = selected->children;
  // select() checked the range that holds the presets, not the chosen preset's own range, which is
  // walked below.
  QUOR_TRY(check_range(elements, entries));
  if (entries.count < 1 || entries.count > 9) return fail("gear preset count bound");

  std::vector<Gear> out;
  std::size_t position = 1;
  for (const std::size_t index : entries) {
    const binxml::Element& entry = elements[index];
    // Entries must be named Gear1, Gear2 and so on without gaps, so index i of the result is gear
    // i + 1.
    if (entry.name != "Gear" + std::to_string(position)) return fail("gear preset entries out of order");
    QUOR_TRY(const auto base, scalar(entry.attributes, "basePitch"));
    QUOR_TRY(const auto max, scalar(entry.attributes, "maxPitch"));
    QUOR_TRY(const auto sample, attribute(entry.attributes, "sample"));
    QUOR_TRY(const auto name, bank(sample));
    out.push_back(Gear{std::string(name), base, max});
    ++position;
  }
  return out;
}

std::expected<CarSetup, Error> read(std::span<const std::uint8_t> bytes, std::string_view car) {
  // The size is checked before any parsing work is done on the input.
  if (bytes.size() > max_bytes) return fail("audio car setup exceeds bound");
  QUOR_TRY(const auto document, binxml::read(bytes));
  const Elements elements = document.elements;
  if (elements.empty()) return fail("empty audio setup document");
  if (elements[0].name != "CarSetup") return fail("expected CarSetup document");
  const binxml::Element& root = elements[0];

  QUOR_TRY(const auto cars, child(elements, root.children, "Cars"));
  QUOR_TRY(const auto selected, select(elements, cars->children, "Car", car, "selected audio car absent", "duplicate selected audio car"));
  const binxml::Element& c = *selected;

  CarSetup out;
  QUOR_TRY(const auto type, attribute(c.attributes, "type"));
  if (type != "normal") return fail("unsupported audio car type");
  QUOR_TRY(const auto cockpit, attribute(c.attributes, "openCockpit"));
  // Only the exact words "true" and "false" are accepted.
  if (cockpit == "true") {
    out.open_cockpit = true;
  } else if (cockpit != "false") {
    return fail("invalid audio cockpit flag");
  }

  QUOR_TRY(const auto engine_bank, child(elements, c.children, "EngineBank"));
  QUOR_TRY(const auto trims, child(elements, c.children, "VolumeTrims"));
  // Pairs each attribute name with the member it fills, so one loop can apply the same check to
  // all three.
  constexpr std::array<std::pair<std::string_view, float CarSetup::*>, 3> trim_fields = {{
      {"gear", &CarSetup::gear_trim},
      {"engine", &CarSetup::engine_trim},
      {"exhaust", &CarSetup::exhaust_trim},
  }};
  for (const auto& [name, field] : trim_fields) {
    QUOR_TRY(const auto value, scalar(trims->attributes, name));
    out.*field = value;
  }

  QUOR_TRY(const auto offsets, child(elements, c.children, "Offsets"));
  // This order fixes the indexes of `offsets`, for example 2 for the gearbox; changing it changes
  // the meaning of the result.
  constexpr std::array<std::string_view, 4> sources = {"EngineBay", "Exhaust", "GearBox", "Cockpit"};
  for (std::size_t i = 0; i < sources.size(); ++i) {
    QUOR_TRY(const auto value, offset(elements, *offsets, sources[i]));
    out.offsets[i] = value;
  }

  for (const auto& [name, field] : {std::pair{std::string_view("EngineIniFile"), &CarSetup::engine_ini},
                                    std::pair{std::string_view("GearIniFile"), &CarSetup::gear_ini}}) {
    QUOR_TRY(const auto value, child_value(elements, c, name));
    QUOR_TRY(const auto checked, path(value));
    out.*field = std::string(checked);
  }

  QUOR_TRY(const auto engine_value, attribute(engine_bank->attributes, "value"));
  QUOR_TRY(const auto engine_name, bank(engine_value));
  QUOR_TRY(const auto mech_value, child_value(elements, c, "MechBank"));
  QUOR_TRY(const auto mech_name, bank(mech_value));
  // The checked names are views, so they are copied into strings that the result owns.
  out.engine_bank = std::string(engine_name);
  out.mech_bank = std::string(mech_name);

  for (const auto& [name, field] : {std::pair{std::string_view("throttleLength"), &CarSetup::throttle_length},
                                    std::pair{std::string_view("idleLength"), &CarSetup::idle_length}}) {
    QUOR_TRY(const auto text, attribute(engine_bank->attributes, name));
    QUOR_TRY(const auto count, frames(text));
    out.*field = count;
  }

  QUOR_TRY(const auto preset, child_value(elements, c, "GearPreset"));
  // The car holds only the preset's name; the presets are children of the root, and two cars may
  // name the same one.
  QUOR_TRY(auto list, gears(elements, root.children, preset));
  out.gear_presets = std::move(list);
  return out;
}

}  // namespace quor_formats::audio_car_setup
