/*
 * Checks and repairs UTF-8 by stepping through the text one sequence at a time, and encodes single
 * code points. Checking and repairing share one scanner and differ only in what they do at a
 * malformed part: the first stops, the second writes U+FFFD and goes on after it. Each step covers
 * at least one byte, so both loops end.
 */
#include "quor_base/utf8.hpp"

#include <cstddef>

namespace quor_base::utf8 {
namespace {

// Length of the well-formed sequence at `i`, or 0 with `consumed` set to the length of its
// maximal invalid subpart (at least 1). The allowed range of the second byte rules out
// overlong forms, surrogates and code points above U+10FFFF in one comparison.
std::size_t sequence(std::string_view text, std::size_t i, std::size_t& consumed) noexcept {
  // Plain char may be signed; without the cast a byte such as E2 could be negative and miss the
  // range checks below.
  const auto at = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char b0 = at(i);
  if (b0 < 0x80) return 1;
  std::size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    length = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    length = 3;
    // These four lead bytes narrow the second byte: E0 below A0 would encode less than U+0800, ED
    // above 9F a surrogate, F0 below 90 less than U+10000, and F4 above 8F more than U+10FFFF.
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
    // This must come before the read of byte i + k, which would otherwise lie past the end.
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
  // Only a first guess: a single bad byte becomes three, so the result can outgrow it.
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

// The size of c picks the number of bytes, six bits going into each byte after the lead. U+20AC is
// below 0x10000 and gives E2 82 AC.
void append(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

}  // namespace quor_base::utf8
