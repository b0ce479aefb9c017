/*
 * Works out how a deformed lattice shifts, tilts and damages four wheels. After validation,
 * calculate samples the lattice at four rim points per wheel: their midpoint gives the hub shift
 * and their cross product the axle direction. The shift then decides the damaged flag, and the
 * flag the radius of the outline. With the lattice out of use, sampling is skipped and only hub
 * shifts and outlines are reset.
 */
#include "quor_world/damage/wheel_deformation.hpp"

#include <cmath>
#include <limits>

#include "quor_base/result.hpp"
#include "quor_world/body/pose.hpp"
#include "quor_world/core/spawn.hpp"

namespace quor_world::wheel_deformation {

namespace {

constexpr std::string_view degenerate = "degenerate deformation direction";
constexpr float smallest_normal = std::numeric_limits<float>::min();
constexpr float degree = 0.017453292f;
// An axle this close to the lateral axis is not tilted.
constexpr float straight_axle = 0.99995f;

// Only the success of prepare matters here; the prepared grid is dropped.
bool grid_valid(const deformation_grid::Grid& grid) { return deformation_grid::Grid::prepare(grid).has_value(); }

bool inputs_valid(const Descriptor& d) {
  bool ok = finite(d.reference_shift) && finite(d.front_threshold) && finite(d.rear_threshold) &&
            finite(d.angle_scale) && finite(d.half_angle_limit);
  for (std::size_t i = 0; i < 4 && ok; ++i) {
    ok = finite(d.hub_shifts[i]) && finite(d.tilt_angles[i]) && finite(d.rotations[i]);
    for (const float v : d.radius_samples[i]) ok = ok && finite(v);
    const Wheel& w = d.wheels[i];
    ok = ok && finite(w.position) && positive(w.radius) && positive(w.second_radius) && positive(w.damaged_radius);
  }
  return ok;
}

// q⁻½ from the table estimate refined by one Newton step.
float inverse_length(float q) {
  const float e = spawn::reference_seed(0, q);
  return e + e * 0.5f * (1.0f - q * e * e);
}

// Writes five pairs of angle 0 and the same radius, so the outline is a plain circle.
void round_samples(RadiusSamples& samples, float radius) {
  for (std::size_t k = 0; k < 5; ++k) {
    samples[2 * k] = 0.0f;
    samples[2 * k + 1] = radius;
  }
}

bool finite_output(const Output& out) {
  for (std::size_t i = 0; i < 4; ++i) {
    if (!finite(out.hub_shifts[i]) || !finite(out.tilt_angles[i]) || !finite(out.rotations[i])) return false;
    for (const float v : out.radius_samples[i]) {
      if (!finite(v)) return false;
    }
  }
  return true;
}

}  // namespace

Result<Vec4> normalized(Vec4 v) {
  const float q = length_squared(v);
  // Zero and subnormal squares are refused before the inverse root is estimated, as they give no
  // usable direction.
  if (!finite(q) || q < smallest_normal) return fail(degenerate);
  return v * inverse_length(q);
}

Result<Output> calculate(const Descriptor& d) {
  if (!grid_valid(d.grid)) return fail("invalid supplied deformation descriptor");
  if (!inputs_valid(d)) return fail("invalid wheel deformation input");

  // Starting from the incoming values lets the early return below keep the old flags, tilts and
  // rotations.
  Output out{d.damaged, d.hub_shifts, d.tilt_angles, d.rotations, d.radius_samples};
  if (d.lattice_in_use == 0) {
    for (std::size_t i = 0; i < 4; ++i) {
      out.hub_shifts[i] = Vec4{};
      const Wheel& w = d.wheels[i];
      round_samples(out.radius_samples[i], d.damaged[i] == 1 ? w.damaged_radius : w.radius);
    }
    return out;
  }

  QUOR_TRY(const auto sampler, deformation_grid::Sampler::make(d.grid));
  const float h = d.angle_scale;
  for (std::size_t i = 0; i < 4; ++i) {
    const Wheel& w = d.wheels[i];
    const Vec4 p = w.position - d.reference_shift;
    const float r = w.radius;
    QUOR_TRY(const Vec4 s1, sampler.sample(p + Vec4{0.0f, 0.0f, r, 0.0f}));
    QUOR_TRY(const Vec4 s2, sampler.sample(p - Vec4{0.0f, 0.0f, r, 0.0f}));
    QUOR_TRY(const Vec4 s3, sampler.sample(p + Vec4{0.0f, r, 0.0f, 0.0f}));
    QUOR_TRY(const Vec4 s4, sampler.sample(p - Vec4{0.0f, r, 0.0f, 0.0f}));

    // The hub shift is the midpoint of the two z samples less the rest centre, scaled by h; any
    // vertical movement is dropped.
    const float lx = h * ((s1.x + s2.x) / 2.0f - p.x);
    const float lz = h * ((s1.z + s2.z) / 2.0f - p.z);
    out.hub_shifts[i] = Vec4{lx, 0.0f, lz, 0.0f};

    // The axle is normal to the wheel's deformed vertical plane.
    Vec4 n = cross(s2 - s1, s3 - s4);
    // Undeformed, the two differences are (0, 0, -2r) and (0, 2r, 0), whose cross product (4r², 0,
    // 0) points along +x. Samples crushed together leave no direction and are refused.
    const float q = length_squared(n);
    if (!finite(q) || q < smallest_normal) return fail(degenerate);
    n = n * inverse_length(q);
    // This covers tilts up to about 0.01 rad. It also catches an n.x rounded above 1, which acos
    // can't take, and an axis below that would be too short to normalize.
    if (n.x >= straight_axle) {
      out.tilt_angles[i] = 0.0f;
      out.rotations[i] = Mat4::identity();
    } else {
      const float t = static_cast<float>(std::acos(static_cast<double>(n.x)));
      // The axis is the cross product of +x and n, so the rotation carries the lateral axis
      // towards the deformed axle.
      QUOR_TRY(const Vec4 axis, normalized(Vec4{0.0f, -n.z, n.y, 0.0f}));
      const float tilt = h * t;
      out.tilt_angles[i] = tilt;
      // Only the rotation is halved; tilt_angles keeps the full tilt. A limit of 0 turns halving
      // off.
      const bool halved = tilt < d.half_angle_limit * degree && d.half_angle_limit != 0.0f;
      QUOR_TRY(out.rotations[i], pose::rotation(halved ? tilt / 2.0f : tilt, axis));
    }

    const float displacement = (lx == 0.0f && lz == 0.0f) ? 0.0f : std::sqrt(lx * lx + lz * lz);
    const float threshold = p.z <= 0.0f ? d.rear_threshold : d.front_threshold;
    // The flag is set here but never cleared, so earlier damage stays. A displacement equal to the
    // threshold does no damage.
    if (displacement > threshold) out.damaged[i] = 1;
    round_samples(out.radius_samples[i], out.damaged[i] == 1 ? w.damaged_radius : w.radius);
  }
  if (!finite_output(out)) return fail("nonfinite wheel deformation result");
  return out;
}

}  // namespace quor_world::wheel_deformation
