#include "quor_base/text/text.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace quor_base::text {
namespace {

constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

TEST(TextForm, DoublesInPlainAndDebugForm) {
  struct Case {
    double value;
    std::string_view plain;
    std::string_view debug;
  };
  const Case cases[] = {
      {64.0, "64", "64.0"},
      {0.1, "0.1", "0.1"},
      {1e20, "100000000000000000000", "1e20"},
      {1e-7, "0.0000001", "1e-7"},
      {-0.0, "-0", "-0.0"},
      {0.0, "0", "0.0"},
      {nan, "NaN", "NaN"},
      {inf, "inf", "inf"},
      {-inf, "-inf", "-inf"},
      {1.5, "1.5", "1.5"},
      {-123.456, "-123.456", "-123.456"},
      {1e16, "10000000000000000", "1e16"},
      {9999999999999998.0, "9999999999999998", "9999999999999998.0"},
      {1e-4, "0.0001", "0.0001"},
      {1.5e-5, "0.000015", "1.5e-5"},
      {0.30000000000000004, "0.30000000000000004", "0.30000000000000004"},

  };
  for (const Case& c : cases) {
    EXPECT_EQ(plain(c.value), c.plain) << c.debug;
    EXPECT_EQ(debug(c.value), c.debug) << c.plain;
  }
  // The smallest subnormal: 323 zeros after the point, then its one digit.
  EXPECT_EQ(plain(5e-324), "0." + std::string(323, '0') + "5");
  EXPECT_EQ(debug(5e-324), "5e-324");
}

TEST(TextForm, FloatsUseTheirOwnShortestDigits) {
  struct Case {
    float value;
    std::string_view plain;
    std::string_view debug;
  };
  const Case cases[] = {
      {64.0f, "64", "64.0"},
      {0.1f, "0.1", "0.1"},
      {1e20f, "100000000000000000000", "1e20"},
      {1e-7f, "0.0000001", "1e-7"},
      {-0.0f, "-0", "-0.0"},
      {0.33325195f, "0.33325195", "0.33325195"},
      {3.4028235e38f, "340282350000000000000000000000000000000", "3.4028235e38"},
      {std::numeric_limits<float>::quiet_NaN(), "NaN", "NaN"},
      {-std::numeric_limits<float>::infinity(), "-inf", "-inf"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(plain(c.value), c.plain) << c.debug;
    EXPECT_EQ(debug(c.value), c.debug) << c.plain;
  }
}

TEST(TextForm, FixedDecimalsRoundTiesToEven) {
  EXPECT_EQ(fixed(1.5, 2), "1.50");
  EXPECT_EQ(fixed(0.125, 2), "0.12");
  EXPECT_EQ(fixed(0.375, 2), "0.38");
  EXPECT_EQ(fixed(2.5, 0), "2");
  EXPECT_EQ(fixed(-0.0, 1), "-0.0");
  EXPECT_EQ(fixed(1e20, 1), "100000000000000000000.0");
  EXPECT_EQ(fixed(nan, 3), "NaN");
  EXPECT_EQ(fixed(-inf, 3), "-inf");
}

TEST(TextForm, IntegersAndBooleans) {
  EXPECT_EQ(plain(42), "42");
  EXPECT_EQ(debug(std::int64_t{-9223372036854775807 - 1}), "-9223372036854775808");
  EXPECT_EQ(plain(std::uint64_t{18446744073709551615u}), "18446744073709551615");
  EXPECT_EQ(plain(true), "true");
  EXPECT_EQ(debug(false), "false");
}

TEST(TextForm, QuotedStringsEscape) {
  struct Case {
    std::string_view value;
    std::string_view quoted;
  };
  const Case cases[] = {
      {"plain", "\"plain\""},
      {"", "\"\""},
      {"a\"b", "\"a\\\"b\""},
      {"back\\slash", "\"back\\\\slash\""},
      {"tab\tline\nret\r", "\"tab\\tline\\nret\\r\""},
      {std::string_view("nul\0", 4), "\"nul\\0\""},
      {"it's", "\"it's\""},
      {"\x01\x1f\x7f", "\"\\u{1}\\u{1f}\\u{7f}\""},
      {"caf\xc3\xa9", "\"caf\xc3\xa9\""},
      {"bad\xff", "\"bad\xef\xbf\xbd\""},
      {"cut\xe2\x82", "\"cut\xef\xbf\xbd\""},          // one replacement, as utf8::lossy
      {"\xf0\x9f\x98!", "\"\xef\xbf\xbd!\""},
      {"\xc0\xaf", "\"\xef\xbf\xbd\xef\xbf\xbd\""},
      {"\xc2\x85", "\"\\u{85}\""},
  };
  for (const Case& c : cases) EXPECT_EQ(quoted(c.value), c.quoted);
}

TEST(TextForm, ListsAndOptionals) {
  EXPECT_EQ(list(std::vector<int>{}), "[]");
  EXPECT_EQ(list(std::vector<int>{1, 2, 3}), "[1, 2, 3]");
  EXPECT_EQ(list(std::vector<std::string>{"/a", "b\"c"}), "[\"/a\", \"b\\\"c\"]");
  EXPECT_EQ(list(std::vector<float>{1.0f, 0.5f}), "[1.0, 0.5]");
  EXPECT_EQ(list(std::vector<float>{1.0f, 0.5f}, [](float v) { return plain(v); }), "[1, 0.5]");
  EXPECT_EQ(optional(std::optional<int>(3)), "Some(3)");
  EXPECT_EQ(optional(std::optional<int>()), "None");
  EXPECT_EQ(optional(std::optional<double>(64.0)), "Some(64.0)");
  EXPECT_EQ(optional(std::optional<std::string>("x")), "Some(\"x\")");
}

}  // namespace
}  // namespace quor_base::text
