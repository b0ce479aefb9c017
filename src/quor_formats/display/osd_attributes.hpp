#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <expected>
#include <forward_list>
#include <optional>
#include <string>
#include <string_view>

#include "quor_formats/core/error.hpp"
#include "quor_formats/container/pssg.hpp"
#include "quor_formats/display/osd_elements.hpp"

// Attribute readers shared by the display scene, animation, mesh and font readers. Texts are
// owned, with invalid UTF-8 replaced by U+FFFD.
namespace quor_formats::osd {

// A string attribute as text; the errors of `Tree::string` pass through.
[[nodiscard]] Result<std::string> text(const pssg::Tree& tree, std::size_t node, std::string_view name);

// The text, or nothing when the attribute is absent, duplicated, malformed or empty.
std::optional<std::string> optional_text(const pssg::Tree& tree, std::size_t node, std::string_view name);

// A text that starts with "#", without it: "expected local reference" at the node otherwise.
[[nodiscard]] Result<std::string> reference(const pssg::Tree& tree, std::size_t node, std::string_view name);

// Exactly four bytes read as a big-endian IEEE single.
[[nodiscard]] Result<float> float_(const pssg::Tree& tree, std::size_t node, std::string_view name);

// Exactly four bytes: a signed integer from -1,000,000 to 999,999 becomes that value as a
// float, any other word is taken as the bits of an IEEE single.
[[nodiscard]] Result<float> number(const pssg::Tree& tree, std::size_t node, std::string_view name);

// An optional four-byte float: 0 when absent, duplicated or not exactly four bytes.
float optional_float(const pssg::Tree& tree, std::size_t node, std::string_view name);

// The same readers by an attribute kind resolved once per tree, with the same results.
[[nodiscard]] Result<std::string> text(const Elements& elements, std::size_t node, Attribute name);
[[nodiscard]] Result<std::string> reference(const Elements& elements, std::size_t node, Attribute name);
[[nodiscard]] Result<float> float_(const Elements& elements, std::size_t node, Attribute name);
[[nodiscard]] Result<float> number(const Elements& elements, std::size_t node, Attribute name);
std::optional<std::string> optional_text(const Elements& elements, std::size_t node, Attribute name);
float optional_float(const Elements& elements, std::size_t node, Attribute name);

// Whether `text` is 1 to 16 bytes of ASCII (so valid UTF-8), told from two overlapping words
// without a call: most ids and names are.
inline bool short_ascii(std::string_view text) {
  const std::size_t n = text.size();
  if (n == 0 || n > 16) return false;
  std::uint64_t a = 0, b = 0;
  if (n >= 8) {
    std::memcpy(&a, text.data(), 8);
    std::memcpy(&b, text.data() + n - 8, 8);
  } else if (n >= 4) {
    std::uint32_t x, y;
    std::memcpy(&x, text.data(), 4);
    std::memcpy(&y, text.data() + n - 4, 4);
    a = x;
    b = y;
  } else {
    for (std::size_t i = 0; i < n; ++i) a |= static_cast<unsigned char>(text[i]);
  }
  return ((a | b) & 0x8080'8080'8080'8080u) == 0;
}

// Texts of one read as `text` gives them (invalid UTF-8 replaced by U+FFFD), for a reader that
// only compares or looks them up: borrowed from the tree where its bytes are already valid,
// made once and kept here otherwise. A view lives as long as both this and the tree's buffer.
class Texts {
 public:
  std::string_view keep(std::string_view stored) { return short_ascii(stored) ? stored : keep_checked(stored); }

 private:
  std::string_view keep_checked(std::string_view stored);

  std::forward_list<std::string> made_;
};

// `text`'s owned form (invalid UTF-8 replaced by U+FFFD): a short ASCII text is copied without
// a call to the library's copy.
std::string owned_text(std::string_view stored);
// The same written into `into`, replacing what it held: a string made in place and filled here
// is not moved again (moving a short string calls the library's copy).
void owned_text(std::string_view stored, std::string& into);

// `text` and `reference` as views kept by `texts`, with the same results and messages.
[[nodiscard]] Result<std::string_view> text_view(const Elements& elements, std::size_t node, Attribute name, Texts& texts);
[[nodiscard]] Result<std::string_view> reference_view(const Elements& elements, std::size_t node, Attribute name, Texts& texts);
// The same from a node's attributes found in one pass.
[[nodiscard]] Result<std::string_view> reference_view(const FoundAttributes& found, Attribute name, Texts& texts);

// The first child of `node` with the given element name.
std::optional<std::size_t> first_child(const pssg::Tree& tree, std::size_t node, std::string_view element);

}  // namespace quor_formats::osd
