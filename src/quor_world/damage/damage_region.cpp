/*
 * Computes the new damage level of one box-shaped region from a single impact. Inputs are
 * range-checked first, then the distance from the box sets the share, and one random draw chooses
 * the multiplier. A disabled or untouched region returns its level and random state unchanged, so
 * it does not shift the draws of regions judged after it.
 */
#include "quor_world/damage/damage_region.hpp"

#include <algorithm>
#include <cmath>

#include "quor_world/vehicle/image/damage_random.hpp"

namespace quor_world::damage_region {

namespace {

// A NaN fails both comparisons and so lies in no range.
bool within(float v, float lo, float hi) { return v >= lo && v <= hi; }
bool magnitude(float v, float limit) { return within(v, -limit, limit); }

bool valid(const Input& in) {
  bool ok = within(in.level, 0.0f, 1.5f) && magnitude(in.point.x, 10000.0f) && magnitude(in.point.y, 10000.0f) &&
            magnitude(in.point.z, 10000.0f) && in.point.w == 1.0f && within(in.fraction, 0.0f, 1.0f) &&
            within(in.gain, 0.0f, 1000.0f) && within(in.second_chance, 0.0f, 1.0f) &&
            within(in.first_chance, 0.0f, 1.0f) && within(in.strength, 0.0f, 1000.0f) &&
            magnitude(in.centre.x, 10000.0f) && magnitude(in.centre.y, 10000.0f) &&
            magnitude(in.centre.z, 10000.0f) && (in.centre.w == 0.0f || in.centre.w == 1.0f) &&
            (in.shape == 0.0f || in.shape == 1.0f) && within(in.radius, 0.0f, 1000.0f) &&
            within(in.first_multiplier, 0.0f, 1000.0f) && within(in.second_multiplier, 0.0f, 1000.0f) &&
            in.enabled <= 1;
  for (const float h : in.half_extents) ok = ok && within(h, 0.0f, 100.0f);
  return ok;
}

// How much of the impact reaches the box: 1 inside, falling to 0 at the radius; 0 when untouched.
float falloff(const Input& in) {
  const std::array<float, 3> d{in.point.x - in.centre.x, in.point.y - in.centre.y, in.point.z - in.centre.z};
  std::array<float, 3> c = d;
  bool clamped = false;
  for (std::size_t a = 0; a < 3; ++a) {
    const float h = in.half_extents[a];
    if (d[a] > h || d[a] < -h) {
      // Clamping each axis gives the nearest point of the box, so distance is measured from its
      // surface. With half extent 1 and radius 0.5, a point 1.25 out along x is 0.25 away and gets
      // 1 - 0.25 / 0.5 = 0.5.
      c[a] = d[a] > h ? h : -h;
      clamped = true;
    }
  }
  // Returning here keeps a radius of 0 usable for hits inside the box, as nothing is divided by
  // it.
  if (!clamped) return 1.0f;
  const float dx = d[0] - c[0];
  const float dy = d[1] - c[1];
  const float dz = d[2] - c[2];
  const float distance_squared = dx * dx + dy * dy + dz * dz;
  if (in.radius * in.radius < distance_squared) return 0.0f;
  const float g = 1.0f - std::sqrt(distance_squared) / in.radius;
  return g > 0.0f ? g : 0.0f;
}

}  // namespace

Result<Output> calculate(const Input& in) {
  if (!valid(in)) return fail("unsupported localized damage inputs");
  if (in.enabled == 0) return Output{in.level, in.random};
  const float g = falloff(in);
  if (g <= 0.0f) return Output{in.level, in.random};

  damage_random::Generator random(in.random);
  const float draw = random.draw_unit();
  float increase = in.strength * in.gain * in.fraction * g;
  // One draw serves both chances: with a first chance of 0.1 and a second of 0.3, a draw below 0.1
  // is major, one from 0.1 up to 0.4 minor, and the rest plain.
  if (in.first_chance > draw) {
    increase = increase * in.first_multiplier;
  } else if (draw < in.second_chance + in.first_chance) {
    increase = increase * in.second_multiplier;
  }
  // A level above 1 is accepted as input, but any hit brings it down to 1.
  return Output{std::min(in.level + increase, 1.0f), random.state()};
}

}  // namespace quor_world::damage_region
