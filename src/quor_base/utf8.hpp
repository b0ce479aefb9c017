#pragma once

#include <string>
#include <string_view>

// UTF-8 checks for readers that take text from the source game's files as raw bytes.
namespace quor_base::utf8 {

// True when the bytes are well-formed UTF-8 (no overlong forms, no surrogates, nothing past
// U+10FFFF, no cut-off sequence).
bool is_valid(std::string_view bytes) noexcept;

// The bytes as UTF-8 text, each ill-formed sequence (its longest valid-looking prefix, or one
// byte) replaced by U+FFFD.
std::string lossy(std::string_view bytes);

// Unicode white space (the White_Space property): tab to carriage return, space, U+0085,
// U+00A0, U+1680, U+2000 to U+200A, U+2028, U+2029, U+202F, U+205F and U+3000. Expects valid
// UTF-8; trims whole code points only.
std::string_view trim_unicode_space(std::string_view text) noexcept;

// ASCII white space: tab, line feed, form feed, carriage return and space.
constexpr bool is_ascii_space(char c) noexcept {
  return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
}
std::string_view trim_ascii_space(std::string_view text) noexcept;

}  // namespace quor_base::utf8
