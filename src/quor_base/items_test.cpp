/*
 * Pins down how items and split differ on the same kind of input: items loses comments and empty
 * pieces, split loses nothing but the separators.
 */
#include "quor_base/items.hpp"

#include <gtest/gtest.h>

namespace quor_base {
namespace {

using Items = std::vector<std::string_view>;

TEST(Items, LinesCommentsAndSeparators) {
  // The last line holds only a tab, which is a separator here, so it adds no item.
  EXPECT_EQ(items("a=1, b=2;c=3\r\n# all comment\nd=4 # e=5\n\t\n", ",; \t"), (Items{"a=1", "b=2", "c=3", "d=4"}));
  EXPECT_EQ(items("x#y=1", ", "), (Items{"x"}));
  EXPECT_EQ(items(",,, ;", ",; "), Items{});
  EXPECT_EQ(items("", ","), Items{});
  EXPECT_EQ(items("k=v w", ","), (Items{"k=v w"}));  // only the given separators cut
}

TEST(Items, SplitKeepsEveryPiece) {
  EXPECT_EQ(split("a,,b", ','), (Items{"a", "", "b"}));
  EXPECT_EQ(split("", ','), (Items{""}));
  EXPECT_EQ(split(",", ','), (Items{"", ""}));
  EXPECT_EQ(split(" a ;b", ';'), (Items{" a ", "b"}));
  EXPECT_EQ(split_trimmed(" a ,\t,b\xc2\xa0", ','), (Items{"a", "", "b"}));  // no-break space trimmed too
}

}  // namespace
}  // namespace quor_base
