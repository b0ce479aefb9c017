/*
 * Turns wheel damage into steering faults through two ramps, effect() for the shake and the
 * misalignments and lock() for the two lock factors. calculate() keeps no state; it refuses bad
 * input before computing and nonfinite results after. reset() draws a car's own values and hands
 * them to calculate() as gains and factors with the damage at zero, so both entry points follow
 * the same rules.
 */
#include "quor_world/vehicle/steering/steering_control.hpp"

#include <algorithm>

#include "quor_base/result.hpp"
#include "quor_world/core/vector.hpp"
#include "quor_world/vehicle/image/damage_random.hpp"

namespace quor_world::steering_control {

namespace {

// A quotient held to 0..1, a NaN (a level exactly at a threshold of zero width) counting as 0.
float unit(float q) { return q == q ? std::clamp(q, 0.0f, 1.0f) : 0.0f; }

// The effect of damage x: none below `start`, rising from `least` to 1 up to `full`.
float effect(const Record& r, float x) {
  // With start 0.2, full 0.8 and least 0.1, damage 0.5 gives 0.1 + 0.9 * 0.5 = 0.55. A start above
  // full leaves no ramp: the effect jumps to 1 at start.
  if (x < r.start) return 0.0f;
  if (r.start > r.full) return 1.0f;
  return r.least + (1.0f - r.least) * unit((x - r.start) / (r.full - r.start));
}

float lock(float l, float b) {
  if (l > 1.0f) return l > b ? 0.0f : 1.0f;
  return l > b ? 0.0f : unit((b - l) / (1.0f - l));
}

bool finite_record(const Record& r) {
  bool ok = finite(r.limit_b) && finite(r.limit_a) && finite(r.factor_b) && finite(r.factor_a) &&
            finite(r.shake_scale) && finite(r.start) && finite(r.full) && finite(r.least) && finite(r.lock_start);
  for (std::size_t i = 0; i < 4; ++i) ok = ok && finite(r.levels[i]) && finite(r.gains[i]);
  return ok;
}

// A NaN fails both comparisons and is refused too.
bool in_unit(float c) { return c >= 0.0f && c <= 1.0f; }

}  // namespace

Result<Output> calculate(const Record& r) {
  if (!finite_record(r) || !in_unit(r.factor_b) || !in_unit(r.factor_a)) return fail("invalid steering control input");
  Output out;
  // The steered pair's damage shakes the steering.
  out.shake = std::min(r.shake_scale * effect(r, std::max(r.levels[0], r.levels[1])), 2.0f);
  out.lock_b = 1.0f + (r.factor_b - 1.0f) * lock(r.lock_start, r.limit_b);
  out.lock_a = 1.0f + (r.factor_a - 1.0f) * lock(r.lock_start, r.limit_a);
  if (r.per_wheel != 0) {
    for (std::size_t i = 0; i < 4; ++i) {
      out.misalignment[i] = r.gains[i] * effect(r, r.levels[i]);
      if (r.full <= r.levels[i]) out.flags |= std::uint32_t{1} << (8 * i);
    }
  }
  bool ok = finite(out.shake) && finite(out.lock_b) && finite(out.lock_a);
  for (const float m : out.misalignment) ok = ok && finite(m);
  if (!ok) return fail("nonfinite steering control result");
  return out;
}

Result<Reset> reset(std::uint32_t seed, const ResetRecord& r) {
  if (!finite(r.amplitude) || !(r.factor >= 0.0f && r.factor <= 1.0f)) return fail("invalid steering reset parameters");
  damage_random::Generator random(seed);
  Reset out;
  // The draw order is part of the result: wheels 0 to 3, then factor B, then factor A. Reordering
  // gives the same seed a different car.
  for (float& m : out.misalignment) m = (random.draw_unit() * 2.0f - 1.0f) * r.amplitude;
  out.factor_b = random.draw_unit() * (r.factor - 1.0f) + 1.0f;
  out.factor_a = random.draw_unit() * (r.factor - 1.0f) + 1.0f;
  out.seed = random.state();
  const Record record{{}, 0.0f, 0.0f, out.factor_b, out.factor_a, out.misalignment, r.shake_scale, r.start,
                      r.full, r.least, r.lock_start, r.per_wheel};
  QUOR_TRY(out.output, calculate(record));
  return out;
}

}  // namespace quor_world::steering_control
