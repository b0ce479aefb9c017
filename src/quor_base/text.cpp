/*
 * Formats floating-point numbers and quotes strings for display. Apart from the fixed-decimals
 * form, finite numbers are first broken into sign, shortest digits and decimal exponent, and the
 * text is laid out from those parts alone, so the layouts agree on the digits. Infinities and NaN
 * are turned into words before any digit work. Quoting decodes UTF-8 one code point at a time,
 * then escapes or re-encodes each. No state is kept between calls.
 */
#include "quor_base/text.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>

#include "quor_base/assert.hpp"
#include "quor_base/utf8.hpp"

namespace quor_base::text {
namespace {

// The shortest round-trip digits of a finite value: the significant digits and the decimal
// exponent of the first of them (value = 0.d1d2... x 10^(exponent + 1)).
struct Shortest {
  bool negative = false;
  // Holds neither sign nor point; zero is the single digit "0" with exponent 0.
  std::string digits;
  int exponent = 0;
};

template <std::floating_point T>
Shortest shortest(T value) {
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  QUOR_ASSERT(result.ec == std::errc{});
  const std::string_view s(buffer, static_cast<std::size_t>(result.ptr - buffer));
  Shortest out;
  std::size_t i = 0;
  if (s[i] == '-') {
    out.negative = true;
    ++i;
  }
  for (; i < s.size() && s[i] != 'e'; ++i) {
    if (s[i] != '.') out.digits += s[i];
  }
  QUOR_ASSERT(i < s.size());
  // atoi accepts the leading '+' that to_chars writes, which from_chars would reject; the copy
  // supplies the terminating null it needs.
  out.exponent = std::atoi(std::string(s.substr(i + 1)).c_str());
  return out;
}

template <std::floating_point T>
std::string non_finite(T value) {
  // NaN goes first: it compares false with 0 and would otherwise come out as "inf".
  if (std::isnan(value)) return "NaN";
  return value < 0 ? "-inf" : "inf";
}

// Positional notation without an exponent: "1234.5", "0.00012", "100".
std::string positional(const Shortest& s) {
  std::string out = s.negative ? "-" : "";
  const int n = static_cast<int>(s.digits.size());
  if (s.exponent >= 0) {
    // All digits lie before the point, so zeros fill the remaining places: 100 has digits "1" and
    // exponent 2, and gets two.
    if (n <= s.exponent + 1) {
      out += s.digits;
      out.append(static_cast<std::size_t>(s.exponent + 1 - n), '0');
    } else {
      out += s.digits.substr(0, static_cast<std::size_t>(s.exponent + 1));
      out += '.';
      out += s.digits.substr(static_cast<std::size_t>(s.exponent + 1));
    }
  } else {
    out += "0.";
    // 0.00012 has digits "12" and exponent -4, hence three zeros after the point.
    out.append(static_cast<std::size_t>(-s.exponent - 1), '0');
    out += s.digits;
  }
  return out;
}

template <std::floating_point T>
std::string plain_form(T value) {
  if (!std::isfinite(value)) return non_finite(value);
  return positional(shortest(value));
}

template <std::floating_point T>
std::string debug_form(T value) {
  if (!std::isfinite(value)) return non_finite(value);
  const Shortest s = shortest(value);
  const T magnitude = std::fabs(value);
  // Zero is excluded from the small side so that it prints as "0.0", not "0e0". The limits are
  // rounded to T, so the float nearest 1e-4 is still positional.
  if ((magnitude != T(0) && magnitude < T(1e-4)) || magnitude >= T(1e16)) {
    std::string out = s.negative ? "-" : "";
    out += s.digits[0];
    if (s.digits.size() > 1) {
      out += '.';
      out += s.digits.substr(1);
    }
    out += 'e';
    out += std::to_string(s.exponent);
    return out;
  }
  std::string out = positional(s);
  // Keeps whole numbers recognisable as floating point: 100 gives "100.0".
  if (out.find('.') == std::string::npos) out += ".0";
  return out;
}


// Decodes one UTF-8 sequence at `i`, advancing it; an invalid sequence yields U+FFFD and
// consumes one byte.
char32_t decode_utf8(std::string_view s, std::size_t& i) {
  // Plain char may be signed; the cast keeps bytes from 0x80 up positive for the comparisons and
  // masks.
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char b0 = byte(i);
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  int length = 0;
  char32_t c = 0;
  char32_t minimum = 0;
  if ((b0 & 0xE0) == 0xC0) {
    length = 2, c = b0 & 0x1F, minimum = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    length = 3, c = b0 & 0x0F, minimum = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    length = 4, c = b0 & 0x07, minimum = 0x10000;
  } else {
    ++i;
    return 0xFFFD;
  }
  // Checked before any continuation byte is read. A cut-off E2 82 at the end yields two U+FFFD,
  // one for each byte.
  if (i + static_cast<std::size_t>(length) > s.size()) {
    ++i;
    return 0xFFFD;
  }
  for (int k = 1; k < length; ++k) {
    const unsigned char b = byte(i + static_cast<std::size_t>(k));
    if ((b & 0xC0) != 0x80) {
      ++i;
      return 0xFFFD;
    }
    c = (c << 6) | (b & 0x3F);
  }
  // The minimum refuses overlong forms, such as C0 80 for zero; surrogates and values past
  // U+10FFFF are refused too.
  if (c < minimum || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
    ++i;
    return 0xFFFD;
  }
  i += static_cast<std::size_t>(length);
  return c;
}

bool needs_unicode_escape(char32_t c) {
  return c < 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F) || c == 0xAD || (c >= 0x200B && c <= 0x200F) ||
         (c >= 0x2028 && c <= 0x202E) || (c >= 0x2060 && c <= 0x2064) || c == 0xFEFF;
}

}  // namespace

std::string plain(double value) { return plain_form(value); }
std::string plain(float value) { return plain_form(value); }
std::string debug(double value) { return debug_form(value); }
std::string debug(float value) { return debug_form(value); }

std::string fixed(double value, int decimals) {
  if (!std::isfinite(value)) return non_finite(value);
  if (decimals < 0) decimals = 0;
  // The largest double has 309 digits before the point, so 400 extra characters also cover the
  // sign and the point.
  std::string buffer(static_cast<std::size_t>(decimals) + 400, '\0');
  const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                    std::chars_format::fixed, decimals);
  QUOR_ASSERT(result.ec == std::errc{});
  buffer.resize(static_cast<std::size_t>(result.ptr - buffer.data()));
  return buffer;
}

std::string quoted(std::string_view value) {
  std::string out = "\"";
  std::size_t i = 0;
  while (i < value.size()) {
    const char32_t c = decode_utf8(value, i);
    switch (c) {
      case U'\0': out += "\\0"; break;
      case U'\t': out += "\\t"; break;
      case U'\r': out += "\\r"; break;
      case U'\n': out += "\\n"; break;
      case U'\\': out += "\\\\"; break;
      case U'"': out += "\\\""; break;
      default:
        if (needs_unicode_escape(c)) {
          char hex[16];
          const auto r = std::to_chars(hex, hex + sizeof hex, static_cast<std::uint32_t>(c), 16);
          out += "\\u{";
          out.append(hex, r.ptr);
          out += "}";
        } else {
          utf8::append(out, c);
        }
    }
  }
  out += "\"";
  return out;
}

}  // namespace quor_base::text
