#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "quor_base/text/utf8.hpp"

// Unicode character handling on UTF-8 text beyond the validity check: white space, decoding one
// character, trimming and full lower-casing.
namespace quor_base::unicode {

// The White_Space property: tab to carriage return, space, U+0085, U+00A0, U+1680,
// U+2000..U+200A, U+2028, U+2029, U+202F, U+205F and U+3000.
bool is_white_space(char32_t c) noexcept;

// ASCII white space as the readers of the game's texts take it: tab, line feed, form feed,
// carriage return and space (not vertical tab).
constexpr bool is_ascii_space(char c) noexcept {
  return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

using Decoded = utf8::Decoded;

// The character starting at byte `pos` (< text.size()). A byte that starts no well-formed
// sequence decodes as U+FFFD of length 1 (not the maximal invalid subpart of utf8::decode), so
// that a scanner stepping with it resumes at the very next byte.
Decoded decode(std::string_view text, std::size_t pos) noexcept;

// `text` without white space at either end.
std::string_view trim(std::string_view text) noexcept;

// The pieces of `text` between runs of white space; no empty pieces.
std::vector<std::string_view> split(std::string_view text);
// The same at ASCII white space only (`is_ascii_space`); every other byte belongs to a piece.
std::vector<std::string_view> split_ascii(std::string_view text);

// Full Unicode lower-casing (one character may become several, final sigma by context), with
// ill-formed bytes replaced by U+FFFD first.
std::string to_lower(std::string_view text);

}  // namespace quor_base::unicode
