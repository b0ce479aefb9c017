/*
 * Pins the two printed forms of an error: text() gives the offset in unpadded lower-case hex, so
 * 28 becomes 0x1c, while debug() gives it in decimal and puts the message in quotes.
 */
#include "quor_formats/core/error.hpp"

#include <gtest/gtest.h>

namespace quor_formats {
namespace {

TEST(ReaderError, TextAndDebugForms) {
  EXPECT_EQ((Error{28, "node ID absent from schema"}).text(), "at 0x1c: node ID absent from schema");
  EXPECT_EQ((Error{0, "range exceeds enclosing boundary"}).text(), "at 0x0: range exceeds enclosing boundary");
  EXPECT_EQ((Error{255, "x"}).text(), "at 0xff: x");
  EXPECT_EQ((Error{0xffffffffffffffffu, "x"}).text(), "at 0xffffffffffffffff: x");
  EXPECT_EQ((Error{28, "node ID absent from schema"}).debug(),
            "Error { offset: 28, message: \"node ID absent from schema\" }");
}

}  // namespace
}  // namespace quor_formats
