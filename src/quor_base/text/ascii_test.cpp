#include "quor_base/text/ascii.hpp"

#include <gtest/gtest.h>

namespace quor_base::ascii {
namespace {

TEST(Ascii, OnlyAsciiLettersFold) {
  EXPECT_EQ(lower("Rear Inline KM/H @[`{"), "rear inline km/h @[`{");
  EXPECT_EQ(lower("\xc3\x89"), "\xc3\x89");  // É stays as it is
  EXPECT_TRUE(iequals("Rear Inline", "rear inline"));
  EXPECT_TRUE(iequals("DERIVE", "Derive"));
  EXPECT_FALSE(iequals("rear", "rear "));
  EXPECT_FALSE(iequals("\xc3\x89", "\xc3\xa9"));
  EXPECT_TRUE(iequals("", ""));
}

}  // namespace
}  // namespace quor_base::ascii
