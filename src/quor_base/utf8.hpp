#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quor_base::utf8 {

// Whether `text` is well-formed UTF-8: no overlong forms, no surrogates, nothing above
// U+10FFFF, no cut sequence at the end.
bool valid(std::string_view text) noexcept;

// `text` as well-formed UTF-8: each maximal invalid subpart (the longest prefix of a
// sequence that could still have become well-formed, or one byte) becomes U+FFFD, as the
// Unicode standard recommends; everything else is copied unchanged.
std::string lossy(std::string_view text);

// ASCII white space: tab, line feed, form feed, carriage return and space (not vertical tab).
constexpr bool is_ascii_space(char c) noexcept {
  return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

// `text` without the Unicode white space (the White_Space property) at either end. Bytes
// that do not start a well-formed sequence end the trimming there.
std::string_view trim_space(std::string_view text) noexcept;

// Splits `text` at runs of Unicode white space; empty pieces are not produced.
std::vector<std::string_view> split_space(std::string_view text);

}  // namespace quor_base::utf8
