#pragma once

#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Text forms of values for messages and trace lines.
//
// Floats have two forms, both the shortest digits that read back to the same value:
//   plain: never an exponent ("64", "0.1", "100000000000000000000", "0.0000001", "-0")
//   debug: always a point or an exponent ("64.0", "0.1", "1e20", "1e-7", "-0.0"); the exponent
//          is used below 1e-4 and from 1e16 on.
// Both show "NaN", "inf" and "-inf". Strings in debug form are quoted with escapes
// ("\"a\\n\""), lists are bracketed ("[1, 2]"), optional values are "Some(x)" or "None".
namespace quor_base::text {

std::string plain(double value);
std::string plain(float value);
std::string debug(double value);
std::string debug(float value);

// Exactly `decimals` digits after the point, correctly rounded (ties to even), e.g. "1.50".
std::string fixed(double value, int decimals);

// Integers and booleans have a single form.
template <std::integral T>
std::string plain(T value) {
  if constexpr (std::same_as<T, bool>) {
    return value ? "true" : "false";
  } else {
    return std::to_string(value);
  }
}
template <std::integral T>
std::string debug(T value) {
  return plain(value);
}

// The debug form of a string: double quotes, with \0 \t \r \n \\ \" and \u{hex} for other
// control characters. Bytes that are not UTF-8 show as utf8::lossy shows them: one U+FFFD
// per maximal invalid subpart.
std::string quoted(std::string_view value);
inline std::string debug(std::string_view value) { return text::quoted(value); }
inline std::string debug(const char* value) { return text::quoted(value); }
inline std::string debug(const std::string& value) { return text::quoted(value); }

// "[a, b, c]" with each item in the given form (the debug form by default).
template <class Range, class Form>
std::string list(const Range& items, Form form) {
  std::string out = "[";
  bool first = true;
  for (const auto& item : items) {
    if (!first) out += ", ";
    first = false;
    out += form(item);
  }
  out += "]";
  return out;
}
template <class Range>
std::string list(const Range& items) {
  return list(items, [](const auto& item) { return debug(item); });
}

// "{a, b, c}": the debug form of a set, each item in its debug form.
template <class Range>
std::string set(const Range& items) {
  std::string out = list(items);
  out.front() = '{';
  out.back() = '}';
  return out;
}

// "Some(x)" with x in the given form (the debug form by default), or "None".
template <class T, class Form>
std::string optional(const std::optional<T>& value, Form form) {
  if (!value) return "None";
  return "Some(" + form(*value) + ")";
}
template <class T>
std::string optional(const std::optional<T>& value) {
  return optional(value, [](const auto& item) { return debug(item); });
}

}  // namespace quor_base::text
