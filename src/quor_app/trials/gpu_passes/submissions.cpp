#include "quor_app/trials/gpu_passes/submissions.hpp"

#include "quor_base/env.hpp"
#include "quor_base/text/parse.hpp"

namespace quor_app::gpu_passes::submissions {

namespace {
constexpr std::uint32_t largest_budget = 360;
}

std::optional<std::uint32_t> budget_of(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  const auto n = quor_base::parse::integer<std::uint32_t>(*text);
  if (!n || *n < 1 || *n > largest_budget) return std::nullopt;
  return *n;
}

std::optional<std::uint32_t> budget() { return budget_of(quor_base::env::var("QUOR_OBJECT_SUBMISSIONS")); }

bool sampled(std::uint32_t counter, std::uint32_t budget) noexcept {
  return counter == 1 || counter % 30 == 0 || counter == budget;
}

}  // namespace quor_app::gpu_passes::submissions
