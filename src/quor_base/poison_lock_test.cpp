/*
 * Follows one PoisonLock from normal use through a holder that throws to the refusal of later
 * access.
 */
#include "quor_base/poison_lock.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace quor_base {
namespace {

TEST(PoisonLock, GivesTheValueUntilAHolderThrows) {
  PoisonLock<std::string> lock("a");
  EXPECT_EQ(lock.with([](std::string& s) { return s; }).value(), "a");
  EXPECT_TRUE(lock.with([](std::string& s) { s = "b"; }).has_value());
  EXPECT_FALSE(lock.poisoned());

  // The int return type takes the non-void branch of with; the assignment above the throw leaves
  // the value changed midway.
  EXPECT_THROW((void)lock.with([](std::string& s) -> int {
    s = "half";
    throw std::runtime_error("left midway");
  }),
               std::runtime_error);
  EXPECT_TRUE(lock.poisoned());
  bool ran = false;
  EXPECT_FALSE(lock.with([&](std::string&) { ran = true; }).has_value());
  EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace quor_base
