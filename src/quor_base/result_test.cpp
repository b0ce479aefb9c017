/*
 * Exercises QUOR_TRY in both its forms and must on values, void results and failures, the failures
 * as death tests because must aborts.
 */
#include "quor_base/result.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quor_base {
namespace {

using Outcome = std::expected<int, std::string>;

Outcome half(int x) {
  if (x % 2 != 0) return std::unexpected("odd");
  return x / 2;
}

std::expected<void, std::string> check_even(int x) {
  if (x % 2 != 0) return std::unexpected("odd");
  return {};
}

Outcome quarter(int x) {
  QUOR_TRY(check_even(x));
  QUOR_TRY(auto h, half(x));
  // For 6 the check passes and the first half gives 3, which is odd, so this line returns the
  // error.
  QUOR_TRY(const int q, half(h));
  return q;
}

TEST(Result, TryPassesTheFirstFailureOnAndBindsValues) {
  EXPECT_EQ(quarter(8), 2);
  EXPECT_EQ(quarter(3).error(), "odd");  // refused by the void check
  EXPECT_EQ(quarter(6).error(), "odd");  // refused by the second half
}

// Not convertible to string_view, so error_text falls to its text() branch.
struct Coded {
  int code;
  std::string text() const { return "code " + std::to_string(code); }
};

TEST(Result, MustUnwrapsAndAbortsWithTheErrorText) {
  EXPECT_EQ(must(half(4)), 2);
  // A named const result selects the must overload that returns a reference.
  const Outcome kept = 10;
  EXPECT_EQ(must(kept), 10);
  must(check_even(2));
  EXPECT_DEATH(must(half(3)), "cannot fail failed: odd");
  EXPECT_DEATH(must(std::expected<int, Coded>(std::unexpected(Coded{7}))), "code 7");
}

}  // namespace
}  // namespace quor_base
