#pragma once

#include <algorithm>
#include <string>
#include <string_view>

// ASCII letter case, as the settings files and options compare words: only A to Z change,
// every other byte (UTF-8 sequences included) stays as it is.
namespace quor_base::ascii {

constexpr char lower(char c) noexcept { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

inline std::string lower(std::string_view text) {
  std::string out(text);
  std::ranges::transform(out, out.begin(), [](char c) { return lower(c); });
  return out;
}

constexpr bool iequals(std::string_view a, std::string_view b) noexcept {
  return a.size() == b.size() &&
         std::ranges::equal(a, b, [](char x, char y) { return lower(x) == lower(y); });
}

}  // namespace quor_base::ascii
