#pragma once

#include <concepts>
#include <cstdint>
#include <expected>
#include <string_view>

// Locale-free number parsers shared by every reader and option. Grammar: an optional sign
// ("+" always, "-" for signed and floating types), then decimal digits; floats also take a
// point with digits on either side, an exponent ("e" or "E", optional sign, digits) and the
// words "inf", "infinity" and "nan" in any letter case. No blanks, no hexadecimal. Floats are
// correctly rounded to the target type; values beyond its range become infinities or zeros.
namespace quor_base::parse {

enum class ErrorKind {
  empty,          // integer from empty text
  invalid_digit,  // a character that is not a digit where a digit must stand
  pos_overflow,   // above the type's maximum
  neg_overflow,   // below the type's minimum
  float_empty,    // float from empty text
  float_invalid,  // anything else a float cannot be read from
};

struct Error {
  ErrorKind kind;

  // The fixed message of each kind, e.g. "invalid digit found in string".
  std::string_view message() const noexcept;
  bool operator==(const Error&) const = default;
};

template <std::integral T>
[[nodiscard]] std::expected<T, Error> integer(std::string_view text) noexcept;

[[nodiscard]] std::expected<double, Error> f64(std::string_view text) noexcept;
[[nodiscard]] std::expected<float, Error> f32(std::string_view text) noexcept;

// True when the text follows the float grammar above (so f64 and f32 accept it).
bool is_float(std::string_view text) noexcept;

}  // namespace quor_base::parse
