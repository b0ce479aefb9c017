/*
 * Exercises `requested` through the environment variable it reads, with `ScopedEnv` giving each
 * case its own value, and pins both the accepted powers and the exact refusal texts.
 */
#include "quor_app/trials/trial_requests.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string_view>

#include "quor_app/testing/test_run.hpp"

namespace quor_app::headlight_pilot {
namespace {

using options::test::ScopedEnv;

TEST(HeadlightPilotRequest, TakesOnlyAFinitePositiveLuminousPower) {
  // Checked just when the variable is absent from the surrounding environment, since a value set
  // there would be a request.
  if (std::getenv("QUOR_HEADLIGHT_PILOT_LUMENS") == nullptr) {
    EXPECT_EQ(requested().value(), std::nullopt) << "unset asks for no pilot";
  }
  {
    const ScopedEnv lumens("QUOR_HEADLIGHT_PILOT_LUMENS", "1500");
    EXPECT_EQ(requested().value(), std::optional<float>(1500.0f));
  }
  {
    // 1e-40 lies below the smallest normal float, about 1.18e-38, so rounding it to zero would
    // turn it into a refusal.
    const ScopedEnv lumens("QUOR_HEADLIGHT_PILOT_LUMENS", "1e-40");
    ASSERT_TRUE(requested());
    EXPECT_GT(requested()->value(), 0.0f) << "a positive subnormal power is accepted";
  }
  // Numbers out of range, text that is no number and bytes that are not Unicode each have their
  // own message.
  const std::pair<const char*, std::string_view> refused[] = {
      {"0", "authored headlight pilot lumens must be finite positive"},
      {"-5", "authored headlight pilot lumens must be finite positive"},
      {"inf", "authored headlight pilot lumens must be finite positive"},
      {"NaN", "authored headlight pilot lumens must be finite positive"},
      {"abc", "invalid authored headlight pilot lumens"},
      {"", "invalid authored headlight pilot lumens"},
      {"\xff", "headlight pilot intensity must be Unicode"},
  };
  for (const auto& [value, message] : refused) {
    const ScopedEnv lumens("QUOR_HEADLIGHT_PILOT_LUMENS", value);
    EXPECT_EQ(requested().error(), message) << value;
  }
}

}  // namespace
}  // namespace quor_app::headlight_pilot
