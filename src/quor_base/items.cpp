/*
 * Cuts text into pieces without copying a character. items goes line by line and drops empty
 * pieces, while split keeps them and split_trimmed narrows split's pieces in place. The results
 * are valid only while the caller's text lives.
 */
#include "quor_base/items.hpp"

#include "quor_base/text/unicode.hpp"

namespace quor_base {

std::vector<std::string_view> items(std::string_view text, std::string_view separators) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    line = line.substr(0, line.find('#'));
    while (!line.empty()) {
      const std::size_t cut = line.find_first_of(separators);
      // A separator at position 0 marks an empty piece: "a,,b" gives "a", then cut is 0 and
      // nothing is pushed, then "b".
      if (cut != 0) out.push_back(line.substr(0, cut));
      line = cut == std::string_view::npos ? std::string_view{} : line.substr(cut + 1);
    }
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return out;
}

std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> out;
  for (;;) {
    const std::size_t cut = text.find(separator);
    out.push_back(text.substr(0, cut));
    // Tested after the push, so "a," still yields its empty last piece.
    if (cut == std::string_view::npos) return out;
    text.remove_prefix(cut + 1);
  }
}

std::vector<std::string_view> split_trimmed(std::string_view text, char separator) {
  std::vector<std::string_view> out = split(text, separator);
  for (std::string_view& piece : out) piece = unicode::trim(piece);
  return out;
}

}  // namespace quor_base
