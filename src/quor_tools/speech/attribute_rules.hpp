#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "quor_formats/container/binxml.hpp"

// How the speech documents read their attribute values. The rules are their own and lenient: a
// malformed number never fails a load, it reads as 0 (or the named default).
namespace quor_tools::speech::attribute_rules {

// The value as it stands; absent: the empty text.
std::string text(const quor_formats::binxml::Element& element, std::string_view name);

// The trimmed value's leading run of decimal digits as an unsigned 32-bit number ("12abc" reads
// 12); no leading digit (a sign too), an empty or absent value and a number above 4294967295
// give 0.
std::uint32_t integer(std::string_view value) noexcept;
std::uint32_t integer(const quor_formats::binxml::Element& element, std::string_view name) noexcept;

// The trimmed value as a decimal float in the shared number grammar; absent: the fallback;
// unreadable: 0 whatever the fallback.
float real(const quor_formats::binxml::Element& element, std::string_view name, float fallback = 0.0f) noexcept;

// True when the trimmed value is "true" in any letter case, or exactly "1"; absent: the
// fallback; anything else false.
bool boolean(const quor_formats::binxml::Element& element, std::string_view name, bool fallback = false) noexcept;

}  // namespace quor_tools::speech::attribute_rules
