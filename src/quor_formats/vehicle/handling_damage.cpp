/*
 * Reads a vehicle handling-damage text in XML form into a flat array of f32 slots addressed by
 * byte offset. parse checks the raw bytes, strips descriptions into a copy and walks the XML
 * events of that copy with a stack of open elements. The role of an element on the stack decides
 * which table, if any, turns its attribute names into offsets. Defaults are stored before the
 * walk, so attributes in the text replace them, and chance pairs are scaled down after it, when
 * both values are known. The first failure ends the read, and no partial configuration is
 * returned.
 */
#include "quor_formats/vehicle/handling_damage.hpp"

#include <cmath>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quor_base/assert.hpp"
#include "quor_base/text/convert.hpp"
#include "quor_base/text/parse.hpp"
#include "quor_base/result.hpp"
#include "quor_base/text/unicode.hpp"
#include "quor_base/text/utf8.hpp"
#include "quor_formats/container/xml.hpp"

namespace quor_formats::handling_damage {

// Offsets count bytes, not slots: 96 is slot 24. An offset that is no multiple of 4 or lies past
// the last slot is a programming error and asserts.
float Configuration::at(std::size_t offset) const {
  QUOR_ASSERT(offset % 4 == 0 && offset / 4 < slot_count);
  return slots[offset / 4];
}

// The writable form, with the same rule. The offsets in the tables below end up here, so a new
// entry must be a multiple of 4 and within slot_count.
float& Configuration::at(std::size_t offset) {
  QUOR_ASSERT(offset % 4 == 0 && offset / 4 < slot_count);
  return slots[offset / 4];
}

namespace {

// Ties an attribute name to the byte offset of its slot. The name is only meaningful within one
// section.
struct SlotName {
  std::string_view attribute;
  std::size_t offset;
};

// A direct child of the root, with the attributes it may set on itself. Nested strength elements
// are listed apart, in strengths.
struct Section {
  std::string_view name;
  std::vector<SlotName> slots;
};

// An element nested in a section that fills three consecutive slots. For WHEELSTRENGTH with base
// 64 these are 64, 68 and 72, and the section's own slots go on at 76.
struct Strength {
  std::string_view name;
  std::size_t section;  // index into sections()
  std::size_t base;     // damageScale; the two chances follow
};

// Built on the first call and then shared by reference. The order of the entries matters, because
// the index constants below and the strengths table refer to sections by position. Names repeat
// between sections: damageToStartEffect is offset 16 in DRIVESHAFT but 36 in TURBO, so a lookup
// needs the section first.
const std::vector<Section>& sections() {
  static const std::vector<Section> table = {
      {"GENERAL",
       {{"minCollisionAccToCauseDamage", 328},
        {"maxCollisionAccToCauseDamage", 332},
        {"minLandAccToCauseDamage", 336},
        {"maxLandAccToCauseDamage", 340},
        {"impactSphereRadius", 344},
        {"majorDamageScale", 348},
        {"minorDamageScale", 352},
        {"terminalDamageSpeed", 356}}},
      {"DRIVESHAFT", {{"maxPowerLossPercent", 12}, {"damageToStartEffect", 16}}},
      {"TURBO", {{"maxTurboLossPercent", 32}, {"damageToStartEffect", 36}}},
      {"SUSPENSION", {{"maxDamageSpringLoss", 52}, {"maxWheelLockScale", 56}, {"damageToStartEffect", 60}}},
      {"WHEEL",
       {{"maxRotationalResistance", 76},
        {"maxWobbleAngle", 80},
        {"maxMisalignAngle", 84},
        {"maxSteerWobbleScale", 88},
        {"damageToStartBaseEffect", 92},
        {"damageToHaveFullEffect", 96},
        {"damageMinEffect", 100},
        {"damageScaleFromVisual", 104},
        {"damageScaleFromVisualDisplacement", 108},
        {"terminalDamagePercentage", 112}}},
      {"BRAKE",
       {{"soft4inchEffectiveness", 188},
        {"hard4inchEffectiveness", 192},
        {"soft6inchEffectiveness", 196},
        {"hard6inchEffectiveness", 200},
        {"soft8inchEffectiveness", 204},
        {"hard8inchEffectiveness", 208},
        {"maxBrakeLossPercent", 212},
        {"minForceToCauseDamage", 216},
        {"maxForceToCauseDamage", 220},
        {"damageToStartEffect", 224}}},
      {"RADIATOR", {{"maxEngineTemperatureIncrease", 248}, {"damageToStartEffect", 252}}},
      {"ENGINE",
       {{"engineTemperatureIncreaseRate", 256},
        {"maxEnginePowerLoss", 260},
        {"maxEngineCutoutScale", 264},
        {"damageToStartCuttingOut", 268},
        {"damageToStartBaseEffect", 272}}},
      {"EXHAUST", {{"maxPowerLossPercent", 288}, {"damageToStartEffect", 292}}},
      {"GEARBOX",
       {{"timeVulnerableAfterGearChange", 308},
        {"damagePerGearChange", 312},
        {"damageToStartEffect", 316},
        {"overrevvingDamageRate", 320},
        {"maxGearboxEffect", 324}}},
      {"REARSPOILER", {{"rearGripPercentLoss", 228}}},
      {"FRONTSPOILER", {{"maxEngineTemperatureIncrease", 232}}},
  };
  return table;
}

// Positions in the table of sections(), counted from GENERAL at 0. Inserting or moving a section
// there means changing these too, or strengths attach to the wrong parent without a compile error.
// ENGINE, at 7, has no strength element and so needs no constant.
constexpr std::size_t driveshaft = 1, turbo = 2, suspension = 3, wheel = 4, brake = 5, radiator = 6, exhaust = 8,
                      gearbox = 9;

// Each row takes 12 bytes from its base, and rows must not overlap. The six brake rows run from
// 116 in steps of 12 and end at 188, where the BRAKE section's own slots begin.
constexpr Strength strengths[] = {
    {"DRIVESHAFTSTRENGTH", driveshaft, 0},
    {"TURBOSTRENGTH", turbo, 20},
    {"SUSPENSIONSTRENGTH", suspension, 40},
    {"WHEELSTRENGTH", wheel, 64},
    {"BRAKE4INCHDISCSOFTPADSTRENGTH", brake, 116},
    {"BRAKE4INCHDISCHARDPADSTRENGTH", brake, 128},
    {"BRAKE6INCHDISCSOFTPADSTRENGTH", brake, 140},
    {"BRAKE6INCHDISCHARDPADSTRENGTH", brake, 152},
    {"BRAKE8INCHDISCSOFTPADSTRENGTH", brake, 164},
    {"BRAKE8INCHDISCHARDPADSTRENGTH", brake, 176},
    {"RADIATORSTRENGTH", radiator, 236},
    {"EXHAUSTSTRENGTH", exhaust, 276},
    {"GEARBOXSTRENGTH", gearbox, 296},
};
constexpr std::size_t strength_count = sizeof strengths / sizeof strengths[0];

// Drops the descriptions (comments) and other "<!" constructs, refusing declarations and
// markup where it does not belong. Positions of errors are in the input text.
std::expected<std::string, Error> without_descriptions(std::string_view text) {
  std::string copy;
  copy.reserve(text.size());
  // True from a '<' up to its closing '>'. Together with `quote` this is all the state needed to
  // tell markup from text.
  bool in_tag = false;
  char quote = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    const std::string_view rest = text.substr(i);
    // Tested before the quote state, so a "<!" inside a quoted value is refused as well: in_tag is
    // still true there.
    if (rest.starts_with("<!")) {
      if (in_tag) return fail(i, "description inside HDM tag");
      if (rest.starts_with("<!--")) {
        // Searched from the "<!" on, so "<!-->" is already a whole description.
        const std::size_t end = text.find("-->", i + 2);
        if (end == std::string_view::npos) return fail(i, "unterminated HDM description");
        i = end + 3;
        continue;
      }
      // Refused instead of dropped, since removing a document type, an entity declaration or a
      // "<![" section would change what the rest of the text means.
      if (rest.starts_with("<!DOCTYPE") || rest.starts_with("<!ENTITY") || rest.starts_with("<![")) {
        return fail(i, "unsupported HDM declaration");
      }
      // Other "<!" constructs end at the first '>', so "<!x y>" disappears as a whole.
      const std::size_t end = text.find('>', i);
      if (end == std::string_view::npos) return fail(i, "unterminated HDM description");
      i = end + 1;
      continue;
    }
    const char c = text[i];
    // Within quotes a '>' is plain data and does not end the tag; only the same quote character
    // closes the value.
    if (quote != 0) {
      if (c == quote) quote = 0;
      else if (c == '<') return fail(i, "markup inside HDM attribute");
    } else if (c == '<') {
      if (in_tag) return fail(i, "nested HDM markup");
      in_tag = true;
    } else if (in_tag) {
      if (c == '"' || c == '\'') quote = c;
      else if (c == '>') in_tag = false;
    }
    copy += c;
    ++i;
  }
  // A tag or quote still open at the end is not reported here; the text goes on to the XML reader
  // as it is.
  return copy;
}

// Returns a view into the same characters, so the caller's text must outlive it. Text of nothing
// but ASCII space becomes empty.
std::string_view trim(std::string_view text) {
  while (!text.empty() && quor_base::unicode::is_ascii_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && quor_base::unicode::is_ascii_space(text.back())) text.remove_suffix(1);
  return text;
}

// Parses as f64 and then narrows to the f32 that is stored. The finite check runs on the narrowed
// value, so a number that becomes infinite only through narrowing is refused too.
std::expected<float, Error> slot_value(std::string_view text) {
  text = trim(text);
  if (!quor_base::utf8::valid(text)) return fail(0, "invalid HDM number encoding");
  const auto value = quor_base::parse::f64(text);
  if (!value) return fail(0, "invalid HDM steering number");
  const float narrowed = quor_base::round_to_f32(*value);
  if (!std::isfinite(narrowed)) return fail(0, "nonfinite HDM steering number");
  return narrowed;
}

// What an open element is to the reader.
struct Open {
  enum class Role { root, section, strength, ignored } role;
  std::size_t index = 0;  // section or strength
};

}  // namespace

