#include "quor_app/trials/gpu_passes/submissions.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace quor_app::gpu_passes::submissions {
namespace {

TEST(Submissions, Budget) {
  struct Case {
    std::optional<std::string> text;
    std::optional<std::uint32_t> budget;
  };
  const std::vector<Case> cases = {{std::nullopt, std::nullopt}, {"", std::nullopt},   {"0", std::nullopt},
                                   {"1", 1u},                    {"+30", 30u},         {"360", 360u},
                                   {"361", std::nullopt},        {"12x", std::nullopt}, {"-5", std::nullopt},
                                   {" 5", std::nullopt},         {"99999999999", std::nullopt}};
  for (const Case& c : cases) EXPECT_EQ(budget_of(c.text), c.budget) << c.text.value_or("(unset)");
}

TEST(Submissions, SampleFrames) {
  std::vector<std::uint32_t> frames;
  for (std::uint32_t f = 1; f <= 45; ++f) {
    if (sampled(f, 45)) frames.push_back(f);
  }
  EXPECT_EQ(frames, (std::vector<std::uint32_t>{1, 30, 45}));
}

}  // namespace
}  // namespace quor_app::gpu_passes::submissions
