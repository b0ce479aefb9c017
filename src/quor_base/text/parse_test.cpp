#include "quor_base/text/parse.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

namespace quor_base::parse {
namespace {

TEST(ParseInteger, AcceptsDigitsWithOptionalSign) {
  EXPECT_EQ(integer<std::uint32_t>("0"), 0u);
  EXPECT_EQ(integer<std::uint32_t>("+5"), 5u);
  EXPECT_EQ(integer<std::int32_t>("-17"), -17);
  EXPECT_EQ(integer<std::int32_t>("007"), 7);
  EXPECT_EQ(integer<std::uint8_t>("255"), 255);
  EXPECT_EQ(integer<std::int64_t>("-9223372036854775808"), std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(integer<std::uint64_t>("18446744073709551615"), std::numeric_limits<std::uint64_t>::max());
}

TEST(ParseInteger, RefusalsCarryTheirMessages) {
  struct Case {
    std::string_view text;
    std::string_view message;
  };
  const Case cases[] = {
      {"", "cannot parse integer from empty string"},
      {" 1", "invalid digit found in string"},
      {"1 ", "invalid digit found in string"},
      {"0x10", "invalid digit found in string"},
      {"+", "invalid digit found in string"},
      {"-", "invalid digit found in string"},
      {"-5", "invalid digit found in string"},  // unsigned target
      {"1.0", "invalid digit found in string"},
      {"4294967296", "number too large to fit in target type"},
      {"99999999999x", "number too large to fit in target type"},  // the overflow comes first
  };
  for (const Case& c : cases) {
    const auto result = integer<std::uint32_t>(c.text);
    ASSERT_FALSE(result.has_value()) << c.text;
    EXPECT_EQ(result.error().message(), c.message) << c.text;
  }
  EXPECT_EQ(integer<std::int8_t>("-129").error().message(), "number too small to fit in target type");
  EXPECT_EQ(integer<std::int8_t>("128").error().message(), "number too large to fit in target type");
  EXPECT_EQ(integer<std::int8_t>("-128"), -128);
}

TEST(ParseFloat, AcceptsTheDecimalGrammarAndTheWords) {
  EXPECT_EQ(f64("1e3"), 1000.0);
  EXPECT_EQ(f64("+5"), 5.0);
  EXPECT_EQ(f64("0.1"), 0.1);
  EXPECT_EQ(f64(".5"), 0.5);
  EXPECT_EQ(f64("5."), 5.0);
  EXPECT_EQ(f64("-2.5E-3"), -0.0025);
  EXPECT_EQ(f64("1e+2"), 100.0);
  EXPECT_EQ(f64("inf"), std::numeric_limits<double>::infinity());
  EXPECT_EQ(f64("-Infinity"), -std::numeric_limits<double>::infinity());
  EXPECT_TRUE(std::isnan(*f64("NaN")));
  EXPECT_TRUE(std::isnan(*f64("-nan")));
  EXPECT_TRUE(std::signbit(*f64("-0")));
  EXPECT_EQ(f64("0e999999999999999999999"), 0.0);
}

TEST(ParseFloat, RoundsCorrectlyToEachType) {
  // 0.1 as f32 directly, not through a double (which would round twice).
  EXPECT_EQ(f32("0.1"), 0.1f);
  EXPECT_EQ(f32("16777217"), 16777216.0f);  // half-way, ties to even
  EXPECT_EQ(f32("1.00000005960464477539062500001"), 1.00000012f);
  EXPECT_EQ(f64("2.2250738585072011e-308"), 2.2250738585072011e-308);
  EXPECT_EQ(f32("3.4028235e38"), std::numeric_limits<float>::max());
}

TEST(ParseFloat, OutOfRangeBecomesInfinityOrZero) {
  EXPECT_EQ(f32("1e39"), std::numeric_limits<float>::infinity());
  EXPECT_EQ(f32("-1e39"), -std::numeric_limits<float>::infinity());
  EXPECT_EQ(f64("1e400"), std::numeric_limits<double>::infinity());
  EXPECT_EQ(f64("1e99999999999999999999"), std::numeric_limits<double>::infinity());
  EXPECT_EQ(f64("1e-400"), 0.0);
  EXPECT_EQ(f32("1e-50"), 0.0f);
  EXPECT_TRUE(std::signbit(*f64("-1e-400")));
  EXPECT_EQ(f64("0.000001e-99999999999999999"), 0.0);
}

TEST(ParseFloat, RefusalsCarryTheirMessages) {
  EXPECT_EQ(f64("").error().message(), "cannot parse float from empty string");
  for (std::string_view text : {" 1", "1 ", "0x10", ".", "e5", "1e", "1e+", "+", "-", "in", "nan(1)", "1,5",
                                "infinit", "--1", "1.2.3"}) {
    const auto result = f64(text);
    ASSERT_FALSE(result.has_value()) << text;
    EXPECT_EQ(result.error().message(), "invalid float literal") << text;
    EXPECT_FALSE(is_float(text)) << text;
  }
  EXPECT_TRUE(is_float("1e3"));
}

}  // namespace
}  // namespace quor_base::parse
