/*
 * Checks that the environment beats the argument only when it parses as an unsigned 32-bit number.
 */
#include "quor_app/race/start/series_seed.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace quor_app {
namespace {

TEST(SeriesSeed, EnvironmentOverridesOnlyWithAValidSeed) {
  const struct {
    const char* value;
    // A plus sign is accepted, a leading space is not; 4294967296 is one too large, so 7 stands.
    std::uint32_t expected;
  } cases[] = {{"+42", 42}, {"4294967295", 4294967295u}, {"-1", 7}, {"", 7}, {"4294967296", 7}, {" 5", 7}};
  for (const auto& c : cases) {
    ::setenv("QUOR_SERIES_SEED", c.value, 1);
    EXPECT_EQ(series_seed(7), c.expected) << c.value;
  }
  ::unsetenv("QUOR_SERIES_SEED");
  EXPECT_EQ(series_seed(9), 9u);
}

}  // namespace
}  // namespace quor_app
