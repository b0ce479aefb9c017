#pragma once

#include <cstddef>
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

// Texts of one read as `text` gives them (invalid UTF-8 replaced by U+FFFD), for a reader that
// only compares or looks them up: borrowed from the tree where its bytes are already valid,
// made once and kept here otherwise. A view lives as long as both this and the tree's buffer.
class Texts {
 public:
  std::string_view keep(std::string_view stored);

 private:
  std::forward_list<std::string> made_;
};

// `text` and `reference` as views kept by `texts`, with the same results and messages.
[[nodiscard]] Result<std::string_view> text_view(const Elements& elements, std::size_t node, Attribute name, Texts& texts);
[[nodiscard]] Result<std::string_view> reference_view(const Elements& elements, std::size_t node, Attribute name, Texts& texts);
// The same from a node's attributes found in one pass.
[[nodiscard]] Result<std::string_view> reference_view(const FoundAttributes& found, Attribute name, Texts& texts);

// The first child of `node` with the given element name.
std::optional<std::size_t> first_child(const pssg::Tree& tree, std::size_t node, std::string_view element);

}  // namespace quor_formats::osd
