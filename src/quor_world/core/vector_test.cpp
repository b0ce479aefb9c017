/*
 * Checks edge cases of the vector and float helpers: which values count as finite, positive or
 * normal, how a dot product groups its sums, and that matrices and floats survive storage as
 * 32-bit words.
 */
#include "quor_world/core/vector.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <limits>

namespace quor_world {
namespace {

TEST(Finiteness, ExponentFieldDecides) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float max = std::numeric_limits<float>::max();
  const float sub = std::numeric_limits<float>::denorm_min();
  struct Case {
    float value;
    bool finite, positive, normal;
  };
  // Both zeros are finite but neither positive nor normal, and the smallest denormal is positive
  // without being normal.
  const Case cases[] = {
      {0.0f, true, false, false},  {-0.0f, true, false, false}, {sub, true, true, false},
      {-sub, true, false, false},  {1.0f, true, true, true},    {-1.0f, true, false, true},
      {max, true, true, true},     {inf, false, false, false},  {-inf, false, false, false},
      {nan, false, false, false},  {-nan, false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(finite(c.value), c.finite);
    EXPECT_EQ(positive(c.value), c.positive);
    EXPECT_EQ(normal(c.value), c.normal);
  }
  EXPECT_FALSE(finite(Vec4{1.0f, 2.0f, 3.0f, inf}));
  Mat4 m = Mat4::identity();
  EXPECT_TRUE(finite(m));
  m[3].w = nan;
  EXPECT_FALSE(finite(m));
}

TEST(Vec4, DotIsGroupedInPairs) {
  // Left to right, 1e8 + 1 + (-1e8) + 1 loses the first 1 and gives 1; in pairs it gives 0 + 0.
  const Vec4 a{1e8f, 1.0f, -1e8f, 1.0f};
  const Vec4 ones{1.0f, 1.0f, 1.0f, 1.0f};
  // Floats near 1e8 are 8 apart, so each pair drops its 1 and the two halves, 1e8 and -1e8,
  // cancel.
  EXPECT_EQ(dot(a, ones), 0.0f);
  EXPECT_EQ(bits(length_squared(Vec4{3.0f, 4.0f, 0.0f, 0.0f})), bits(25.0f));
  const Vec4 c = cross(Vec4{1.0f, 0.0f, 0.0f, 7.0f}, Vec4{0.0f, 1.0f, 0.0f, 9.0f});
  EXPECT_TRUE(bits_equal(c, Vec4{0.0f, 0.0f, 1.0f, 0.0f}));
}

TEST(Words, LoadAndStoreRoundTrip) {
  std::array<std::uint32_t, 20> words{};
  Mat4 m;
  for (std::size_t i = 0; i < 4; ++i) m[i] = Vec4{float(i), -float(i), 0.5f, -0.0f};
  store_mat(words, 2, m);
  EXPECT_EQ(words[0], 0u);
  // The matrix starts at word 2, so word 5 is the w of row 0; its bits are compared because -0 and
  // +0 are equal as floats.
  EXPECT_EQ(words[5], bits(-0.0f));
  EXPECT_TRUE(bits_equal(load_mat(words, 2), m));
  store_f32(words, 19, 2.5f);
  EXPECT_EQ(load_f32(words, 19), 2.5f);
}

}  // namespace
}  // namespace quor_world
