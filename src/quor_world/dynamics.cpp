/*
 * Splits an accepted delta into whole substeps; the 0.25 limit keeps the count at 249 or less.
 */
#include "quor_world/dynamics.hpp"

#include "quor_base/convert.hpp"

namespace quor_world::dynamics {

namespace {
constexpr std::string_view bad_delta = "solver delta must be positive and at most 0.25 seconds";
}

bool valid_delta(float delta) noexcept { return positive(delta) && delta <= 0.25f; }

Result<Substeps> substeps(float delta) {
  if (!valid_delta(delta)) return fail(bad_delta);
  // 999.99994 rather than 1000, so that 0.01 gives 9 and a whole millisecond stays one substep.
  const float per_second = from_bits(0x4479FFFFu);
  std::uint32_t count = quor_base::saturating_cast<std::uint32_t>(delta * per_second);
  // A delta of 0.0009 gives 0.9 and truncates to 0, which would make the inverse below infinite.
  if (count < 1) count = 1;
  const float inverse = 1.0f / static_cast<float>(count);
  return Substeps{count, delta * inverse, inverse};
}

}  // namespace quor_world::dynamics
