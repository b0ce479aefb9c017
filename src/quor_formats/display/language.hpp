#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "quor_formats/core/cursor.hpp"
#include "quor_formats/core/error.hpp"

// The source game's text table: identifiers (menu label keys and the like) mapped to their
// translated texts. Screens look a text up and fall back to their own wording when it is missing.
namespace quor_formats::language {

// Hashes owned and viewed text alike, so lookups by view build no string.
struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const noexcept { return std::hash<std::string_view>{}(text); }
};

struct Language {
  // Identifier to text, both converted to UTF-8 with invalid sequences replaced.
  std::unordered_map<std::string, std::string, TextHash, std::equal_to<>> texts;

  // The text stored under exactly `identifier`.
  std::optional<std::string_view> get(std::string_view identifier) const;
};

[[nodiscard]] Result<Language> read(std::span<const std::uint8_t> buffer);

// Reads the chunk header (four-byte tag, big-endian body length) at the cursor, checks the tag
// and returns the body; the cursor moves past it.
[[nodiscard]] Result<Bytes> chunk(Cursor& cursor, std::string_view tag);

// The zero-terminated text at `offset` in `blob`, converted to UTF-8 with every invalid
// sequence replaced by U+FFFD. Both refusals carry `error_offset`.
[[nodiscard]] Result<std::string> text(Bytes blob, std::uint64_t offset, std::uint64_t error_offset);

}  // namespace quor_formats::language
