/*
 * Holds the estimates of 1/x and 1/√x to their stated values, from the tables up to whole seeds.
 * The two tables are matched with fixed words and with their defining formulas; the seed function
 * that reads them is then checked on worked inputs, on zeros, subnormals, infinities and NaNs, and
 * over full mantissa sweeps for relative error. Outside the sweeps seeds are compared as bit
 * patterns, since callers rely on results that repeat exactly.
 */
#include "quor_world/core/spawn.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

namespace quor_world::spawn {
namespace {

// Comparing words rather than floats tells -0 from 0 and lets a NaN result be checked, since a NaN
// equals nothing, itself included.
std::uint32_t bits_of(float value) { return std::bit_cast<std::uint32_t>(value); }
float float_of(std::uint32_t word) { return std::bit_cast<float>(word); }

constexpr std::uint32_t reciprocal = 1;
constexpr std::uint32_t reciprocal_sqrt = 0;

TEST(ReferenceSeed, TablesHoldTheListedEntries) {
  struct Entry {
    const std::array<std::uint32_t, 2048>* table;
    std::size_t index;
    std::uint32_t pattern;
  };
  // Entries 1023 and 1024 of the square-root table lie on either side of the seam between its
  // halves, so a shifted half would show there.
  const Entry entries[] = {
      {&reciprocal_table(), 0, 0x3F7FF000},      {&reciprocal_table(), 1, 0x3F7FD000},
      {&reciprocal_table(), 1024, 0x3F2AA000},   {&reciprocal_table(), 2047, 0x3F000800},
      {&reciprocal_sqrt_table(), 0, 0x3F7FF000}, {&reciprocal_sqrt_table(), 1023, 0x3F350800},
      {&reciprocal_sqrt_table(), 1024, 0x3F34F800}, {&reciprocal_sqrt_table(), 2047, 0x3F000800},
  };
  for (const auto& e : entries) {
    SCOPED_TRACE(e.index);
    EXPECT_EQ((*e.table)[e.index], e.pattern);
  }
  EXPECT_FLOAT_EQ(float_of(reciprocal_table()[0]), 0.99975586f);
}

// The tables against their rules worked in double precision: every entry in [0.5, 1) with the low
// 11 mantissa bits clear, and equal to the rule's value rounded to 13 significant bits.
TEST(ReferenceSeed, TablesFollowTheirRules) {
  for (std::size_t i = 0; i < 2048; ++i) {
    SCOPED_TRACE(i);
    const double rule_reciprocal = 1.0 / (1.0 + (double(i) + 0.5) / 2048.0);
    // The root is taken over [1, 2) in the lower half and over [2, 4) in the upper, which keeps
    // both halves between 0.5 and 1.
    const double rule_sqrt = i < 1024 ? 1.0 / std::sqrt(1.0 + (double(i) + 0.5) / 1024.0)
                                      : 1.0 / std::sqrt(2.0 * (1.0 + (double(i) - 1024.0 + 0.5) / 1024.0));
    for (auto [entry, rule] : {std::pair{reciprocal_table()[i], rule_reciprocal},
                               std::pair{reciprocal_sqrt_table()[i], rule_sqrt}}) {
      // The shift keeps the sign bit above the exponent field, so 126 also proves the entry
      // positive.
      EXPECT_EQ(entry >> 23, 126u);
      EXPECT_EQ(entry & 0x7FFu, 0u);
      // Scaling by 8192 turns a 13-bit value into an integer in [4096, 8192). For i = 0 the
      // reciprocal rule gives about 8190.0005, which rounds to 8190, and 8190 / 8192 is the word
      // 0x3F7FF000.
      EXPECT_EQ(double(float_of(entry)), std::nearbyint(rule * 8192.0) / 8192.0);
    }
  }
}

TEST(ReferenceSeed, WorkedValues) {
  // 3.0 has exponent field 128 and mantissa 0x400000, so it reads entry 1024, 0.66650390625; the
  // new field is 126 − 128 + 127 = 125, which halves the entry. The short literal rounds to that
  // same float, so its bits can be compared.
  EXPECT_EQ(bits_of(reference_seed(reciprocal, 3.0f)), bits_of(0.33325195f));
  EXPECT_EQ(bits_of(reference_seed(reciprocal_sqrt, 2.0f)), bits_of(0.70690918f));
  // Only bit 0 of the mode counts.
  EXPECT_EQ(bits_of(reference_seed(3, 3.0f)), bits_of(0.33325195f));
  EXPECT_EQ(bits_of(reference_seed(2, 2.0f)), bits_of(0.70690918f));
  // Odd and even exponents take the two halves of the square-root table.
  EXPECT_EQ(bits_of(reference_seed(reciprocal_sqrt, 1.0f)), 0x3F7FF000u);
  // Field 129 is odd, so 4.0 reads entry 0 as 1.0 does, and the exponent drops by (129 + 1 − 128)
  // / 2 = 1.
  EXPECT_EQ(bits_of(reference_seed(reciprocal_sqrt, 4.0f)), 0x3EFFF000u);
  // Field 126 is even, so 0.5 reads entry 1024, and the exponent rises by one to 127.
  EXPECT_EQ(bits_of(reference_seed(reciprocal_sqrt, 0.5f)), 0x3FB4F800u);
  EXPECT_EQ(bits_of(reference_seed(reciprocal, -3.0f)), bits_of(-0.33325195f));
}

TEST(ReferenceSeed, SpecialCases) {
  const float inf = std::numeric_limits<float>::infinity();
  const float sub = std::numeric_limits<float>::denorm_min();
  struct Case {
    std::uint32_t mode;
    std::uint32_t input;
    std::uint32_t output;
  };
  // The square-root rows pin the order of the tests: a zero exponent field is handled before the
  // sign, so -0 and negative subnormals give -infinity, while negative normals give the default
  // NaN. NaNs also come before the sign, so 0xFF812345 keeps its payload and gains only the quiet
  // bit.
  const Case cases[] = {
      // reciprocal
      {reciprocal, bits_of(0.0f), bits_of(inf)},
      {reciprocal, bits_of(-0.0f), bits_of(-inf)},
      {reciprocal, bits_of(-sub), bits_of(-inf)},
      {reciprocal, bits_of(inf), bits_of(0.0f)},
      {reciprocal, bits_of(-inf), bits_of(-0.0f)},
      {reciprocal, 0x7F800001, 0x7FC00001},  // signalling NaN comes back quiet
      {reciprocal, 0xFF800123, 0xFFC00123},  // and keeps its sign
      {reciprocal, bits_of(std::ldexp(1.0f, 126)), bits_of(0.0f)},  // e < -126: flushed to zero
      {reciprocal, bits_of(-std::ldexp(1.0f, 127)), bits_of(-0.0f)},
      {reciprocal, bits_of(std::ldexp(1.0f, 125)), 0x00FFF000},  // e = -126: smallest exponent kept
      {reciprocal, bits_of(std::numeric_limits<float>::min()), 0x7E7FF000},
      // reciprocal square root
      {reciprocal_sqrt, bits_of(0.0f), bits_of(inf)},
      {reciprocal_sqrt, bits_of(-0.0f), bits_of(-inf)},
      {reciprocal_sqrt, bits_of(sub), bits_of(inf)},
      {reciprocal_sqrt, bits_of(-sub), bits_of(-inf)},
      {reciprocal_sqrt, bits_of(inf), bits_of(0.0f)},
      {reciprocal_sqrt, bits_of(-inf), 0xFFC00000},
      {reciprocal_sqrt, bits_of(-1.0f), 0xFFC00000},
      {reciprocal_sqrt, bits_of(-std::numeric_limits<float>::min()), 0xFFC00000},
      {reciprocal_sqrt, 0x7F800001, 0x7FC00001},
      {reciprocal_sqrt, 0xFF812345, 0xFFC12345},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << c.mode << " input 0x" << std::hex << c.input);
    EXPECT_EQ(bits_of(reference_seed(c.mode, float_of(c.input))), c.output);
  }
}

// Every mantissa of a spread of exponents, against 1/x and 1/√x in double precision.
TEST(ReferenceSeed, RelativeErrorStaysBelowTheBound) {
  const double bound = 1.4 * std::ldexp(1.0, -12);
  // Both parities are needed, since the parity of the field picks the half of the square-root
  // table; 1 and 254 are the ends of the normal range.
  const std::uint32_t exponents[] = {1, 2, 63, 126, 127, 128, 129, 200, 252, 254};
  for (std::uint32_t exponent : exponents) {
    double worst_reciprocal = 0.0;
    double worst_sqrt = 0.0;
    for (std::uint32_t mantissa = 0; mantissa < (1u << 23); ++mantissa) {
      const float x = float_of((exponent << 23) | mantissa);
      const double exact = 1.0 / double(x);
      const double exact_sqrt = 1.0 / std::sqrt(double(x));
      if (exponent <= 252) {  // above, the reciprocal is below the smallest normal and flushes to 0
        worst_reciprocal = std::max(worst_reciprocal, std::abs(double(reference_seed(reciprocal, x)) - exact) / exact);
      }
      worst_sqrt = std::max(worst_sqrt, std::abs(double(reference_seed(reciprocal_sqrt, x)) - exact_sqrt) / exact_sqrt);
    }
    SCOPED_TRACE(exponent);
    EXPECT_LT(worst_reciprocal, bound);
    EXPECT_LT(worst_sqrt, bound);
  }
}

}  // namespace
}  // namespace quor_world::spawn

