/*
 * Builds the chassis transform for one step from the car's motion and suspension. It advances two
 * shake phases and filters the acceleration, then adds lean, shake, roll and pitch to a vertical
 * vector and normalises it into the up axis. Bottomed-out axles then raise the chassis and may
 * tilt it, and the remaining rows are derived from the final up axis. The phases and the filtered
 * acceleration stay in the image and feed the next step.
 */
#include "quor_world/vehicle/frame/vehicle_chassis.hpp"

#include <algorithm>
#include <cmath>

#include "quor_base/result.hpp"
#include "quor_world/vehicle/image/estimates.hpp"
#include "quor_world/vehicle/image/stage_checks.hpp"

namespace quor_world::vehicle_chassis {

namespace {

namespace si = standard_image;
namespace f = si::field;
namespace wf = si::wheel_field;

// Length of one round of the shake tables, in entries; a phase is a position measured in them.
inline constexpr float table_period = 60.0f;

// Besides finite values this secures later arithmetic: `std::clamp` needs bounds that are not
// negative, and the distances between wheels 0 and 1 and between wheels 0 and 2 are divisors.
bool valid_inputs(si::ConstView image) {
  if (!si::all_finite(image, f::filtered_acceleration, f::shake_phases, f::shake_table, f::second_shake_table,
                      f::start_velocity, f::velocity, f::lateral_axis, f::up_axis, f::forward_axis, f::speed,
                      f::bottoming_rear, f::bottoming_front, f::acceleration_filter, f::acceleration_bounds,
                      f::acceleration_lean, f::shake_amplitude, f::suspension_lean, f::shake_gate, f::shake_rates)) {
    return false;
  }
  for (std::size_t i = 0; i < 4; ++i) {
    if (!si::all_finite(image, si::wheel(i, wf::rest_position), si::wheel(i, wf::travel))) return false;
  }
  const auto x = [&](std::size_t i) { return get(image, si::wheel(i, wf::rest_position)).x; };
  const auto z = [&](std::size_t i) { return get(image, si::wheel(i, wf::rest_position)).z; };
  return get(image, f::acceleration_bounds[0]) >= 0.0f && get(image, f::acceleration_bounds[1]) >= 0.0f &&
         x(1) != x(0) && z(2) != z(0);
}

}  // namespace

// Blends the two entries around the phase and joins the end of the table to its start. At 10.25 it
// takes 0.75 of entry 10 and 0.25 of entry 11. The caller must keep the phase in range, as it is
// not checked here.
float interpolate(si::ConstView image, si::Range<float, f::shake_entries> table, float phase) {
  // The phase lies in [0, 60]; at 60 itself it blends entry 59 wholly into entry 0.
  const float whole = std::min(std::trunc(phase), table_period - 1.0f);
  // Capping at 59 lets a phase of exactly 60 give u = 1 and a second index that wraps to 0, so no
  // entry past the table is read.
  const auto i = static_cast<std::size_t>(whole);
  const float u = phase - whole;
  return (1.0f - u) * get(image, table[i]) + u * get(image, table[(i + 1) % f::shake_entries]);
}

Result<Vec4> norm(const Vec4& v) {
  const float s = length_squared(v);
  // Refuses the zero vector, and also one so small or so large that its squared length leaves the
  // float range.
  if (!finite(s) || !(s > 0.0f)) return fail("invalid chassis normalization");
  const Vec4 out = v * estimates::reciprocal_sqrt(s);
  if (!finite(out)) return fail("nonfinite chassis normalization");
  return out;
}

// Works on a copy, so a refused step leaves the caller's prefix as it was.
Result<void> apply(si::Prefix& prefix, float t) {
  si::Prefix work = prefix;
  QUOR_TRY(apply_in_place(work, t));
  prefix = work;
  return {};
}

// Writes into the given words as it goes. A refusal can come after the phases or the filtered
// acceleration were stored, so a caller that needs the old state on failure should use `apply`.
Result<void> apply_in_place(si::PrefixWords prefix, float t) {
  // A step can be positive and yet so small that 1 / t overflows, hence the second test.
  if (!vehicle_checks::valid_delta(t) || !finite(1.0f / t)) return fail("invalid chassis delta");
  if (!valid_inputs(si::ConstView(prefix))) return fail("invalid chassis scalar or span");

  const si::PrefixWords work = prefix;
  const si::View image(work);
  // Both views cover the same words, so what is read after a `set` is the new value.
  const si::ConstView read(work);

  // Phases 24 and 25 (the cells at 96 and 100) advance at their own rates.
  float phases[2] = {get(image, f::shake_phases[0]) + t * get(image, f::shake_rates[1]) * 20.0f,
                     get(image, f::shake_phases[1]) + t * get(image, f::shake_rates[0]) * 20.0f};
  for (std::size_t k = 0; k < 2; ++k) {
    // Takes off at most one period, and only above 60, so a phase of exactly 60 stays. A larger
    // excess or a negative phase fails the next check.
    if (phases[k] > table_period) phases[k] -= table_period;
    if (!(phases[k] >= 0.0f && phases[k] <= table_period)) return fail("chassis phase exceeds table bound");
    set(image, f::shake_phases[k], phases[k]);
  }

  const Vec4 side = get(image, f::lateral_axis);
  const Vec4 forward = get(image, f::forward_axis);
  // The share of the new acceleration in the filter: a step of 0.016 and a filter of 7.3 give
  // 0.1168. The limit of 1 keeps a long step from giving the old value a negative weight.
  const float k = std::clamp(t * get(image, f::acceleration_filter), 0.0f, 1.0f);
  // k times the change of velocity, then over the step: the rounding follows that order.
  const Vec4 scaled = (get(image, f::velocity) - get(image, f::start_velocity)) * k;
  const Vec4 acceleration =
      get(image, f::filtered_acceleration) * (1.0f - k) + Vec4{scaled.x / t, scaled.y / t, scaled.z / t, scaled.w / t};
  set(image, f::filtered_acceleration, acceleration);
  const float lateral_bound = get(image, f::acceleration_bounds[0]);
  const float forward_bound = get(image, f::acceleration_bounds[1]);
  // The limits apply separately along the side and forward axes, before the lean factors scale the
  // result.
  const float a_l = std::clamp(dot(acceleration, side), -lateral_bound, lateral_bound);
  const float a_f = std::clamp(dot(acceleration, forward), -forward_bound, forward_bound);
  const Vec4 lean = forward * (a_f * get(image, f::acceleration_lean[1])) + side * (a_l * get(image, f::acceleration_lean[0]));

  const float w = estimates::unit_ramp(get(image, f::speed) - get(image, f::shake_amplitude[1]),
                       get(image, f::shake_amplitude[0]) - get(image, f::shake_amplitude[1]));
  // Speed blends the amplitude between two settings: w = 0 gives entry 3 and w = 1 gives entry 2.
  const float amplitude =
      get(image, f::shake_amplitude[3]) + (get(image, f::shake_amplitude[2]) - get(image, f::shake_amplitude[3])) * w;
  // The gate reads the first table at the second phase, while the shake itself uses the first
  // phase, so the strength varies at its own rate.
  const float gate = estimates::unit_ramp(interpolate(read, f::shake_table, phases[1]) - get(image, f::shake_gate[1]),
                          get(image, f::shake_gate[0]) - get(image, f::shake_gate[1]));
  const float shake_x = amplitude * interpolate(read, f::shake_table, phases[0]) * gate;
  const float shake_z = amplitude * interpolate(read, f::second_shake_table, phases[0]) * gate;

  float h[4];
  Vec4 rest[4];
  for (std::size_t i = 0; i < 4; ++i) {
    h[i] = get(image, si::wheel(i, wf::travel));
    rest[i] = get(image, si::wheel(i, wf::rest_position));
  }
  // Width and length come from the rest positions, not the current travel, so they do not change
  // as the suspension moves.
  const float track = std::fabs(rest[1].x - rest[0].x);
  const float base = std::fabs(rest[2].z - rest[0].z);
  // The factor minus 1 sets how far the body follows the suspension, and a factor of 1 cancels the
  // roll. With factor 0, wheels 0 and 2 at 0.1, the others at 0 and a track of 1.6, the roll is
  // -0.0625.
  const float roll = (get(image, f::suspension_lean[0]) - 1.0f) * (((h[2] + h[0]) / 2.0f - (h[3] + h[1]) / 2.0f) / track);
  const float pitch = (get(image, f::suspension_lean[1]) - 1.0f) * (((h[2] + h[3]) / 2.0f - (h[0] + h[1]) / 2.0f) / base);

  // The contributions are summed as offsets to a vertical vector and normalised once, so their
  // order affects nothing but rounding.
  QUOR_TRY(Vec4 up, norm(Vec4{0.0f, 1.0f, 0.0f, 0.0f} + lean + Vec4{shake_x, 0.0f, shake_z, 0.0f} + side * roll +
                         forward * pitch));

  // The smaller excess of the two wheels counts, so an axle has bottomed out only when both its
  // wheels are past the height.
  const float rear = std::max(std::min(h[2] - get(image, f::bottoming_rear), h[3] - get(image, f::bottoming_rear)), 0.0f);
  const float front =
      std::max(std::min(h[0] - get(image, f::bottoming_front), h[1] - get(image, f::bottoming_front)), 0.0f);
  // The chassis rises by the amount both axles share, and the difference becomes pitch. With rear
  // 0.1 and front 0.04 it lifts 0.04 and tilts by 0.06 over the base.
  const float lift = std::min(rear, front);
  if (rear != front) {
    // The axle that bottoms out further lifts its end of the chassis: the up vector leans away
    // from it about the side axis.
    QUOR_TRY(up, norm(up + forward * ((rear - front) / base)));
  }

  // (up.y, -up.x, 0) is perpendicular to `up` by construction. An up axis along z would make it
  // zero, which `norm` refuses.
  QUOR_TRY(const Vec4 n, norm(Vec4{up.y, -up.x, 0.0f, 0.0f}));
  const Vec4 row0 = n.x < 0.0f ? -n : n;
  // For an up axis of (0, 1, 0), n is (1, 0, 0) and the cross product gives (0, 0, 1).
  Vec4 row2 = cross(n, up);
  row2.w = 0.0f;
  // The translation runs along the tilted up axis, not the vertical. Its last component is set
  // afterwards because the scaling also touched it.
  Vec4 row3 = up * lift;
  row3.w = 1.0f;
  const Vec4 rows[4] = {row0, up, row2, row3};
  for (std::size_t r = 0; r < 4; ++r) {
    if (!finite(rows[r])) return fail("nonfinite chassis output");
    set(image, f::chassis_transform[r], rows[r]);
  }
  return {};
}

}  // namespace quor_world::vehicle_chassis
