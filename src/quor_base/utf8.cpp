#include "quor_base/utf8.hpp"

#include <cstddef>

namespace quor_base::utf8 {
namespace {

// Length of the well-formed sequence at `i`, or 0 with `consumed` set to the length of its
// maximal invalid subpart (at least 1). The allowed range of the second byte rules out
// overlong forms, surrogates and code points above U+10FFFF in one comparison.
std::size_t sequence(std::string_view text, std::size_t i, std::size_t& consumed) noexcept {
  const auto at = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char b0 = at(i);
  if (b0 < 0x80) return 1;
  std::size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    length = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    length = 3;
    if (b0 == 0xE0) low = 0xA0;
    if (b0 == 0xED) high = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    length = 4;
    if (b0 == 0xF0) low = 0x90;
    if (b0 == 0xF4) high = 0x8F;
  } else {
    consumed = 1;
    return 0;
  }
  for (std::size_t k = 1; k < length; ++k) {
    if (i + k >= text.size()) {
      consumed = k;
      return 0;
    }
    const unsigned char b = at(i + k);
    if (b < (k == 1 ? low : 0x80) || b > (k == 1 ? high : 0xBF)) {
      consumed = k;
      return 0;
    }
  }
  return length;
}

}  // namespace

bool valid(std::string_view text) noexcept {
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t consumed = 0;
    const std::size_t length = sequence(text, i, consumed);
    if (length == 0) return false;
    i += length;
  }
  return true;
}

std::string lossy(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t consumed = 0;
    const std::size_t length = sequence(text, i, consumed);
    if (length == 0) {
      out += "\xEF\xBF\xBD";
      i += consumed;
    } else {
      out.append(text.substr(i, length));
      i += length;
    }
  }
  return out;
}

namespace {

bool is_space_code(char32_t c) noexcept {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// The length of the white-space character starting at `i`, or 0 when none starts there.
std::size_t space_at(std::string_view text, std::size_t i) noexcept {
  const auto at = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char b0 = at(i);
  if (b0 < 0x80) return is_space_code(b0) ? 1 : 0;
  std::size_t length = 0;
  char32_t code = 0;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    length = 2;
    code = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    length = 3;
    code = b0 & 0x0F;
  } else {
    return 0;  // no white space lies beyond U+FFFF
  }
  if (text.size() - i < length) return 0;
  if (b0 == 0xE0 && at(i + 1) < 0xA0) return 0;  // overlong
  for (std::size_t k = 1; k < length; ++k) {
    if ((at(i + k) & 0xC0) != 0x80) return 0;
    code = (code << 6) | (at(i + k) & 0x3F);
  }
  return is_space_code(code) ? length : 0;
}

// The length of the white-space character ending just before `end`, or 0.
std::size_t space_before(std::string_view text, std::size_t end) noexcept {
  for (std::size_t length = 1; length <= 3 && length <= end; ++length) {
    if (space_at(text, end - length) == length) return length;
  }
  return 0;
}

}  // namespace

std::string_view trim_space(std::string_view text) noexcept {
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t length = space_at(text, start);
    if (length == 0) break;
    start += length;
  }
  std::size_t end = text.size();
  while (end > start) {
    const std::size_t length = space_before(text, end);
    if (length == 0 || end - length < start) break;
    end -= length;
  }
  return text.substr(start, end - start);
}

std::vector<std::string_view> split_space(std::string_view text) {
  std::vector<std::string_view> pieces;
  std::size_t i = 0;
  std::size_t piece = 0;
  while (i < text.size()) {
    const std::size_t length = space_at(text, i);
    if (length == 0) {
      ++i;
      continue;
    }
    if (i > piece) pieces.push_back(text.substr(piece, i - piece));
    i += length;
    piece = i;
  }
  if (text.size() > piece) pieces.push_back(text.substr(piece));
  return pieces;
}

}  // namespace quor_base::utf8
