/*
 * Carries one car's frame from surface drag to the controls, on a single record that each stage
 * changes in turn. Drag rewrites the velocities and wheel spins, two ramps move with the step
 * length, the equations are marked as prepared and the adjusted inertia is stored. A rough surface
 * may then jolt the angular velocity at random, and the controls run last with the roughness under
 * each wheel. The stages depend on this order, and a failure in a later one leaves the work of the
 * earlier ones in the record.
 */
#include "quor_world/vehicle/frame/vehicle_prepared_frame.hpp"

#include <algorithm>

#include "quor_base/text/convert.hpp"
#include "quor_base/result.hpp"
#include "quor_world/vehicle/image/damage_random.hpp"
#include "quor_world/vehicle/image/image_fields.hpp"
#include "quor_world/vehicle/image/stage_checks.hpp"
#include "quor_world/vehicle/force/surface_drag.hpp"
#include "quor_world/vehicle/suspension/suspension_vehicle.hpp"

namespace quor_world::vehicle_prepared_frame {

namespace {

namespace si = standard_image;
namespace f = standard_image::field;
namespace wf = standard_image::wheel_field;
namespace sc = standard_image::scratch;
using vehicle_force::Frame;

// A material of this kind carries a failure; the roughness sum stops at it.
constexpr std::uint8_t failed_kind = 255;
// The jolt of a rough surface starts above this speed.
constexpr float jolt_speed = 8.0f;
constexpr float largest_threshold = 2000000000.0f;

// Everything is gathered into one input first and the image is written only after the drag has
// succeeded, so a failure here changes nothing.
Result<void> drag(Frame& record, const Materials& materials, float delta) {
  const si::View image = record.image();
  const si::ConstScratchView step = record.step();
  surface_drag::Input in;
  const Vec4 position = get(image, f::position);
  for (std::size_t w = 0; w < 4; ++w) {
    surface_drag::Wheel& wheel = in.wheels[w];
    // The application points are made relative to the car's position.
    wheel.point = get(step, sc::application_point[w]) - position;
    wheel.spin = get(image, si::wheel(w, wf::spin_speed));
    wheel.radius = get(image, si::wheel(w, wf::radius));
    wheel.base = get(image, f::drag_base[w]);
    // A wheel without a material keeps the default surface values of the input.
    if (const auto& m = materials[w]) {
      wheel.low_speed = m->low_speed;
      wheel.high_speed = m->high_speed;
      wheel.gain = m->drag_gain;
      wheel.kind = m->kind;
    }
  }
  in.body.basis = Pose{{get(image, f::lateral_axis), get(image, f::up_axis), get(image, f::forward_axis), position}};
  in.body.mass = get(image, f::mass);
  in.body.inertia = {get(image, f::inertia[0]), get(image, f::inertia[1]), get(image, f::inertia[2])};
  in.velocity = get(image, f::velocity);
  in.angular_velocity = get(image, f::angular_velocity);
  in.speed = get(image, f::speed);
  in.delta = delta;
  QUOR_TRY(const surface_drag::Output out, surface_drag::apply(in));
  set(image, f::velocity, out.velocity);
  set(image, f::angular_velocity, out.angular_velocity);
  for (std::size_t w = 0; w < 4; ++w) set(image, si::wheel(w, wf::spin_speed), out.spin[w]);
  return {};
}

void ramps(si::View image, float delta) {
  const float speed = get(image, f::speed);
  const float high = get(image, f::high_speed_ramp);
  // Between 10 and 50 m/s a ramp that has arrived at either end stays there.
  if (!(speed >= 10.0f && speed <= 50.0f && (high == 0.0f || high == 1.0f))) {
    // The ramp moves by half the step length, so a full passage takes two seconds. At 40 m/s a
    // ramp of 0.4 rises by 0.008 in a step of 0.016 s, while one resting at 0 waits until the
    // speed passes 50.
    const float step = 0.5f * delta;
    set(image, f::high_speed_ramp, std::clamp(speed > 30.0f ? high + step : high - step, 0.0f, 1.0f));
  }
  const float second = get(image, f::second_ramp);
  const bool rising = 0.5f * get(image, f::reference_speed) > get(image, f::engine_speed);
  set(image, f::second_ramp, std::clamp(rising ? second + delta : second - delta, 0.0f, 2.0f));
}

void mark_prepared(force_equations::EquationImage& equations) {
  namespace e = force_equations::image;
  // Only the low byte becomes 1; the other three bytes of the word keep their value.
  equations[e::built] = (equations[e::built] & ~0xFFu) | 1u;
  for (std::size_t k = 0; k < e::prepared_cleared_count; ++k) equations[e::prepared_cleared + k] = 0;
}

}  // namespace

Result<void> roughness_jolt(si::View image, const Materials& materials, float delta) {
  float sum = 0.0f;
  for (const auto& m : materials) {
    if (!m) continue;
    // The wheels before the failed one still count, those after it do not.
    if (m->kind == failed_kind) break;
    sum += m->roughness;
  }
  // The divisor stays four even when wheels have no material, so one wheel of roughness 0.8 alone
  // gives 0.2.
  const float q = sum * 0.25f;
  const float speed = get(image, f::speed);
  if (!(speed > jolt_speed && q > 0.0f)) return {};
  const float a = q * (speed - jolt_speed) / 12.0f;
  // With q = 1 at a speed of 20, a is 1 and a step of 0.016 s gives a threshold of about 49; the
  // car is jolted when the drawn byte lies below it.
  const float threshold = delta * a * 3072.0f;
  // Tested before the conversion to an integer and before any draw, so a refusal leaves the random
  // state untouched.
  if (!finite(threshold) || threshold < 0.0f || threshold > largest_threshold) {
    return fail("roughness threshold exceeds conversion bound");
  }
  // The deciding draw advances the state even when no jolt follows, which is why it is written
  // back in both cases; the early return above draws nothing.
  damage_random::Generator random(get(image, f::random_state));
  if (quor_base::saturating_cast<std::int64_t>(threshold) > random.draw_byte()) {
    // Each call draws a fresh byte: 128 gives no kick and 0 gives the full -0.05 a. The order x,
    // y, z fixes which byte goes to which axis.
    const auto kick = [&] { return (static_cast<float>(random.draw_byte()) - 128.0f) / 128.0f * a * 0.05f; };
    Vec4 w = get(image, f::angular_velocity);
    w.x += kick();
    w.y += kick();
    w.z += kick();
    set(image, f::angular_velocity, w);
  }
  set(image, f::random_state, random.state());
  return {};
}

Result<void> apply(Frame& record, const vehicle_controls::Input& controls, const Materials& materials, float delta) {
  // The stages run on a copy, so a failure part way leaves the caller's record as it was.
  Frame work = record;
  QUOR_TRY(apply_in_place(work, controls, materials, delta));
  record = std::move(work);
  return {};
}

Result<void> apply_in_place(Frame& record, const vehicle_controls::Input& controls, const Materials& materials,
                            float delta) {
  const si::ConstView in = record.image();
  bool ok = vehicle_checks::valid_delta(delta) &&
            si::all_finite(in, f::speed, f::high_speed_ramp, f::second_ramp, f::reference_speed, f::engine_speed);
  // A missing material is fine, but one that is present needs a finite roughness, even if its kind
  // is the failed one.
  for (const auto& m : materials) ok = ok && (!m || finite(m->roughness));
  if (!ok) return fail("invalid post-grip interval inputs");

  Frame& work = record;
  const si::View image = work.image();
  // Drag stores a new velocity but not a new speed, so the ramps that follow still go by the speed
  // from before it.
  QUOR_TRY(drag(work, materials, delta));
  ramps(image, delta);

  mark_prepared(work.equations);
  std::array<float, 3> raw{};
  for (std::size_t k = 0; k < 3; ++k) raw[k] = get(work.step(), sc::suspension_inertia[k]);
  QUOR_TRY(const auto adjusted, suspension_vehicle::alternate_inertia(image, raw));
  for (std::size_t k = 0; k < 3; ++k) set(image, f::adjusted_inertia[k], adjusted[k]);

  // Comes after the drag so that the jolt adds to the angular velocity the drag has stored.
  QUOR_TRY(roughness_jolt(image, materials, delta));

  for (std::size_t w = 0; w < 4; ++w) set(work.step(), sc::traction_excess[w], 0.0f);
  // Wheels without a material stay at zero. Unlike the sum for the jolt, this does not stop at a
  // failed material, whose roughness is passed on.
  vehicle_propulsion::Roughness roughness{};
  for (std::size_t w = 0; w < 4; ++w) {
    if (materials[w]) roughness[w] = materials[w]->roughness;
  }
  QUOR_TRY(vehicle_controls::apply_in_place(work, controls, roughness, delta));
  return {};
}

}  // namespace quor_world::vehicle_prepared_frame
