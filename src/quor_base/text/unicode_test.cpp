#include "quor_base/text/unicode.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace quor_base::unicode {
namespace {

TEST(Unicode, WhiteSpaceAndTrim) {
  EXPECT_TRUE(is_white_space(U'\t'));
  EXPECT_TRUE(is_white_space(0x0B));
  EXPECT_TRUE(is_white_space(0x85));
  EXPECT_TRUE(is_white_space(0x3000));
  EXPECT_FALSE(is_white_space(0x200B));  // zero width space is not white space
  EXPECT_FALSE(is_white_space(U'x'));
  EXPECT_EQ(trim(" \t a b \r\n"), "a b");
  EXPECT_EQ(trim("\xC2\xA0x\xE3\x80\x80"), "x");  // no-break space, ideographic space
  EXPECT_EQ(trim("   "), "");
  EXPECT_EQ(trim(""), "");
  EXPECT_EQ(trim(" \xFF "), "\xFF");  // ill-formed bytes are kept, not trimmed
}

TEST(Unicode, SplitAtWhiteSpaceRuns) {
  using V = std::vector<std::string_view>;
  EXPECT_EQ(split("1 2\u2003x\t\t3 "), (V{"1", "2", "x", "3"}));
  EXPECT_EQ(split("\xc2\xa0" "a\xff" "b"), (V{"a\xff" "b"}));
  EXPECT_TRUE(split(" \n ").empty());
  EXPECT_TRUE(split("").empty());
  // Only ASCII white space parts the pieces here; vertical tab and U+2003 stay inside them.
  EXPECT_EQ(split_ascii("1 2\u2003x\t\f\r\n3\v "), (V{"1", "2\u2003x", "3\v"}));
  EXPECT_TRUE(split_ascii(" \n\f ").empty());
  EXPECT_TRUE(split_ascii("").empty());
  EXPECT_TRUE(is_ascii_space('\f'));
  EXPECT_FALSE(is_ascii_space('\v'));
}

TEST(Unicode, DecodeTakesOneCharacterOrOneBadByte) {
  EXPECT_EQ(decode("a", 0).code, U'a');
  const Decoded euro = decode("\xE2\x82\xAC!", 0);
  EXPECT_EQ(euro.code, 0x20ACu);
  EXPECT_EQ(euro.length, 3u);
  const Decoded cut = decode("\xE2\x82", 0);
  EXPECT_EQ(cut.code, 0xFFFDu);
  EXPECT_EQ(cut.length, 1u);
  EXPECT_EQ(decode("\xED\xA0\x80", 0).code, 0xFFFDu);  // surrogate
}

TEST(Unicode, FullLowerCasing) {
  EXPECT_EQ(to_lower("CARS/LAC/Lac.NED"), "cars/lac/lac.ned");
  EXPECT_EQ(to_lower("\xC3\x89T\xC3\x89"), "\xC3\xA9t\xC3\xA9");          // ÉTÉ -> été
  EXPECT_EQ(to_lower("\xC4\xB0"), "i\xCC\x87");                            // İ -> i + dot above
  EXPECT_EQ(to_lower("\xCE\x9F\xCE\xA3"), "\xCE\xBF\xCF\x82");             // ΟΣ -> ος (final)
  EXPECT_EQ(to_lower("\xCE\xA3\xCE\x9F"), "\xCF\x83\xCE\xBF");             // ΣΟ -> σο
  EXPECT_EQ(to_lower("A\xFF" "B"), "a\xEF\xBF\xBD" "b");                   // bad byte -> U+FFFD
  EXPECT_EQ(to_lower(""), "");
}

}  // namespace
}  // namespace quor_base::unicode
