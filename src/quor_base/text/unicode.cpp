#include "quor_base/text/unicode.hpp"

#include <unicode/ustring.h>
#include <unicode/utypes.h>

#include <vector>

namespace quor_base::unicode {

bool is_white_space(char32_t c) noexcept {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

Decoded decode(std::string_view text, std::size_t pos) noexcept {
  const Decoded d = utf8::decode(text, pos);
  return d.valid ? d : Decoded{0xFFFD, 1, false};
}

std::string_view trim(std::string_view text) noexcept {
  std::size_t begin = 0;
  while (begin < text.size()) {
    const Decoded d = decode(text, begin);
    if (!is_white_space(d.code)) break;
    begin += d.length;
  }
  // The end is found by decoding forwards, since UTF-8 cannot be decoded backwards safely when
  // it may be ill-formed.
  std::size_t end = begin;
  for (std::size_t pos = begin; pos < text.size();) {
    const Decoded d = decode(text, pos);
    pos += d.length;
    if (!is_white_space(d.code)) end = pos;
  }
  return text.substr(begin, end - begin);
}

std::vector<std::string_view> split(std::string_view text) {
  std::vector<std::string_view> pieces;
  std::size_t piece = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    const Decoded d = decode(text, pos);
    if (is_white_space(d.code)) {
      if (pos > piece) pieces.push_back(text.substr(piece, pos - piece));
      piece = pos + d.length;
    }
    pos += d.length;
  }
  if (text.size() > piece) pieces.push_back(text.substr(piece));
  return pieces;
}

std::vector<std::string_view> split_ascii(std::string_view text) {
  std::vector<std::string_view> pieces;
  std::size_t piece = 0;
  for (std::size_t pos = 0; pos < text.size(); ++pos) {
    if (!is_ascii_space(text[pos])) continue;
    if (pos > piece) pieces.push_back(text.substr(piece, pos - piece));
    piece = pos + 1;
  }
  if (text.size() > piece) pieces.push_back(text.substr(piece));
  return pieces;
}

std::string to_lower(std::string_view text) {
  if (text.empty()) return {};
  UErrorCode status = U_ZERO_ERROR;
  int32_t units = 0;
  const auto length = static_cast<int32_t>(text.size());
  u_strFromUTF8WithSub(nullptr, 0, &units, text.data(), length, 0xFFFD, nullptr, &status);
  if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return std::string(text);
  std::vector<UChar> wide(static_cast<std::size_t>(units) + 1);
  status = U_ZERO_ERROR;
  u_strFromUTF8WithSub(wide.data(), static_cast<int32_t>(wide.size()), &units, text.data(), length,
                       0xFFFD, nullptr, &status);
  if (U_FAILURE(status)) return std::string(text);

  // Lower-casing may lengthen the text (U+0130 becomes two characters); ask for the size first.
  status = U_ZERO_ERROR;
  const int32_t lowered_units = u_strToLower(nullptr, 0, wide.data(), units, "", &status);
  if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return std::string(text);
  std::vector<UChar> lowered(static_cast<std::size_t>(lowered_units) + 1);
  status = U_ZERO_ERROR;
  u_strToLower(lowered.data(), static_cast<int32_t>(lowered.size()), wide.data(), units, "", &status);
  if (U_FAILURE(status)) return std::string(text);

  status = U_ZERO_ERROR;
  int32_t bytes = 0;
  u_strToUTF8(nullptr, 0, &bytes, lowered.data(), lowered_units, &status);
  if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return std::string(text);
  std::string out(static_cast<std::size_t>(bytes), '\0');
  status = U_ZERO_ERROR;
  u_strToUTF8(out.data(), bytes, nullptr, lowered.data(), lowered_units, &status);
  if (U_FAILURE(status) && status != U_STRING_NOT_TERMINATED_WARNING) return std::string(text);
  return out;
}

}  // namespace quor_base::unicode