// The lenient entry: a text without SUSPENSION or WHEEL is accepted, and their slots keep the
// initial values.
std::expected<Configuration, Error> read_configuration(std::span<const std::uint8_t> bytes) {
  return parse(bytes, false);
}

// With `require_sections`, SUSPENSION and WHEEL must both be present. The other sections stay
// optional either way.
std::expected<Configuration, Error> parse(std::span<const std::uint8_t> bytes, bool require_sections) {
  if (bytes.size() > max_text_bytes) return fail(0, "unsupported HDM text size or encoding");
  for (const std::uint8_t b : bytes) {
    // Restricts the text to ASCII without zero bytes, so a byte position is also a character
    // position.
    if (b >= 0x80 || b == 0) return fail(0, "unsupported HDM text size or encoding");
  }
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (!quor_base::utf8::valid(text)) return fail(0, "invalid HDM text");

  QUOR_TRY(const auto copy, without_descriptions(text));

  Configuration configuration;
  // Set before the walk, so an attribute in the text overrides them. Offsets 96 to 112 belong to
  // WHEEL and 356 is terminalDamageSpeed of GENERAL. The remaining slots keep what Configuration
  // starts with.
  configuration.at(96) = 0.95f;
  configuration.at(100) = 0.1f;
  configuration.at(104) = 27.0f;
  configuration.at(108) = 0.45f;
  configuration.at(112) = 150.0f;
  configuration.at(356) = 80.0f;

  const auto& table = sections();
  std::vector<bool> section_seen(table.size(), false);
  std::vector<bool> strength_seen(strength_count, false);
  bool root_seen = false;
  std::vector<Open> open;
  std::size_t elements = 0;

  // The reader matches end tags to their start tags; balance is this reader's own check.
  xml::Reader reader(copy, {.allow_unmatched_end = true, .allow_open_at_end = true});
  for (;;) {
    const auto event = reader.next();
    if (!event) return fail(event.error().offset, "malformed HDM XML");
    switch (event->kind) {
      case xml::Kind::eof:
        // Leaves the switch and reaches the break that ends the loop. The other cases either
        // return or continue, so a new case must do the same or it would end the read early.
        break;
      case xml::Kind::start:
      case xml::Kind::empty: {
        ++elements;
        // Both limits are checked before the element is pushed, so it may have at most max_open
        // open elements above it.
        if (elements > max_elements || open.size() > max_open) return fail(0, "HDM tree exceeds limits");
        const std::string_view name = event->name;
        if (name.size() > max_name_bytes) return fail(0, "HDM name exceeds limit");
        if (!quor_base::utf8::valid(name)) return fail(0, "invalid HDM name");

        // Elements stay ignored unless a rule below recognises them. They are still pushed, which
        // keeps the depth right for what follows.
        Open role{Open::Role::ignored};
        if (open.empty()) {
          // root_seen stays set after the root has closed, so a second top-level element is
          // refused as well.
          if (name != "VEHICLEHANDLINGDAMAGE" || root_seen) return fail(0, "unsupported HDM root");
          root_seen = true;
          role = {Open::Role::root};
        } else if (open.size() == 1) {
          // Sections count only directly below the root. An unknown name matches no entry, stays
          // ignored and may repeat, while a known one may appear once.
          for (std::size_t s = 0; s < table.size(); ++s) {
            if (table[s].name != name) continue;
            if (section_seen[s]) return fail(0, "duplicate HDM configuration node");
            section_seen[s] = true;
            role = {Open::Role::section, s};
          }
        } else if (open.size() == 2 && open.back().role == Open::Role::section) {
          for (std::size_t s = 0; s < strength_count; ++s) {
            // Name and parent must both fit: a TURBOSTRENGTH inside WHEEL is ignored, not stored
            // and not marked as seen.
            if (strengths[s].name != name || strengths[s].section != open.back().index) continue;
            if (strength_seen[s]) return fail(0, "duplicate HDM strength node");
            strength_seen[s] = true;
            role = {Open::Role::strength, s};
          }
        }

        std::size_t count = 0;
        auto attributes = event->attributes();
        while (auto attribute = attributes.next()) {
          // The attribute checks also apply to ignored elements, so an oversized or malformed
          // attribute fails the read wherever it stands.
          if (++count > max_attributes) return fail(0, "HDM attributes exceed limit");
          if (!*attribute) return fail(0, "invalid HDM attribute");
          const std::string_view attribute_name = (*attribute)->name;
          const std::string_view value = (*attribute)->value;
          if (!quor_base::utf8::valid(attribute_name)) return fail(0, "invalid HDM attribute name");
          // Refusing '&' means that a value never holds an entity reference, so it can be parsed
          // as it stands without decoding.
          if (attribute_name.size() > max_name_bytes || value.size() > max_value_bytes ||
              value.find('&') != std::string_view::npos) {
            return fail(0, "unsupported HDM attribute");
          }
          std::optional<std::size_t> offset;
          if (role.role == Open::Role::section) {
            for (const auto& slot : table[role.index].slots) {
              if (slot.attribute == attribute_name) offset = slot.offset;
            }
          } else if (role.role == Open::Role::strength) {
            const std::size_t base = strengths[role.index].base;
            if (attribute_name == "damageScale") offset = base;
            else if (attribute_name == "chanceOfMinorDamage") offset = base + 4;
            else if (attribute_name == "chanceOfMajorDamage") offset = base + 8;
          }
          // An unknown attribute is skipped before its value is parsed, so it may hold text that
          // is no number.
          if (!offset) continue;
          QUOR_TRY(const auto number, slot_value(value));
          configuration.at(*offset) = number;
        }
        // An empty element has no end event to pop it. Pushing it would leave the stack one too
        // deep for all that follows.
        if (event->kind == xml::Kind::start) open.push_back(role);
        continue;
      }
      case xml::Kind::end:
        if (open.empty()) return fail(0, "unmatched HDM end");
        open.pop_back();
        continue;
      case xml::Kind::text:
        // Character data may only be layout, inside ignored elements too.
        for (const char c : event->content) {
          if (!quor_base::unicode::is_ascii_space(c)) return fail(0, "unsupported HDM XML content");
        }
        continue;
      case xml::Kind::declaration: {
        // The declaration has to come before the root element.
        if (root_seen) return fail(0, "unsupported HDM XML content");
        bool version = false;
        auto attributes = event->attributes();
        while (auto attribute = attributes.next()) {
          if (!*attribute) return fail(0, "unsupported HDM XML content");
          // Only the version is examined, and it must be exactly "1.0"; other attributes of the
          // declaration have no effect.
          if ((*attribute)->name == "version") version = (*attribute)->value == "1.0";
        }
        if (!version) return fail(0, "unsupported HDM XML content");
        continue;
      }
      default:
        return fail(0, "unsupported HDM XML content");
    }
    break;
  }

  // Text without elements fails here because no root was seen.
  if (!root_seen || !open.empty()) return fail(0, "incomplete HDM configuration");
  // Presence is enough: an empty SUSPENSION element satisfies this, and its attributes are not
  // required.
  if (require_sections && !(section_seen[suspension] && section_seen[wheel])) {
    return fail(0, "incomplete HDM configuration");
  }

  // Done after the walk because the two chances may come in either order. Strengths that did not
  // appear are left untouched.
  for (std::size_t s = 0; s < strength_count; ++s) {
    if (!strength_seen[s]) continue;
    float& minor = configuration.at(strengths[s].base + 4);
    float& major = configuration.at(strengths[s].base + 8);
    const float sum = minor + major;
    // Scales the pair so that it sums to 1 and keeps its ratio. For example 0.9 and 0.6 sum to
    // 1.5, r is about 0.667, and the results are about 0.6 and 0.4. A sum of 1 or less stays as
    // written.
    if (sum > 1.0f) {
      const float r = 1.0f / sum;
      minor *= r;
      major *= r;
    }
  }
  return configuration;
}

}  // namespace quor_formats::handling_damage
