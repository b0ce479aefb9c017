#pragma once

#include <concepts>
#include <cstdint>
#include <limits>

namespace quor_base {

// Float to integer as the physics and readers need it: truncation toward zero, values beyond the
// target range saturate at its ends and NaN gives 0. A plain cast out of range is undefined.
template <std::integral To, std::floating_point From>
constexpr To saturating_cast(From value) noexcept {
  if (value != value) return 0;  // NaN
  // 2^digits is exact in every floating type, unlike the integer maximum itself.
  constexpr From upper = From(1) * From(std::uint64_t{1} << (std::numeric_limits<To>::digits - 1)) * From(2);
  if (value >= upper) return std::numeric_limits<To>::max();
  if constexpr (std::numeric_limits<To>::is_signed) {
    if (value <= -upper) return std::numeric_limits<To>::min();
  } else {
    if (value <= From(-1)) return 0;
  }
  return static_cast<To>(value);
}

// A double rounded to the nearest float; values beyond the float range become infinities
// (as IEEE rounding gives them) without the undefined out-of-range conversion, NaN stays NaN.
constexpr float round_to_f32(double value) noexcept {
  constexpr double limit = 0x1.ffffffp127;  // half an ulp above the largest float: rounds up
  if (value >= limit) return std::numeric_limits<float>::infinity();
  if (value <= -limit) return -std::numeric_limits<float>::infinity();
  return static_cast<float>(value);
}

// Integer sums and products that stop at the type's ends instead of wrapping: money and
// counters that the rules add up never turn over.
template <std::integral T>
constexpr T saturating_add(T a, T b) noexcept {
  T out{};
  if (!__builtin_add_overflow(a, b, &out)) return out;
  return b < T{} ? std::numeric_limits<T>::min() : std::numeric_limits<T>::max();
}

template <std::integral T>
constexpr T saturating_mul(T a, T b) noexcept {
  T out{};
  if (!__builtin_mul_overflow(a, b, &out)) return out;
  return (a < T{}) != (b < T{}) ? std::numeric_limits<T>::min() : std::numeric_limits<T>::max();
}

}  // namespace quor_base
