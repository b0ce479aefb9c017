#pragma once

#include <string>
#include <string_view>

namespace quor_base::utf8 {

// Whether `text` is well-formed UTF-8: no overlong forms, no surrogates, nothing above
// U+10FFFF, no cut sequence at the end.
bool valid(std::string_view text) noexcept;

// `text` as well-formed UTF-8: each maximal invalid subpart (the longest prefix of a
// sequence that could still have become well-formed, or one byte) becomes U+FFFD, as the
// Unicode standard recommends; everything else is copied unchanged.
std::string lossy(std::string_view text);

// Appends the UTF-8 form of the code point `c` (at most U+10FFFF).
void append(std::string& out, char32_t c);

}  // namespace quor_base::utf8
