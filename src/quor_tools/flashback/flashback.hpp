#pragma once

#include <cstdint>

// How many flashback rewinds a race allows: a strength ratio becomes a star level, and the
// level the allowance.
namespace quor_tools::flashback {

// The level 0..5 whose strength (0.506, 0.606, 0.706, 0.8, 0.9, 1.0) lies nearest the ratio;
// the lower level on a tie. A NaN ratio is nearest to nothing and gives 0.
std::uint32_t star_level(float ratio) noexcept;

struct Manager {
  std::uint32_t allowed = 0;  // rewinds allowed
  std::uint32_t used = 0;     // rewinds used so far
  std::uint32_t limit = 0;    // size limit of the rewind store

  // From level 0 (five rewinds) to level 5 and above (none); none at all with `off`. The store
  // holds 3000, 12000, 30000 or 60000 for size 1, 2, 3 and 4 or more, 3000 for size 0.
  static Manager make(std::uint32_t level, std::uint32_t size, bool off) noexcept;

  bool operator==(const Manager&) const = default;
};

}  // namespace quor_tools::flashback
