/*
 * Splits a save-file line into a key and its values, and turns single values into numbers or flags
 * with the key in front of the error text. Line's own readers fetch a value by index and pass it
 * on here, so an index past the end arrives as an empty optional and fails like unreadable text.
 */
#include "quor_tools/career/record.hpp"

#include <cstdint>
#include <type_traits>

#include "quor_base/text/parse.hpp"

namespace quor_tools::career::record {

template <class T>
std::expected<T, std::string> num(std::optional<std::string_view> text, std::string_view key) {
  const auto bad = [&] { return std::unexpected(std::string(key) + ": bad or missing number"); };
  if (!text) return bad();
  if constexpr (std::is_same_v<T, float>) {
    const auto value = quor_base::parse::f32(*text);
    if (!value) return bad();
    return *value;
  } else if constexpr (std::is_same_v<T, double>) {
    const auto value = quor_base::parse::f64(*text);
    if (!value) return bad();
    return *value;
  } else {
    const auto value = quor_base::parse::integer<T>(*text);
    if (!value) return bad();
    return *value;
  }
}

// The template's body is visible only here, so each number type read elsewhere needs its
// instantiation in this list, or the program does not link.
template std::expected<float, std::string> num<float>(std::optional<std::string_view>, std::string_view);
template std::expected<double, std::string> num<double>(std::optional<std::string_view>, std::string_view);
template std::expected<std::uint8_t, std::string> num<std::uint8_t>(std::optional<std::string_view>, std::string_view);
template std::expected<std::int16_t, std::string> num<std::int16_t>(std::optional<std::string_view>, std::string_view);
template std::expected<std::int32_t, std::string> num<std::int32_t>(std::optional<std::string_view>, std::string_view);
template std::expected<std::uint32_t, std::string> num<std::uint32_t>(std::optional<std::string_view>, std::string_view);
template std::expected<std::int64_t, std::string> num<std::int64_t>(std::optional<std::string_view>, std::string_view);
template std::expected<std::uint64_t, std::string> num<std::uint64_t>(std::optional<std::string_view>, std::string_view);

std::expected<bool, std::string> flag(std::optional<std::string_view> text, std::string_view key) {
  // An absent value equals neither text, so it falls through to the error.
  if (text == "1") return true;
  if (text == "0") return false;
  return std::unexpected(std::string(key) + ": expected 0 or 1");
}

// The key, rest and values are views into the caller's text, which must outlive the Line.
Line::Line(std::string_view line) {
  const std::size_t blank = line.find(' ');
  key = line.substr(0, blank);
  if (blank == std::string_view::npos) return;
  rest = line.substr(blank + 1);
  std::string_view left = rest;
  // "k 1 2" gives 1 and 2; a trailing blank adds an empty last value.
  while (true) {
    const std::size_t next = left.find(' ');
    values.push_back(left.substr(0, next));
    if (next == std::string_view::npos) break;
    left = left.substr(next + 1);
  }
}

}  // namespace quor_tools::career::record
