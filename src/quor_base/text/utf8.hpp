#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace quor_base::utf8 {

// One character of a text that may not be well-formed.
struct Decoded {
  char32_t code;       // U+FFFD where no well-formed sequence starts
  std::size_t length;  // bytes taken, at least 1: the sequence, or its maximal invalid subpart
  bool valid;          // whether a well-formed sequence started there
};

// The character starting at byte `pos` (< text.size()). Where no well-formed sequence starts,
// U+FFFD with the length of the maximal invalid subpart (the longest prefix of a sequence that
// could still have become well-formed, or one byte), so that a cut sequence such as E2 82 is one
// replacement, as the Unicode standard recommends. Every decoder of the project steps with this.
Decoded decode(std::string_view text, std::size_t pos) noexcept;

// Whether `text` is well-formed UTF-8: no overlong forms, no surrogates, nothing above
// U+10FFFF, no cut sequence at the end.
bool valid(std::string_view text) noexcept;

// The decoding error of text that is not well-formed UTF-8, worded as messages quote it:
// "invalid utf-8 sequence of {n} bytes from index {i}" (n the maximal invalid subpart, see
// decode) or, for a sequence cut off by the end, "incomplete utf-8 byte sequence from index {i}";
// none for well-formed text.
std::optional<std::string> error(std::string_view text);

// `text` as well-formed UTF-8: each maximal invalid subpart (see decode) becomes U+FFFD;
// everything else is copied unchanged.
std::string lossy(std::string_view text);

// Appends the UTF-8 form of the code point `c` (at most U+10FFFF).
void append(std::string& out, char32_t c);

}  // namespace quor_base::utf8
