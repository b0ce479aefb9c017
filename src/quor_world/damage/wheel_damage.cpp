/*
 * Rates a wheel's tilt and hub offset against their limits and merges the result into the damage
 * so far. raw_ratio checks the input and returns an unclamped ratio, an empty optional or an
 * error. calculate passes errors on, keeps the old value when the optional is empty, and clamps
 * otherwise.
 */
#include "quor_world/damage/wheel_damage.hpp"

#include <algorithm>
#include <cmath>

#include "quor_base/result.hpp"
#include "quor_world/core/spawn.hpp"

namespace quor_world::wheel_damage {

namespace {
constexpr float degree = 0.017453292f;
}

Result<std::optional<float>> raw_ratio(const Input& in) {
  const bool inputs_finite = finite(in.value) && finite(in.angle) && finite(in.offset) && finite(in.step) &&
                             finite(in.rate) && finite(in.angle_limit) && finite(in.offset_limit);
  if (!inputs_finite || in.angle_limit < 0.0f || (in.angle_limit != 0.0f && in.offset_limit <= 0.0f)) {
    return fail("invalid visual wheel damage input");
  }
  if (in.angle_limit == 0.0f) return std::optional<float>{};

  // The limit is in degrees and the tilt in radians: 0.1 rad against 10 gives 0.1 / 0.17453 =
  // 0.573.
  const float angle_part = std::fabs(in.angle) / (in.angle_limit * degree);
  const Vec4 offset = in.rate_flag ? in.offset - in.rate * in.step : in.offset;
  const float q = length_squared(offset);
  // Finite inputs can still overflow here, when the offset is squared.
  if (!finite(angle_part) || !finite(q)) return fail("visual wheel damage exceeds finite range");

  float offset_part = 0.0f;
  if (q != 0.0f) {
    // q times its refined inverse root is the offset's length: q = 0.0025 gives 0.0025 * 20 =
    // 0.05.
    const float e = spawn::reference_seed(0, q);
    const float refined = e + e * 0.5f * (1.0f - q * e * e);
    offset_part = q * refined / in.offset_limit;
  }
  if (!finite(offset_part)) return fail("nonfinite visual wheel damage result");
  return std::optional<float>{std::max(angle_part, offset_part)};
}

Result<float> calculate(const Input& in) {
  QUOR_TRY(const auto ratio, raw_ratio(in));
  if (!ratio) return in.value;
  return std::max(in.value, std::clamp(*ratio, 0.0f, 1.0f));
}

}  // namespace quor_world::wheel_damage
