/*
 * Builds the four suspension casts and turns contact normals that lie too flat against a given
 * axis. Each cast is laid along the pose's second column, and distance on it is counted from the
 * wheel's lowest point at zero travel, so a position on the segment is itself a travel. Both
 * functions refuse nonfinite inputs first and fail on a nonfinite result instead of handing it on.
 */
#include "quor_world/vehicle/wheel/contact_ray.hpp"

#include "quor_world/core/spawn.hpp"
#include "quor_world/vehicle/suspension/suspension_prepare.hpp"

namespace quor_world::contact_ray {

namespace {

// cos 80°, roughly: a normal closer to the axis than this is kept.
constexpr float aligned = 0.173f;
constexpr float tilt = 0.05f;
constexpr int max_tilts = 1024;

}  // namespace

Result<std::array<Segment, 4>> prepare(const Pose& basis, const std::array<Vec4, 4>& mounts,
                                       const std::array<Vec4, 4>& offsets, const std::array<float, 4>& radii,
                                       const std::array<float, 4>& lower_stops, const std::array<float, 4>& tops) {
  bool ok = finite(basis);
  for (std::size_t i = 0; i < 4; ++i) {
    ok = ok && finite(mounts[i]) && finite(offsets[i]) && finite(radii[i]) && finite(lower_stops[i]) &&
         finite(tops[i]) && radii[i] > 0.0f && tops[i] > 0.0f;
  }
  if (!ok) return fail("invalid wheel cast inputs");
  const Vec4 up = basis[1];
  std::array<Segment, 4> out{};
  for (std::size_t i = 0; i < 4; ++i) {
    const Vec4 shift = suspension_prepare::transform(basis, Vec4{offsets[i].x, offsets[i].y, offsets[i].z, 0.0f});
    const Vec4 base = mounts[i] + shift - up * radii[i];
    Segment& s = out[i];
    // With a lower stop of -0.1 and a top of 0.2, the cast runs from travel 0.45 down to -0.35.
    s.lower = lower_stops[i] - spare;
    s.upper = tops[i] + spare;
    s.start = base + up * s.upper;
    s.end = base + up * s.lower;
    if (!finite(s.start) || !finite(s.end) || !finite(s.lower) || !finite(s.upper)) {
      return fail("wheel cast exceeds finite range");
    }
  }
  return out;
}

Result<Vec4> regularize(Vec4 normal, Vec4 axis) {
  if (!finite(normal) || !finite(axis)) return fail("invalid contact normal inputs");
  // A unit normal exactly opposite the axis still points the opposite way after each tilt and
  // rescale, so the bound is what ends the loop, with a failure.
  for (int i = 0; i < max_tilts; ++i) {
    if (dot(normal, axis) >= aligned) return normal;
    const Vec4 n = normal + axis * tilt;
    const float s = length_squared(n);
    float r = spawn::reference_seed(0, s);
    // One Newton step towards 1/sqrt(s), which brings the tilted normal back near unit length
    // before the next test.
    r = r + 0.5f * r * (1.0f - s * r * r);
    normal = n * r;
    if (!finite(normal)) return fail("contact normal exceeds finite range");
  }
  return fail("contact normal alignment did not converge within diagnostic bound");
}

}  // namespace quor_world::contact_ray
