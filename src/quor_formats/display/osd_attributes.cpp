/*
 * Turns a node's raw attribute values into strings, views, floats and optional results. Each
 * reader first asks `Tree`, `Elements` or `FoundAttributes` for the value, passes a failure on
 * through `QUOR_TRY` or folds it into a default, and only then converts. The `Tree` and `Elements`
 * overloads run in parallel and must agree, so the number rule sits in one shared helper. The view
 * readers go through a `Texts`, which owns just the strings that had to be repaired.
 */
#include "quor_formats/display/osd_attributes.hpp"

#include <bit>
#include <cstdint>
#include <cstring>

#include "quor_base/result.hpp"
#include "quor_base/text/utf8.hpp"

namespace quor_formats::osd {

std::expected<std::string, Error> text(const pssg::Tree& tree, std::size_t node, std::string_view name) {
  QUOR_TRY(const auto value, tree.string(node, name));
  return quor_base::utf8::lossy(value);
}

// Every failure of the look-up collapses to nothing, so a caller can't tell an absent attribute
// from a malformed or empty one.
std::optional<std::string> optional_text(const pssg::Tree& tree, std::size_t node, std::string_view name) {
  const auto value = tree.string(node, name);
  if (!value || value->empty()) return std::nullopt;
  return quor_base::utf8::lossy(*value);
}

// A lone "#" passes the check and gives an empty string; only a missing "#" or an empty value is
// refused.
std::expected<std::string, Error> reference(const pssg::Tree& tree, std::size_t node, std::string_view name) {
  QUOR_TRY(const auto value, tree.string(node, name));
  // "#" is a whole character, so the text after it reads as it would from the whole value.
  if (value.empty() || value.front() != '#') return fail(tree.nodes[node].offset, "expected local reference");
  return quor_base::utf8::lossy(value.substr(1));
}

std::expected<float, Error> float_(const pssg::Tree& tree, std::size_t node, std::string_view name) {
  QUOR_TRY(const auto word, tree.integer(node, name));
  // Reinterprets the bits rather than converting the value: 0x3F800000 gives 1.0, and NaN patterns
  // pass through unchanged.
  return std::bit_cast<float>(word);
}

namespace {

// The two encodings are told apart by range alone. Words 0 to 999,999 would be zero or subnormal
// floats, and -1,000,000 to -1 (0xFFF0BDC0 to 0xFFFFFFFF) would be NaNs, so ordinary floats never
// land there. The word 640 becomes 640.0, while 0x3F800000, or 1,065,353,216 as an integer, is out
// of range and stays 1.0.
float number_of(std::uint32_t word) {
  const auto integer = std::bit_cast<std::int32_t>(word);
  if (integer >= -1'000'000 && integer <= 999'999) return static_cast<float>(integer);
  return std::bit_cast<float>(word);
}

}  // namespace

std::expected<float, Error> number(const pssg::Tree& tree, std::size_t node, std::string_view name) {
  QUOR_TRY(const auto word, tree.integer(node, name));
  return number_of(word);
}

float optional_float(const pssg::Tree& tree, std::size_t node, std::string_view name) {
  const auto value = float_(tree, node, name);
  return value ? *value : 0.0f;
}

std::expected<std::string, Error> text(const Elements& elements, std::size_t node, Attribute name) {
  QUOR_TRY(const auto value, elements.string(node, name));
  // Gives the same string as the `Tree` overload, since the short path of `owned_text` takes only
  // ASCII, which `lossy` has no cause to change.
  return owned_text(value);
}

std::expected<std::string, Error> reference(const Elements& elements, std::size_t node, Attribute name) {
  QUOR_TRY(const auto value, elements.string(node, name));
  if (value.empty() || value.front() != '#') return fail(elements.tree().nodes[node].offset, "expected local reference");
  return quor_base::utf8::lossy(value.substr(1));
}

std::expected<float, Error> float_(const Elements& elements, std::size_t node, Attribute name) {
  QUOR_TRY(const auto word, elements.integer(node, name));
  return std::bit_cast<float>(word);
}

std::expected<float, Error> number(const Elements& elements, std::size_t node, Attribute name) {
  QUOR_TRY(const auto word, elements.integer(node, name));
  return number_of(word);
}

std::optional<std::string> optional_text(const Elements& elements, std::size_t node, Attribute name) {
  const auto value = elements.string(node, name);
  if (!value || value->empty()) return std::nullopt;
  return quor_base::utf8::lossy(*value);
}

float optional_float(const Elements& elements, std::size_t node, Attribute name) {
  const auto value = float_(elements, node, name);
  return value ? *value : 0.0f;
}

void owned_text(std::string_view stored, std::string& into) {
  const std::size_t n = stored.size();
  // Up to 15 bytes fit the string's own room, so nothing is allocated either.
  if (n < 16 && short_ascii(stored)) {
    // The callback fills the buffer directly and returns the final length, which avoids zeroing
    // the bytes first. Two fixed-size copies that may overlap cover every length in a band: for n
    // = 11 they write bytes 0 to 7 and 3 to 10, for n = 6 bytes 0 to 3 and 2 to 5.
    into.resize_and_overwrite(n, [&](char* to, std::size_t) {
      if (n >= 8) {
        std::memcpy(to, stored.data(), 8);
        std::memcpy(to + n - 8, stored.data() + n - 8, 8);
      } else if (n >= 4) {
        std::memcpy(to, stored.data(), 4);
        std::memcpy(to + n - 4, stored.data() + n - 4, 4);
      } else {
        for (std::size_t i = 0; i < n; ++i) to[i] = stored[i];
      }
      return n;
    });
    return;
  }
  // Takes what the short path leaves: empty text, 16 bytes or more, and anything with a byte above
  // 0x7F.
  into = quor_base::utf8::lossy(stored);
}

std::string owned_text(std::string_view stored) {
  std::string out;
  owned_text(stored, out);
  return out;
}

// Reached from `keep` for text that is empty, longer than 16 bytes or not pure ASCII. A list node
// never moves when another is added, so views handed out earlier stay valid; a growing vector
// would relocate its strings and break views of short ones.
std::string_view Texts::keep_checked(std::string_view stored) {
  if (quor_base::utf8::valid(stored)) return stored;
  return made_.emplace_front(quor_base::utf8::lossy(stored));
}

std::expected<std::string_view, Error> text_view(const Elements& elements, std::size_t node, Attribute name, Texts& texts) {
  QUOR_TRY(const auto value, elements.string(node, name));
  return texts.keep(value);
}

std::expected<std::string_view, Error> reference_view(const Elements& elements, std::size_t node, Attribute name, Texts& texts) {
  QUOR_TRY(const auto value, elements.string(node, name));
  if (value.empty() || value.front() != '#') return fail(elements.tree().nodes[node].offset, "expected local reference");
  return texts.keep(value.substr(1));
}

std::expected<std::string_view, Error> reference_view(const FoundAttributes& found, Attribute name, Texts& texts) {
  QUOR_TRY(const auto value, found.string(name));
  // The error points at the offset saved when the attributes were gathered, so it matches the
  // `Elements` overload without going back to the tree.
  if (value.empty() || value.front() != '#') return fail(found.offset(), "expected local reference");
  return texts.keep(value.substr(1));
}

// Compares names as text on each call, in child order, and stops at the first match;
// `Elements::first_child` does the same by resolved kind.
std::optional<std::size_t> first_child(const pssg::Tree& tree, std::size_t node, std::string_view element) {
  for (const std::size_t child : tree.children(node)) {
    if (tree.name(child) == element) return child;
  }
  return std::nullopt;
}

}  // namespace quor_formats::osd
