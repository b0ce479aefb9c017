#pragma once

#include <array>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quor_tools/core/result.hpp"

namespace quor_formats::binxml {
struct Document;
}

// The particle-effect files come as binary XML or as plain text XML; both become this one small
// element tree, which owns all its text. Failures are texts whose wording is the message users
// see; bad file content never stops the program.
namespace quor_tools::tyre_smoke {

using quor_tools::Result;

// One file is read whole, so its size is bounded; nesting is bounded too, so neither the
// conversion nor the parse can run out of stack.
inline constexpr std::size_t max_effect_bytes = 4'194'304;
inline constexpr std::size_t max_binary_depth = 32;  // the root is depth 0
inline constexpr std::size_t max_plain_open = 32;    // open elements at once

struct Node {
  std::string name;
  std::vector<std::pair<std::string, std::string>> attributes;  // document order, duplicates kept
  std::vector<Node> children;

  bool operator==(const Node&) const = default;

  // Names and keys compare exactly, byte for byte.
  std::optional<std::string_view> attr(std::string_view key) const;
  const Node* child(std::string_view name) const;
  std::vector<const Node*> all(std::string_view name) const;

  // The attribute trimmed and read as a finite 32-bit float; none when absent.
  [[nodiscard]] Result<std::optional<float>> number(std::string_view key) const;
  // Exactly `count` finite floats between white space ("{key} needs {count} finite values").
  [[nodiscard]] Result<std::optional<std::vector<float>>> floats(std::string_view key, std::size_t count) const;
  // 1 to 64 finite floats ("{key} needs 1..64 finite values").
  [[nodiscard]] Result<std::optional<std::vector<float>>> float_list(std::string_view key) const;

  // `floats` with a count of three, as an array.
  [[nodiscard]] Result<std::optional<std::array<float, 3>>> vec3(std::string_view key) const;
};

// One effect file, binary or text by its first four bytes.
[[nodiscard]] Result<Node> read_xml(const std::filesystem::path& path);
// What read_xml does with the bytes once they are read (at most max_effect_bytes).
[[nodiscard]] Result<Node> from_bytes(std::span<const std::uint8_t> bytes);

// The plain-text subset: elements and attributes; text, comments, declarations and processing
// instructions are skipped.
[[nodiscard]] Result<Node> parse_plain(std::string_view text);

namespace from_binxml {
// The element at `index` of a checked document and its subtree; `depth` is that element's.
[[nodiscard]] Result<Node> build(const quor_formats::binxml::Document& document, std::size_t index, std::size_t depth);
}  // namespace from_binxml

}  // namespace quor_tools::tyre_smoke
