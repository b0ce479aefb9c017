/*
 * A false condition must end the child process with its source text and place; a true one
 * continues.
 */
#include "quor_base/assert.hpp"

#include <gtest/gtest.h>

namespace quor_base {
namespace {

TEST(AssertDeathTest, NamesTheConditionAndItsPlace) {
  const int size = 3;
  EXPECT_DEATH(QUOR_ASSERT(size == 4), "assertion failed: size == 4 at .*assert_test.cpp:[0-9]+");
  QUOR_ASSERT(size == 3);
}

}  // namespace
}  // namespace quor_base
