#include "quor_world/core/spawn.hpp"

#include <bit>

namespace quor_world::spawn {

namespace {

// A value in [0.5, 1) with 13 significant bits is m / 2^13 for m in [4096, 8192): exponent field
// 126 and the 12 bits below the leading one at the top of the mantissa.
constexpr std::uint32_t pattern(std::uint64_t m) { return (126u << 23) | static_cast<std::uint32_t>((m - 4096) << 11); }

// Entries are exact roundings of rationals, worked in integers so that no library rounding can
// leak in. No entry lies half-way between two 13-bit values.
constexpr std::array<std::uint32_t, 2048> make_reciprocal() {
  std::array<std::uint32_t, 2048> table{};
  for (std::uint64_t i = 0; i < 2048; ++i) {
    // 2^13 × 1 / (1 + (2i + 1) / 4096) = 2^25 / (4097 + 2i), rounded to nearest.
    const std::uint64_t d = 4097 + 2 * i;
    const std::uint64_t m = ((std::uint64_t{1} << 26) + d) / (2 * d);
    table[i] = pattern(m);
  }
  return table;
}

// round(√(2^k / d)) for a ratio in (1/4, 1): the largest m with (2m − 1)² · d ≤ 2^(k+2).
constexpr std::uint64_t rounded_sqrt_ratio(std::uint64_t k, std::uint64_t d) {
  const std::uint64_t target = std::uint64_t{1} << (k + 2);
  std::uint64_t low = 4096;   // (2·4096 − 1)² · d ≤ target for every ratio above 1/4
  std::uint64_t high = 8193;  // never reached
  while (high - low > 1) {
    const std::uint64_t mid = (low + high) / 2;
    if ((2 * mid - 1) * (2 * mid - 1) * d <= target) {
      low = mid;
    } else {
      high = mid;
    }
  }
  return low;
}

// The rules promise that no exact value lies half-way between two 13-bit values.
constexpr bool no_ties() {
  for (std::uint64_t i = 0; i < 2048; ++i) {
    if ((std::uint64_t{1} << 26) % (2 * (4097 + 2 * i)) == 4097 + 2 * i) return false;
  }
  for (std::uint64_t k : {37u, 36u}) {
    for (std::uint64_t i = 0; i < 1024; ++i) {
      const std::uint64_t d = 2049 + 2 * i;
      const std::uint64_t m = rounded_sqrt_ratio(k, d);
      if ((2 * m - 1) * (2 * m - 1) * d == (std::uint64_t{1} << (k + 2))) return false;
    }
  }
  return true;
}
static_assert(no_ties());

constexpr std::array<std::uint32_t, 2048> make_reciprocal_sqrt() {
  std::array<std::uint32_t, 2048> table{};
  for (std::uint64_t i = 0; i < 1024; ++i) {
    // 2^13 / √((2049 + 2i) / 2048) = √(2^37 / (2049 + 2i))
    table[i] = pattern(rounded_sqrt_ratio(37, 2049 + 2 * i));
    // 2^13 / √(2 (2049 + 2i) / 2048) = √(2^36 / (2049 + 2i))
    table[1024 + i] = pattern(rounded_sqrt_ratio(36, 2049 + 2 * i));
  }
  return table;
}

constexpr std::array<std::uint32_t, 2048> reciprocal_entries = make_reciprocal();
constexpr std::array<std::uint32_t, 2048> reciprocal_sqrt_entries = make_reciprocal_sqrt();

static_assert(reciprocal_entries[0] == 0x3F7FF000u && reciprocal_entries[1] == 0x3F7FD000u);
static_assert(reciprocal_entries[1024] == 0x3F2AA000u && reciprocal_entries[2047] == 0x3F000800u);
static_assert(reciprocal_sqrt_entries[0] == 0x3F7FF000u && reciprocal_sqrt_entries[1023] == 0x3F350800u);
static_assert(reciprocal_sqrt_entries[1024] == 0x3F34F800u && reciprocal_sqrt_entries[2047] == 0x3F000800u);

constexpr std::uint32_t sign_bit = 0x80000000u;
constexpr std::uint32_t quiet_bit = 0x00400000u;
constexpr std::uint32_t infinity_bits = 0x7F800000u;
constexpr std::uint32_t default_nan = 0xFFC00000u;

}  // namespace

const std::array<std::uint32_t, 2048>& reciprocal_table() noexcept { return reciprocal_entries; }
const std::array<std::uint32_t, 2048>& reciprocal_sqrt_table() noexcept { return reciprocal_sqrt_entries; }

float reference_seed(std::uint32_t mode, float x) noexcept {
  const std::uint32_t bits = std::bit_cast<std::uint32_t>(x);
  const std::uint32_t sign = bits & sign_bit;
  const std::int32_t exponent = static_cast<std::int32_t>((bits >> 23) & 0xFFu);
  const std::uint32_t mantissa = bits & 0x7FFFFFu;

  if (mode & 1u) {
    if (exponent == 0) return std::bit_cast<float>(sign | infinity_bits);
    if (exponent == 255) {
      if (mantissa == 0) return std::bit_cast<float>(sign);
      return std::bit_cast<float>(bits | quiet_bit);
    }
    const std::uint32_t entry = reciprocal_entries[mantissa >> 12];
    const std::int32_t e = static_cast<std::int32_t>((entry >> 23) & 0xFFu) - exponent;
    if (e < -126) return std::bit_cast<float>(sign);
    if (e > 127) return std::bit_cast<float>(sign | infinity_bits);
    return std::bit_cast<float>(sign | (entry & 0x7FFFFFu) | (static_cast<std::uint32_t>(e + 127) << 23));
  }

  if (exponent == 0) return std::bit_cast<float>(sign | infinity_bits);
  if (exponent == 255 && mantissa != 0) return std::bit_cast<float>(bits | quiet_bit);
  if (sign) return std::bit_cast<float>(default_nan);
  if (exponent == 255) return 0.0f;
  return reciprocal_sqrt_seed(x, reciprocal_sqrt_entries);
}

}  // namespace quor_world::spawn
