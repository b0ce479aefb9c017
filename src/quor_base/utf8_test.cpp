#include "quor_base/utf8.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quor_base::utf8 {
namespace {

TEST(Utf8, ValidityFollowsTheWellFormedTable) {
  struct Case {
    std::string bytes;
    bool valid;
  };
  const Case cases[] = {
      {"", true},
      {"plain", true},
      {"\xC3\xA9", true},              // e acute
      {"\xE2\x82\xAC", true},          // euro sign
      {"\xF0\x9F\x98\x80", true},      // four-byte form
      {"\xF4\x8F\xBF\xBF", true},      // U+10FFFF
      {"\xC0\xAF", false},             // overlong
      {"\xE0\x80\xAF", false},         // overlong three-byte form
      {"\xED\xA0\x80", false},         // surrogate
      {"\xF4\x90\x80\x80", false},     // beyond U+10FFFF
      {"\xC3", false},                 // cut off
      {"a\x80", false},                // lone continuation
      {"\xFF", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_valid(c.bytes), c.valid);
}

TEST(Utf8, LossyReplacesEachIllFormedPart) {
  EXPECT_EQ(lossy("ok"), "ok");
  EXPECT_EQ(lossy("a\xFF" "b"), "a\xEF\xBF\xBD" "b");
  // A cut-off three-byte sequence is one replacement, the byte after it is kept.
  EXPECT_EQ(lossy("\xE2\x82" "x"), "\xEF\xBF\xBD" "x");
  EXPECT_EQ(lossy("\xC0\xAF"), "\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(Utf8, TrimsUnicodeAndAsciiSpace) {
  EXPECT_EQ(trim_unicode_space(" \t0.5\xC2\xA0\xE3\x80\x80"), "0.5");
  EXPECT_EQ(trim_unicode_space("\xE2\x80\x8B" "1"), "\xE2\x80\x8B" "1");  // zero width space is not white space
  EXPECT_EQ(trim_unicode_space("   "), "");
  EXPECT_EQ(trim_ascii_space("\f\r\n 12 \t"), "12");
  EXPECT_EQ(trim_ascii_space("\xC2\xA0" "1"), "\xC2\xA0" "1");
}

}  // namespace
}  // namespace quor_base::utf8