namespace quor_world::spawn {
namespace {

// The worked values of both estimates, bit for bit.
TEST(ReferenceSeed, ListedWorkedValues) {
  // The outputs are exact decimals of 13-bit values. 0.25 has the odd field 125, reads entry 0 and
  // gets field 127, which doubles 0.999755859375; 3e38 has field 254, and 126 − 254 = -128 is
  // below -126, so its reciprocal is zero.
  const struct {
    std::uint32_t mode;
    float input;
    float output;
  } cases[] = {
      {1, 1.0f, 0.999755859375f},   {1, 2.0f, 0.4998779296875f}, {1, 3.0f, 0.333251953125f},
      {1, -4.0f, -0.24993896484375f}, {1, 3e38f, 0.0f},           {0, 1.0f, 0.999755859375f},
      {0, 2.0f, 0.7069091796875f},  {0, 4.0f, 0.4998779296875f}, {0, 0.25f, 1.99951171875f},
      {0, 3.0f, 0.5772705078125f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << c.mode << " input " << c.input);
    EXPECT_EQ(std::bit_cast<std::uint32_t>(reference_seed(c.mode, c.input)), std::bit_cast<std::uint32_t>(c.output));
  }
  EXPECT_EQ(std::bit_cast<float>(reciprocal_table()[1023]), 0.666748046875f);
  EXPECT_EQ(std::bit_cast<float>(reciprocal_sqrt_table()[1]), 0.999267578125f);
}

}  // namespace
}  // namespace quor_world::spawn
