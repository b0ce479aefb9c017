/*
 * Answers which series ids are on offer and draws repeatable random numbers from a seed. The ids
 * stand both in an array for lookup and in a joined string for messages, so a change to one must
 * be made in the other.
 */
#include "quor_tools/race/series/series.hpp"

#include <algorithm>

#include "quor_base/assert.hpp"

namespace quor_tools::series {
namespace {

constexpr std::array<std::string_view, 12> offered_ids = {
    "pro_tuned", "touring", "gt1", "gt2", "le_mans_series", "le_mans",
    "prototype", "pro_muscle", "open_wheel", "gt_club", "prestige", "drift_battle",
};

}  // namespace

std::string_view offered() noexcept {
  return "pro_tuned, touring, gt1, gt2, le_mans_series, le_mans, prototype, pro_muscle, "
         "open_wheel, gt_club, prestige, drift_battle";
}

bool is_offered(std::string_view id) noexcept {
  return std::ranges::find(offered_ids, id) != offered_ids.end();
}

Mt::Mt(std::uint32_t seed) noexcept {
  state_[0] = seed;
  for (std::size_t i = 1; i < state_.size(); ++i) state_[i] = state_[i - 1] * 69069u;
}

std::uint32_t Mt::next() noexcept {
  constexpr std::size_t n = 624;
  constexpr std::size_t m = 397;
  if (position_ >= n) {
    // The state is renewed in place and in ascending order: from word 227 on, (i + 397) % 624
    // wraps round to words already renewed in this pass, so another order would change the
    // sequence.
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint32_t y = (state_[i] & 0x8000'0000u) | (state_[(i + 1) % n] & 0x7fff'ffffu);
      state_[i] = state_[(i + m) % n] ^ (y >> 1) ^ ((y & 1u) != 0 ? 0x9908'b0dfu : 0u);
    }
    position_ = 0;
  }
  std::uint32_t y = state_[position_++];
  y ^= y >> 11;
  y ^= (y << 7) & 0x9d2c'5680u;
  y ^= (y << 15) & 0xefc6'0000u;
  y ^= y >> 18;
  return y;
}

std::uint32_t Mt::range(std::uint32_t low, std::uint32_t high) noexcept {
  QUOR_ASSERT(high > low);
  return low + next() % (high - low);
}

}  // namespace quor_tools::series
