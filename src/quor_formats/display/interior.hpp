#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quor_formats/container/xml.hpp"
#include "quor_formats/core/error.hpp"

// The cockpit interior's configuration ("int_<interior>.xml", text XML): dashboard displays,
// backlight and the animated interior nodes; and the simple font descriptions the displays
// name. All records own their texts.
namespace quor_formats::interior {

// Both documents are refused beyond this size.
inline constexpr std::size_t max_bytes = 65'536;

// One start or empty-element tag, in document order.
struct ElementRecord {
  std::vector<std::string> path;  // names of the enclosing open elements, root first
  std::string name;               // as written; invalid UTF-8 replaced by U+FFFD
  std::vector<std::pair<std::string, std::string>> attributes;  // values normalised
  std::uint64_t offset = 0;       // of the tag's "<"
};

struct Display {
  std::string type;  // of the enclosing "displays"
  std::string value;
  std::string node;
  std::optional<std::string> font;  // a bank-style name: ASCII letters, digits and "_"
  // A number that is absent, or whose text does not parse, is absent.
  std::optional<float> num_chars, factor, min_value, max_value, long_way, min_alpha, max_alpha, cond_min, cond_max,
      shift, deviation, speed;
};

struct Backlight {
  std::vector<std::string> shader_names;
  float emissive_scale = 0.15f;  // 0.3 when the interior asks for the stronger scale
};

struct SimpleFont {
  std::string name;
  std::string texture;
  std::uint32_t num_chars = 0;    // 1 to 256
  std::uint32_t char_size_x = 0;  // 1 to 256
  std::uint32_t char_size_y = 0;  // 1 to 256
  std::string translate;
};

// The element walk shared by the displays, backlight and simple font readers. Malformed XML,
// a refused attribute or an attribute value that fails normalisation gives `failure` at the
// byte position before the offending event.
[[nodiscard]] Result<std::vector<ElementRecord>> elements(std::span<const std::uint8_t> text, std::string_view failure);

[[nodiscard]] Result<std::vector<Display>> read_displays(std::span<const std::uint8_t> text);
[[nodiscard]] Result<Backlight> read_backlight(std::span<const std::uint8_t> text);
[[nodiscard]] Result<SimpleFont> read_simple_font(std::span<const std::uint8_t> text);
[[nodiscard]] Result<std::vector<std::string>> read_active_nodes(std::span<const std::uint8_t> text);

// XML 1.0 attribute-value normalisation, shared with the other text XML readers.
using xml::normalise;

}  // namespace quor_formats::interior
