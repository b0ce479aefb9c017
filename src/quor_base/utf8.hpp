#pragma once

#include <string_view>

namespace quor_base::utf8 {

// Whether `text` is well-formed UTF-8: no overlong forms, no surrogates, nothing above
// U+10FFFF, no cut sequence at the end.
bool valid(std::string_view text) noexcept;

}  // namespace quor_base::utf8
