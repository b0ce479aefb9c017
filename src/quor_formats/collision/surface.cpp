/*
 * Turns a parsed binary XML document into a list of ground materials, stopping at the first error.
 * `read` walks the root's children in order; for a material it decodes the nested mechanics first,
 * then the numbers, colours and sheet flag among the element's own attributes. Absent attributes
 * keep the struct defaults, because the current field value is passed down as the fallback. The
 * mechanics name stays a view, so the document's text must outlive the result.
 */
#include "quor_formats/collision/surface.hpp"

#include <bit>
#include <cmath>
#include <unordered_set>

#include "quor_base/text/ascii.hpp"
#include "quor_base/text/convert.hpp"
#include "quor_base/text/parse.hpp"
#include "quor_base/result.hpp"
#include "quor_base/text/unicode.hpp"
#include "quor_formats/container/binxml.hpp"
#include "quor_formats/core/bytes.hpp"

namespace quor_formats::surface {

namespace {

using quor_base::ascii::iequals;

std::optional<std::string_view> find(std::span<const binxml::Attribute> attributes, std::string_view name) {
  for (const auto& attribute : attributes) {
    if (attribute.name == name) return attribute.value;
  }
  return std::nullopt;
}

// The cast matters where char is signed: a byte such as 0xC3 would be negative there and pass a
// plain comparison with 0x80.
bool ascii(std::string_view text) {
  for (const char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

// The first four characters of a code as the little-endian word it is keyed by; every caller
// passes at least four.
std::uint32_t code_word(std::string_view four) {
  // The load takes bytes 0 to 3, so "ASPH" becomes 0x48505341 with 'A' in the lowest byte.
  const Bytes bytes(reinterpret_cast<const std::uint8_t*>(four.data()), four.size());
  return quor_base::must(load_u32_le(bytes, 0));
}

// The word rule of flags: "true" or "false" in any letter case, else the default stays.
void word(std::span<const binxml::Attribute> attributes, std::string_view name, bool& flag) {
  const auto text = find(attributes, name);
  if (!text) return;
  // Any other text, such as "yes", is passed over without an error.
  if (iequals(*text, "true")) flag = true;
  else if (iequals(*text, "false")) flag = false;
}

int digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  // 99 is above the bases in use (8, 10 and 16), so the caller's `digit >= base` test also refuses
  // characters that are no digits.
  return 99;
}

// Strips leading space, a sign, a base prefix and a second sign in that order, then reads digits
// to the end of the text, so trailing space is refused as a bad digit.
std::expected<std::int64_t, Error> color_integer(std::string_view text) {
  const Error invalid{0, "invalid physical material color"};
  const Error outside{0, "physical material color outside signed range"};
  while (!text.empty() && quor_base::unicode::is_ascii_space(text.front())) text.remove_prefix(1);
  if (text.empty()) return std::unexpected(invalid);
  bool negative = false;
  if (text.front() == '+' || text.front() == '-') {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  int base = 10;
  // The hexadecimal prefix has to be tested before the leading zero, or "0x7F" would be taken as
  // octal and fail at the x. A lone "0" stays decimal, since removing it would leave no digits.
  if (text.starts_with("0x") || text.starts_with("0X")) {
    base = 16;
    text.remove_prefix(2);
  } else if (text.size() > 1 && text.front() == '0') {
    base = 8;
    text.remove_prefix(1);
  }
  // The digits may carry a sign of their own, as a signed integer parser takes it.
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    // The two signs combine: "--5" gives 5 and "+-5" gives -5. A third sign reaches the digit loop
    // and is refused there.
    if (text.front() == '-') negative = !negative;
    text.remove_prefix(1);
  }
  if (text.empty()) return std::unexpected(invalid);
  std::uint64_t magnitude = 0;
  bool too_large = false;
  for (const char c : text) {
    const int digit = digit_value(c);
    // This test still runs after an overflow, so a long number with a bad character is reported as
    // invalid, not as out of range.
    if (digit >= base) return std::unexpected(invalid);
    magnitude = magnitude * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(digit);
    if (magnitude > (std::uint64_t{1} << 32)) {
      // The flag is needed because later digits change the capped magnitude again. With the cap,
      // the next value is at most 2^32 * 16 + 15, well inside 64 bits.
      too_large = true;
      magnitude = std::uint64_t{1} << 32;  // keeps the product in range; the result is refused
    }
  }
  // 64 bits let "-2147483648" through, although its magnitude does not fit a signed 32-bit
  // integer.
  const std::int64_t value = negative ? -static_cast<std::int64_t>(magnitude) : static_cast<std::int64_t>(magnitude);
  if (too_large || value < INT32_MIN || value > INT32_MAX) return std::unexpected(outside);
  return value;
}

// The name is required, numbers that are present must parse, and flags cannot fail. Errors raised
// here carry index 0, not that of the element.
std::expected<Mechanics, Error> mechanics(const binxml::Element& element) {
  const std::span<const binxml::Attribute> a = element.attributes;
  Mechanics m;
  const auto name = find(a, "name");
  if (!name) return fail("surface mechanics name absent");
  if (name->empty() || name->size() > 59 || !ascii(*name)) {
    return fail("invalid surface mechanics name");
  }
  m.name = *name;
  const auto tyre = find(a, "tyreTable");
  if (tyre && !ascii(*tyre)) return fail("invalid tyre table name");
  // "ASPHALT" is keyed by its first four characters, "ASPH"; an absent name or a shorter one such
  // as "ab" becomes "DEFA".
  m.tyre_table = code_word(tyre && tyre->size() >= 4 ? tyre->substr(0, 4) : "DEFA");

  const struct {
    std::string_view name;
    float Mechanics::*field;
  } numbers_before_words[] = {
      {"grip_per_ms", &Mechanics::grip_per_ms},
      {"ms_for_max_effect", &Mechanics::ms_for_max_effect},
      {"grip", &Mechanics::grip},
      {"camera_factor", &Mechanics::camera_factor},
      {"roughness", &Mechanics::roughness},
      {"minimumSpeedForSlowdown", &Mechanics::minimum_speed_for_slowdown},
      {"speedForMaximumSlowdown", &Mechanics::speed_for_maximum_slowdown},
      {"slowdown", &Mechanics::slowdown},
      {"roll_induce", &Mechanics::roll_induce},
      {"hardness", &Mechanics::hardness},
      {"heat", &Mechanics::heat},
      {"wear", &Mechanics::wear},
  };
  for (const auto& [field_name, field] : numbers_before_words) {
    QUOR_TRY(const auto value, number(a, field_name, m.*field));
    m.*field = value;
  }
  word(a, "curved", m.curved);
  word(a, "dirt_build_up", m.dirt_build_up);
  word(a, "high_downforce", m.high_downforce);
  word(a, "bumpstimebased", m.bumps_time_based);
  const struct {
    std::string_view name;
    float Mechanics::*field;
  } numbers_after_words[] = {
      {"bumpswavelength", &Mechanics::bumps_wavelength},
      {"bumpsmagnitude", &Mechanics::bumps_magnitude},
      {"bumpsrealproportion", &Mechanics::bumps_real_proportion},
      {"bumpsproportionCarDependent", &Mechanics::bumps_proportion_car_dependent},
      {"depth", &Mechanics::depth},
  };
  for (const auto& [field_name, field] : numbers_after_words) {
    QUOR_TRY(const auto value, number(a, field_name, m.*field));
    m.*field = value;
  }
  // `number` has already refused NaN and infinity, so the clamp sees finite values: 1.7 becomes 1
  // and -0.2 becomes 0.
  m.bumps_real_proportion = std::fmin(std::fmax(m.bumps_real_proportion, 0.0f), 1.0f);
  return m;
}

// Fills `material` in place and may leave it half filled on an error; `read` then drops it.
std::expected<void, Error> material_attributes(std::span<const binxml::Attribute> a, Material& material) {
  const struct {
    std::string_view name;
    float Physical::*field;
  } numbers[] = {
      {"restitution", &Physical::restitution},
      {"friction", &Physical::friction},
      {"cfm", &Physical::cfm},
      {"correctionVel", &Physical::correction_vel},
      {"minBounceVel", &Physical::min_bounce_vel},
      {"minSoftK", &Physical::min_soft_k},
      {"minSoftS", &Physical::min_soft_s},
      {"maxSoftK", &Physical::max_soft_k},
      {"maxSoftS", &Physical::max_soft_s},
      {"speedForMaxSoftness", &Physical::speed_for_max_softness},
      {"dynamicScale", &Physical::dynamic_scale},
      {"dynamicThreshold", &Physical::dynamic_threshold},
  };
  for (const auto& [name, field] : numbers) {
    QUOR_TRY(const auto value, number(a, name, material.physical.*field));
    material.physical.*field = value;
  }
  // The order must match the slots of `Material::colour`, as the index picks both the name and the
  // default.
  const std::string_view colours[] = {"red", "green", "blue", "alpha"};
  for (std::size_t i = 0; i < 4; ++i) {
    QUOR_TRY(const auto value, color_component(a, colours[i], material.colour[i]));
    material.colour[i] = value;
  }
  const auto sheet = attr(a);
  material.tree_sheet = sheet && iequals(*sheet, "tree");
  return {};
}

}  // namespace

std::array<std::uint32_t, 13> Physical::row_words(std::uint32_t first) const {
  // This list must keep the field order. Friction, the second value, lands in words[2] because
  // slot 0 holds `first`.
  const float values[] = {restitution,  friction,   cfm,        correction_vel,         min_bounce_vel, min_soft_k,
                          min_soft_s,   max_soft_k, max_soft_s, speed_for_max_softness, dynamic_scale,  dynamic_threshold};
  std::array<std::uint32_t, 13> words{};
  words[0] = first;
  for (std::size_t i = 0; i < 12; ++i) words[i + 1] = std::bit_cast<std::uint32_t>(values[i]);
  return words;
}

std::expected<float, Error> number(std::span<const binxml::Attribute> attributes, std::string_view name,
                                   float fallback) {
  const auto text = find(attributes, name);
  if (!text) return fallback;
  const auto value = quor_base::parse::f64(*text);
  if (!value) return fail("invalid surface mechanics number");
  const float narrowed = quor_base::round_to_f32(*value);
  // The check follows the narrowing because "1e39" is finite as a double but too large for a
  // float.
  if (!std::isfinite(narrowed)) return fail("nonfinite surface mechanics number");
  return narrowed;
}

std::expected<std::uint8_t, Error> color_component(std::span<const binxml::Attribute> attributes,
                                                   std::string_view name, std::uint8_t fallback) {
  const auto text = find(attributes, name);
  if (!text) return fallback;
  // 300 is clamped to 255, but 2147483648 is already an error in `color_integer`.
  QUOR_TRY(const auto value, color_integer(*text));
  return static_cast<std::uint8_t>(value < 0 ? 0 : value > 255 ? 255 : value);
}

std::optional<std::string_view> attr(std::span<const binxml::Attribute> attributes) {
  return find(attributes, "sheet");
}

std::optional<std::size_t> packed_index(std::span<const std::uint32_t> codes, std::optional<std::uint32_t> code) {
  if (!code || codes.empty()) return std::nullopt;
  for (std::size_t i = 0; i < codes.size(); ++i) {
    // The first match wins when a code is repeated. A result of 0 means either a match in the
    // first place or no match.
    if (codes[i] == *code) return i;
  }
  return 0;
}

std::expected<std::vector<Material>, Error> read(const binxml::Document& document) {
  const auto& elements = document.elements;
  if (elements.empty()) return fail("surface root absent");
  const binxml::Element& root = elements[0];
  if (root.name != "MATERIALS" || root.children.size() > max_root_children) {
    return fail("invalid surface material root");
  }

  std::vector<Material> materials;
  std::unordered_set<std::uint32_t> codes;
  for (const std::size_t index : root.children) {
    // `binxml::read` checks child ranges itself, but a document assembled by other means may point
    // past its elements.
    if (index >= elements.size()) return fail(index, "surface material element absent");
    const binxml::Element& element = elements[index];
    if (element.name == "MUD") continue;
    if (element.name != "MATERIAL") return fail(index, "unexpected surface material child");

    Material material;
    const auto name = element.attribute("name");
    if (!name) return fail(index, "surface material code absent");
    // The length test must come first, since `code_word` needs four bytes; the insertion comes
    // last, so refused names never enter the set.
    if (name->size() != 4 || !ascii(*name) || !codes.insert(code_word(*name)).second) {
      return fail(index, "invalid or duplicate material code");
    }
    material.code = code_word(*name);

    for (const std::size_t child : element.children) {
      if (child >= elements.size()) return fail(child, "surface child absent");
      const binxml::Element& inner = elements[child];
      if (inner.name != "MECHANICS") continue;
      if (material.mechanics || !inner.children.empty()) {
        return fail(child, "duplicate or nested material mechanics");
      }
      QUOR_TRY(auto read_mechanics, mechanics(inner));
      material.mechanics = read_mechanics;
    }
    // This runs after the children, so if both hold an error, the one from the mechanics is
    // reported.
    QUOR_TRY(material_attributes(element.attributes, material));
    materials.push_back(material);
  }
  if (materials.empty()) return fail("no surface materials");
  return materials;
}

}  // namespace quor_formats::surface
