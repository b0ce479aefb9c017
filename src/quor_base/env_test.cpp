/*
 * Sets real process variables and checks which of them read as text and which as absent.
 */
#include "quor_base/env.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

TEST(Env, VarReadsSetEmptyAndRejectsInvalidBytes) {
  ::setenv("QUOR_ENV_TEST_A", "value", 1);
  ::setenv("QUOR_ENV_TEST_B", "", 1);
  ::setenv("QUOR_ENV_TEST_C", "bad\xFF", 1);
  ::unsetenv("QUOR_ENV_TEST_D");
  EXPECT_EQ(quor_base::env::var("QUOR_ENV_TEST_A"), "value");
  // Set but empty is still a value, distinct from unset.
  EXPECT_EQ(quor_base::env::var("QUOR_ENV_TEST_B"), "");
  // The byte 0xFF cannot occur in UTF-8.
  EXPECT_EQ(quor_base::env::var("QUOR_ENV_TEST_C"), std::nullopt);
  EXPECT_EQ(quor_base::env::var("QUOR_ENV_TEST_D"), std::nullopt);
}

}  // namespace
