#include "quor_base/text/parse.hpp"

#include <charconv>
#include <limits>
#include <string>
#include "quor_base/text/ascii.hpp"

namespace quor_base::parse {

std::string_view Error::message() const noexcept {
  switch (kind) {
    case ErrorKind::empty: return "cannot parse integer from empty string";
    case ErrorKind::invalid_digit: return "invalid digit found in string";
    case ErrorKind::pos_overflow: return "number too large to fit in target type";
    case ErrorKind::neg_overflow: return "number too small to fit in target type";
    case ErrorKind::float_empty: return "cannot parse float from empty string";
    case ErrorKind::float_invalid: return "invalid float literal";
  }
  return "invalid float literal";
}

template <std::integral T>
std::expected<T, Error> integer(std::string_view text) noexcept {
  if (text.empty()) return std::unexpected(Error{ErrorKind::empty});
  bool negative = false;
  if ((text[0] == '+' || text[0] == '-') && text.size() == 1) {
    return std::unexpected(Error{ErrorKind::invalid_digit});
  }
  if (text[0] == '+') {
    text.remove_prefix(1);
  } else if (text[0] == '-' && std::numeric_limits<T>::is_signed) {
    negative = true;
    text.remove_prefix(1);
  }
  // Digits are taken left to right and the first failure decides, so "99999999999x" for a
  // 32-bit target reports the overflow, not the letter.
  T value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::unexpected(Error{ErrorKind::invalid_digit});
    const T digit = static_cast<T>(c - '0');
    if (__builtin_mul_overflow(value, T{10}, &value)) {
      return std::unexpected(Error{negative ? ErrorKind::neg_overflow : ErrorKind::pos_overflow});
    }
    const bool overflow = negative ? __builtin_sub_overflow(value, digit, &value)
                                   : __builtin_add_overflow(value, digit, &value);
    if (overflow) {
      return std::unexpected(Error{negative ? ErrorKind::neg_overflow : ErrorKind::pos_overflow});
    }
  }
  return value;
}

template std::expected<signed char, Error> integer<signed char>(std::string_view) noexcept;
template std::expected<unsigned char, Error> integer<unsigned char>(std::string_view) noexcept;
template std::expected<short, Error> integer<short>(std::string_view) noexcept;
template std::expected<unsigned short, Error> integer<unsigned short>(std::string_view) noexcept;
template std::expected<int, Error> integer<int>(std::string_view) noexcept;
template std::expected<unsigned, Error> integer<unsigned>(std::string_view) noexcept;
template std::expected<long, Error> integer<long>(std::string_view) noexcept;
template std::expected<unsigned long, Error> integer<unsigned long>(std::string_view) noexcept;
template std::expected<long long, Error> integer<long long>(std::string_view) noexcept;
template std::expected<unsigned long long, Error> integer<unsigned long long>(std::string_view) noexcept;

namespace {



bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }

// The shape of a decimal literal once the sign is taken off.
struct Decimal {
  bool valid = false;
  bool all_zero = true;
  // Decimal exponent of the leading significant digit, saturated; decides between overflow
  // and underflow when the value is outside the target's range.
  long long magnitude = 0;
};

Decimal scan_decimal(std::string_view s) noexcept {
  Decimal d;
  std::size_t i = 0;
  long long integer_digits = 0;  // significant digits before the point
  long long leading_fraction_zeros = 0;
  bool seen_digit = false;
  while (i < s.size() && is_digit(s[i])) {
    seen_digit = true;
    if (s[i] != '0' || !d.all_zero) {
      d.all_zero = d.all_zero && s[i] == '0';
      if (integer_digits < (1LL << 40)) ++integer_digits;
    }
    ++i;
  }
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && is_digit(s[i])) {
      seen_digit = true;
      if (d.all_zero) {
        if (s[i] == '0') {
          if (leading_fraction_zeros < (1LL << 40)) ++leading_fraction_zeros;
        } else {
          d.all_zero = false;
        }
      }
      ++i;
    }
  }
  if (!seen_digit) return d;
  long long exponent = 0;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    if (i == s.size()) return d;
    while (i < s.size() && is_digit(s[i])) {
      if (exponent < (1LL << 40)) exponent = exponent * 10 + (s[i] - '0');
      ++i;
    }
    if (negative) exponent = -exponent;
  }
  if (i != s.size()) return d;
  d.valid = true;
  d.magnitude = (integer_digits > 0 ? integer_digits : -leading_fraction_zeros) + exponent;
  return d;
}

template <std::floating_point T>
std::expected<T, Error> floating(std::string_view text) noexcept {
  if (text.empty()) return std::unexpected(Error{ErrorKind::float_empty});
  bool negative = false;
  std::string_view body = text;
  if (body[0] == '+' || body[0] == '-') {
    negative = body[0] == '-';
    body.remove_prefix(1);
  }
  const T sign = negative ? T(-1) : T(1);
  if (quor_base::ascii::iequals(body, "inf") || quor_base::ascii::iequals(body, "infinity")) {
    return sign * std::numeric_limits<T>::infinity();
  }
  if (quor_base::ascii::iequals(body, "nan")) return std::numeric_limits<T>::quiet_NaN();

  const Decimal shape = scan_decimal(body);
  if (!shape.valid) return std::unexpected(Error{ErrorKind::float_invalid});
  if (shape.all_zero) return sign * T(0);

  T value{};
  const auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), value,
                                         std::chars_format::general);
  if (ec == std::errc::result_out_of_range) {
    value = shape.magnitude > 0 ? std::numeric_limits<T>::infinity() : T(0);
  } else if (ec != std::errc{} || end != body.data() + body.size()) {
    return std::unexpected(Error{ErrorKind::float_invalid});
  }
  return sign * value;
}

}  // namespace

std::expected<double, Error> f64(std::string_view text) noexcept { return floating<double>(text); }
std::expected<float, Error> f32(std::string_view text) noexcept { return floating<float>(text); }

bool is_float(std::string_view text) noexcept { return floating<double>(text).has_value(); }

}  // namespace quor_base::parse
