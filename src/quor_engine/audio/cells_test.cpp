/*
 * Checks that the cells return the exact bits stored in them, and that a reader racing a writer
 * finds both halves of a pair from the same store. Floats are compared as integer bits where it
 * matters, because == takes 0.0f and -0.0f as equal and a NaN as unequal to itself.
 */
#include "quor_engine/audio/cells.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <bit>
#include <cstdint>
#include <limits>
#include <thread>

namespace {

namespace cells = quor_engine::audio::cells;

TEST(Cells, FloatsComeBackBitForBit) {
  const float values[] = {0.0f, -0.0f, 1.0f, -96.3f, std::numeric_limits<float>::infinity(),
                          -std::numeric_limits<float>::infinity(), std::numeric_limits<float>::denorm_min(),
                          std::bit_cast<float>(0x7fc12345u)};
  for (const float value : values) {
    cells::F32 cell(value);
    EXPECT_EQ(std::bit_cast<std::uint32_t>(cell.load()), std::bit_cast<std::uint32_t>(value));
    cells::F32Pair pair(value, -value);
    EXPECT_EQ(std::bit_cast<std::uint32_t>(pair.load()[0]), std::bit_cast<std::uint32_t>(value));
    EXPECT_EQ(std::bit_cast<std::uint32_t>(pair.load()[1]), std::bit_cast<std::uint32_t>(-value));
  }
  cells::F32 cell(1.0f);
  EXPECT_EQ(cell.exchange(2.0f), 1.0f);
  EXPECT_EQ(cell.load(), 2.0f);
}

TEST(Cells, APairIsNeverReadHalfUpdated) {
  cells::F32Pair pair(0.0f, 0.0f);
  std::atomic<bool> done{false};
  std::thread writer([&] {
    // Every store keeps second == -first, so a load that mixed two stores, say 5 with -4, would
    // break the relation and count as torn.
    for (int i = 1; i <= 200'000; ++i) pair.store(static_cast<float>(i), static_cast<float>(-i));
    done.store(true);
  });
  std::size_t torn = 0;
  while (!done.load()) {
    const auto [left, right] = pair.load();
    if (left != -right) ++torn;
  }
  writer.join();
  EXPECT_EQ(torn, 0u);
  EXPECT_EQ(pair.load()[0], 200000.0f);
}

}  // namespace
