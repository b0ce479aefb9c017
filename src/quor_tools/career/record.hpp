#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// One record line of the career save file and the readers of its values. A line is a key, one
// blank and values separated by single blanks; two blanks in a row make an empty value, which
// reads as a missing number.
namespace quor_tools::career::record {

// A number of the given width (integers: an optional "+", "-" for signed widths only, digits in
// range; floats: the locale-free float grammar), or "{key}: bad or missing number" when the
// value is absent or does not read.
template <class T>
[[nodiscard]] std::expected<T, std::string> num(std::optional<std::string_view> text, std::string_view key);

// Exactly "1" or "0", else "{key}: expected 0 or 1".
[[nodiscard]] std::expected<bool, std::string> flag(std::optional<std::string_view> text, std::string_view key);

struct Line {
  // Split at the first blank; without one the whole line is the key and the rest is empty.
  explicit Line(std::string_view line);

  std::string_view key;
  std::string_view rest;  // everything after the first blank, taken whole
  std::vector<std::string_view> values;

  // The value at `index`, none past the last.
  std::optional<std::string_view> value(std::size_t index) const {
    if (index >= values.size()) return std::nullopt;
    return values[index];
  }
  template <class T>
  [[nodiscard]] std::expected<T, std::string> n(std::size_t index) const {
    return num<T>(value(index), key);
  }
  [[nodiscard]] std::expected<bool, std::string> flag(std::size_t index) const { return record::flag(value(index), key); }
};

}  // namespace quor_tools::career::record
