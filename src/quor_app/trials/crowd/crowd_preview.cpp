#include "quor_app/trials/crowd/crowd_preview.hpp"

#include <algorithm>
#include <bit>
#include <system_error>
#include <utility>
#include <array>
#include <cmath>
#include <string_view>
#include <vector>

#include "quor_app/options/mode_word.hpp"
#include "quor_base/file.hpp"
#include "quor_base/result.hpp"
#include "quor_base/text/text.hpp"
#include "quor_base/text/parse.hpp"

namespace quor_app::crowd_preview {
namespace {
constexpr std::array<std::string_view, 12> words = {
    "off",          "control",      "static-billboards", "one-neutral-actor", "one-arm-pose",
    "one-key-hypothesis", "one-key-left", "one-key-mid", "one-key-right", "one-key-sweep",
    "selected-source-control", "selected-source-pose"};

// The text split at every comma into exactly `count` fields, each 1 to 256 bytes with no NUL,
// line feed or carriage return; nothing is trimmed.
Result<std::vector<std::string_view>> fields(std::string_view text, std::size_t count) {
  std::vector<std::string_view> out;
  std::size_t at = 0;
  while (true) {
    const std::size_t comma = text.find(',', at);
    out.push_back(text.substr(at, comma == std::string_view::npos ? std::string_view::npos : comma - at));
    if (comma == std::string_view::npos) break;
    at = comma + 1;
  }
  constexpr std::string_view controls("\0\n\r", 3);
  const bool bad = out.size() != count || std::any_of(out.begin(), out.end(), [&](std::string_view f) {
                     return f.empty() || f.size() > max_field_bytes || f.find_first_of(controls) != std::string_view::npos;
                   });
  if (bad) return fail("crowd actor field count/empty/length/control failure");
  return out;
}

template <class T>
Result<T> number(std::string_view text) {
  const auto value = quor_base::parse::integer<T>(text);
  if (!value) return fail(value.error().message());
  return *value;
}

}  // namespace

std::expected<Mode, std::string> Mode::parse(std::string_view text) {
  auto kind = mode_word::pick<Kind>(text, words,
                                    "--crowd-preview needs off, control, static-billboards, one-neutral-actor, "
                                    "one-arm-pose, one-key-hypothesis, one-key-left/mid/right/sweep or "
                                    "selected-source-control/pose");
  if (!kind) return std::unexpected(kind.error());
  return Mode{*kind};
}

std::string_view Mode::name() const noexcept { return mode_word::name(kind, words); }

std::expected<std::optional<SelectedActorRequest>, std::string> selected_request_from_cli(
    Mode mode, const std::optional<std::string>& context, const std::optional<std::string>& target,
    const std::optional<std::string>& bank_coordinate, const std::optional<std::string>& performance,
    const std::optional<std::string>& draw) {
  if (!mode.selected_source()) {
    if (context || target || bank_coordinate || performance || draw) {
      return std::unexpected("crowd actor selectors require selected-source-control/pose");
    }
    return std::nullopt;
  }
  const std::pair<const std::optional<std::string>*, std::string_view> required[] = {
      {&context, "--crowd-actor-context"},
      {&target, "--crowd-actor-target"},
      {&bank_coordinate, "--crowd-bank-coordinate"},
      {&performance, "--crowd-actor-performance default|0..15"},
      {&draw, "--crowd-actor-draw"},
  };
  for (const auto& [text, option] : required) {
    if (!*text) return std::unexpected("selected source requires " + std::string(option));
  }
  // The fields first, then the numbers.
  QUOR_TRY(const auto c, fields(*context, 4));
  QUOR_TRY(const auto t, fields(*target, 7));

  const auto bank = quor_base::parse::f32(*bank_coordinate);
  if (!bank) return std::unexpected(std::string(bank.error().message()));
  if (!std::isfinite(*bank)) return std::unexpected("nonfinite explicit crowd bank coordinate");

  SelectedActorRequest out;
  out.bank_coordinate = *bank;
  if (*performance != "default") {
    QUOR_TRY(const std::uint32_t index, number<std::uint32_t>(*performance));
    if (index > 15) return std::unexpected("crowd performance index outside source0..15");
    out.performance = index;
  }
  const auto optional_field = [](std::string_view field) {
    return field == "-" ? std::nullopt : std::optional<std::string>(field);
  };
  out.context = {optional_field(c[0]), optional_field(c[1]), std::string(c[2]), std::string(c[3])};
  out.target.group = std::string(t[0]);
  out.target.map = std::string(t[1]);
  QUOR_TRY(out.target.placement, number<std::size_t>(t[2]));
  out.target.skin = std::string(t[3]);
  out.target.modifier = std::string(t[4]);
  QUOR_TRY(out.target.variant, number<std::size_t>(t[5]));
  QUOR_TRY(out.target.colour_set, number<std::size_t>(t[6]));
  QUOR_TRY(out.draw, number<std::uint32_t>(*draw));
  return out;
}

Result<Child> one(const quor_formats::binxml::Document& document, std::size_t parent, std::string_view child,
                  std::optional<std::string_view> wanted) {
  if (parent >= document.elements.size()) return fail("crowd definition element outside document");
  std::optional<Child> found;
  for (const std::size_t i : document.elements[parent].children) {
    if (i >= document.elements.size()) break;
    const auto& e = document.elements[i];
    if (e.name != child) continue;
    if (wanted && e.attribute("name") != wanted) continue;
    if (found) return fail("duplicate crowd definition");
    found = Child{i, &e};
  }
  if (!found) return fail("crowd " + std::string(child) + "/" + quor_base::text::optional(wanted) + " missing");
  return *found;
}

Result<float> float_attribute(std::span<const quor_formats::binxml::Attribute> attributes, std::string_view key) {
  for (const auto& a : attributes) {
    if (a.name != key) continue;
    const auto value = quor_base::parse::f32(a.value);
    if (!value) return fail(value.error().message());
    if (!std::isfinite(*value)) return fail("crowd nonfinite definition");
    return *value;
  }
  return fail("crowd missing " + std::string(key));
}

Result<Spec> spec(const quor_formats::binxml::Document& document, std::size_t crowd_def) {
  QUOR_TRY(const Child stance, one(document, crowd_def, "stance", "sitting"));
  QUOR_TRY(const float height_range, float_attribute(stance.element->attributes, "randomHeightScale"));
  QUOR_TRY(const float width_range, float_attribute(stance.element->attributes, "randomWidthScale"));
  const auto in_range = [](float v) { return v >= 0.0f && v < 0.25f; };
  if (!in_range(height_range) || !in_range(width_range)) return fail("crowd diagnostic source scale range unsupported");

  QUOR_TRY(const Child variant, one(document, crowd_def, "textureVariant", "texVariant0"));
  QUOR_TRY(const Child billboard, one(document, variant.index, "billboardData", std::nullopt));
  QUOR_TRY(const Child card, one(document, billboard.index, "stance", "sitting"));
  Spec out;
  const auto& a = card.element->attributes;
  QUOR_TRY(out.u0, float_attribute(a, "u0"));
  QUOR_TRY(out.v0, float_attribute(a, "v0"));
  QUOR_TRY(out.u1, float_attribute(a, "u1"));
  QUOR_TRY(out.v1, float_attribute(a, "v1"));
  QUOR_TRY(out.width, float_attribute(a, "width"));
  QUOR_TRY(out.height, float_attribute(a, "height"));
  const auto unit = [](float v) { return v >= 0.0f && v <= 1.0f; };
  const auto size = [](float v) { return v > 0.0f && v < 5.0f; };
  if (!unit(out.u0) || !unit(out.v0) || !unit(out.u1) || !unit(out.v1) || !(out.u0 < out.u1) || !(out.v0 < out.v1) ||
      !size(out.width) || !size(out.height)) {
    return fail("crowd UV/dimensions invalid");
  }

  QUOR_TRY(const Child colours, one(document, variant.index, "colourSet", "colourSet0"));
  const auto& children = colours.element->children;
  if (children.size() != 3 || std::any_of(children.begin(), children.end(), [&](std::size_t i) {
        return i >= document.elements.size() || document.elements[i].name != "colour";
      })) {
    return fail("crowd requires three source tint colours");
  }
  std::size_t k = 0;
  for (const std::size_t i : children) {
    const auto& c = document.elements[i].attributes;
    QUOR_TRY(const float red, float_attribute(c, "red"));
    QUOR_TRY(const float green, float_attribute(c, "green"));
    QUOR_TRY(const float blue, float_attribute(c, "blue"));
    out.tints[k++] = {red, green, blue, 1.0f};
  }

  // The width's random range contributes nothing; the height scale is 1 - (1 - 217 x 2^-33) x
  // range in double precision. Both are then cut to half-float precision, rounding toward zero.
  const auto half_precision = [](float v) {
    return std::bit_cast<float>(std::bit_cast<std::uint32_t>(v) & ~std::uint32_t{0x1FFF});
  };
  out.width_scale = half_precision(1.0f);
  out.height_scale = half_precision(static_cast<float>(1.0 - 0.9999999747378752 * static_cast<double>(height_range)));
  return out;
}

Result<std::vector<std::uint8_t>> bounded_source_bytes(const std::filesystem::path& path, std::uint64_t cap) {
  std::error_code error;
  const std::uintmax_t size = std::filesystem::file_size(path, error);
  if (error) return fail(path.string() + ": " + error.message());
  if (size > cap) return fail("selected source asset exceeds diagnostic byte cap");
  auto bytes = quor_base::file::read(path, cap);
  if (!bytes) {
    if (bytes.error().kind() == quor_base::file::Error::Kind::too_large) return fail("selected source asset grew beyond byte cap");
    return fail(path.string() + ": " + bytes.error().message());
  }
  return std::move(*bytes);
}

}  // namespace quor_app::crowd_preview
