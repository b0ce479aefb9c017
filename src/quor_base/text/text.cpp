#include "quor_base/text/text.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>

#include "quor_base/assert.hpp"
#include "quor_base/text/utf8.hpp"

namespace quor_base::text {
namespace {

// The shortest round-trip digits of a finite value: the significant digits and the decimal
// exponent of the first of them (value = 0.d1d2... x 10^(exponent + 1)).
struct Shortest {
  bool negative = false;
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
  out.exponent = std::atoi(std::string(s.substr(i + 1)).c_str());
  return out;
}

template <std::floating_point T>
std::string non_finite(T value) {
  if (std::isnan(value)) return "NaN";
  return value < 0 ? "-inf" : "inf";
}

// Positional notation without an exponent: "1234.5", "0.00012", "100".
std::string positional(const Shortest& s) {
  std::string out = s.negative ? "-" : "";
  const int n = static_cast<int>(s.digits.size());
  if (s.exponent >= 0) {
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
  if (out.find('.') == std::string::npos) out += ".0";
  return out;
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
  std::string buffer(static_cast<std::size_t>(decimals) + 400, '\0');
  const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                    std::chars_format::fixed, decimals);
  QUOR_ASSERT(result.ec == std::errc{});
  buffer.resize(static_cast<std::size_t>(result.ptr - buffer.data()));
  return buffer;
}

std::string quoted(std::string_view value) {
  std::string out = "\"";
  // Bytes that are not UTF-8 show as the lossy form shows them: one U+FFFD per maximal invalid
  // subpart, so a quoted text and its lossy conversion never disagree.
  for (std::size_t i = 0; i < value.size();) {
    const utf8::Decoded decoded = utf8::decode(value, i);
    i += decoded.length;
    const char32_t c = decoded.code;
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
