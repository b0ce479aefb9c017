#include "quor_base/env.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

TEST(Env, Utf8Validity) {
  struct Case {
    std::string bytes;
    bool valid;
  };
  const Case cases[] = {
      {"", true},
      {"plain ascii", true},
      {"caf\xC3\xA9", true},
      {"\xE2\x82\xAC", true},          // euro sign
      {"\xF0\x9F\x98\x80", true},      // four-byte form
      {"\xC3", false},                 // truncated
      {"\xC0\xAF", false},             // overlong
      {"\xE0\x80\xAF", false},         // overlong three-byte
      {"\xED\xA0\x80", false},         // surrogate
      {"\xF4\x90\x80\x80", false},     // above U+10FFFF
      {"\x80", false},                 // lone continuation
      {"ok\xFF", false},
  };
  for (const Case& c : cases) EXPECT_EQ(quor_base::env::is_utf8(c.bytes), c.valid) << c.bytes;
}

TEST(Env, VarReadsSetEmptyAndRejectsInvalidBytes) {
  ::setenv("QUOR_ENV_TEST_A", "value", 1);
  ::setenv("QUOR_ENV_TEST_B", "", 1);
  ::setenv("QUOR_ENV_TEST_C", "bad\xFF", 1);
  ::unsetenv("QUOR_ENV_TEST_D");
  EXPECT_EQ(quor_base::env::var("QUOR_ENV_TEST_A"), "value");
  EXPECT_EQ(quor_base::env::var("QUOR_ENV_TEST_B"), "");
  EXPECT_EQ(quor_base::env::var("QUOR_ENV_TEST_C"), std::nullopt);
  EXPECT_EQ(quor_base::env::var("QUOR_ENV_TEST_D"), std::nullopt);
}

}  // namespace
