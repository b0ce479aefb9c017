#include "quor_formats/display/osd_swap.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace quor_formats::osd::swap {
namespace {

using Words = void (*)(const std::uint8_t*, unsigned char*, std::size_t) noexcept;
using Halves = std::uint16_t (*)(const std::uint8_t*, std::uint16_t*, std::size_t) noexcept;

// Bytes that differ from place to place, with every byte value among them.
std::vector<std::uint8_t> bytes(std::size_t size, std::uint32_t seed) {
  std::vector<std::uint8_t> out(size);
  for (std::uint8_t& b : out) {
    seed = seed * 1'664'525u + 1'013'904'223u;
    b = static_cast<std::uint8_t>(seed >> 24);
  }
  return out;
}

// Every count from none to past several vectors' worth, read from every alignment: each word
// the one its four bytes make read big-endian, the room past the last untouched.
void check_words(Words swap, const std::string& form) {
  for (std::size_t count = 0; count <= 41; ++count) {
    for (std::size_t shift = 0; shift < 4; ++shift) {
      const auto from = bytes(shift + 4 * count, static_cast<std::uint32_t>(count * 4 + shift));
      std::vector<unsigned char> to(4 * count + 7, 0xa5);
      swap(from.data() + shift, to.data() + 3, count);
      for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t* b = from.data() + shift + 4 * i;
        const std::uint32_t expected = std::uint32_t{b[0]} << 24 | std::uint32_t{b[1]} << 16 | std::uint32_t{b[2]} << 8 | b[3];
        std::uint32_t got;
        std::memcpy(&got, to.data() + 3 + 4 * i, 4);
        ASSERT_EQ(got, expected) << form << ": word " << i << " of " << count << " from offset " << shift;
      }
      for (std::size_t i = 0; i < 3; ++i) ASSERT_EQ(to[i], 0xa5) << form << ": before, " << count;
      for (std::size_t i = 3 + 4 * count; i < to.size(); ++i) ASSERT_EQ(to[i], 0xa5) << form << ": past the end, " << count;
    }
  }
}

// The same for half-words, with the largest: wherever it lies (in a full group of eight or in
// the rest), and 0 for none.
void check_halves(Halves swap, const std::string& form) {
  for (std::size_t count = 0; count <= 41; ++count) {
    for (std::size_t shift = 0; shift < 2; ++shift) {
      for (std::size_t peak = 0; peak <= count; ++peak) {
        auto from = bytes(shift + 2 * count, static_cast<std::uint32_t>(count * 2 + shift));
        // Every half below 0x8000 but the peak's, which is 0x8000 or more (none past the end).
        for (std::size_t i = 0; i < count; ++i) from[shift + 2 * i] &= 0x7f;
        if (peak < count) from[shift + 2 * peak] |= 0x80;
        std::vector<std::uint16_t> to(count + 2, 0xa5a5);
        const std::uint16_t largest = swap(from.data() + shift, to.data() + 1, count);
        std::uint16_t expected_largest = 0;
        for (std::size_t i = 0; i < count; ++i) {
          const std::uint8_t* b = from.data() + shift + 2 * i;
          const auto expected = static_cast<std::uint16_t>(b[0] << 8 | b[1]);
          ASSERT_EQ(to[1 + i], expected) << form << ": half " << i << " of " << count << " from offset " << shift;
          expected_largest = std::max(expected_largest, expected);
        }
        ASSERT_EQ(largest, expected_largest) << form << ": " << count << " halves, the peak at " << peak;
        ASSERT_EQ(to.front(), 0xa5a5) << form;
        ASSERT_EQ(to.back(), 0xa5a5) << form;
      }
    }
  }
}

TEST(OsdSwap, ByShiftsGivesTheBigEndianValues) {
  check_words(&words_by_shifts, "by shifts");
  check_halves(&halves_by_shifts, "by shifts");
}

// The form the readers take where the processor has the byte shuffle; elsewhere they take the
// one above.
TEST(OsdSwap, ByShuffleGivesTheBigEndianValues) {
  if (!can_shuffle()) GTEST_SKIP() << "no byte shuffle in this build or on this processor";
  check_words(&words_shuffled, "by shuffle");
  check_halves(&halves_shuffled, "by shuffle");
}

TEST(OsdSwap, TheChosenFormGivesTheBigEndianValues) {
  check_words(&words, "chosen");
  check_halves(&halves, "chosen");
}

}  // namespace
}  // namespace quor_formats::osd::swap
