#include "quor_tools/flashback/flashback.hpp"

#include <algorithm>
#include <array>
#include <cmath>

namespace quor_tools::flashback {
namespace {

// The AI strengths of the six levels, in single precision as the ratios are given.
constexpr std::array<float, 6> strengths{0.506f, 0.606f, 0.706f, 0.8f, 0.9f, 1.0f};
constexpr std::array<std::uint32_t, 6> rewinds{5, 4, 3, 2, 1, 0};
constexpr std::array<std::uint32_t, 5> store_limits{3000, 3000, 12000, 30000, 60000};

}  // namespace

std::uint32_t star_level(float ratio) noexcept {
  std::uint32_t best = 0;
  float nearest = std::fabs(ratio - strengths[0]);
  for (std::uint32_t level = 1; level < strengths.size(); ++level) {
    const float distance = std::fabs(ratio - strengths[level]);
    // Strictly nearer only: the lower level keeps a tie.
    if (distance < nearest) {
      nearest = distance;
      best = level;
    }
  }
  return best;
}

Manager Manager::make(std::uint32_t level, std::uint32_t size, bool off) noexcept {
  const std::uint32_t allowed = off ? 0 : rewinds[std::min<std::size_t>(level, rewinds.size() - 1)];
  return Manager{allowed, 0, store_limits[std::min<std::size_t>(size, store_limits.size() - 1)]};
}

}  // namespace quor_tools::flashback
