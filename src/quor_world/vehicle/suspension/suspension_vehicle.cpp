/*
 * Carries the whole car through one suspension step. It settles the blend and inertia fields, has
 * suspension_prepare fill the working records and the coupling, and then runs the four wheels
 * through substeps on local records while the body's pose stays put. The impulses summed there go
 * to finalize::finish, which moves the body, and the outside acceleration that the preparation
 * took out is added after that. The final pose, velocities and ready flag are stored last and are
 * what the next step starts from.
 */
#include "quor_world/vehicle/suspension/suspension_vehicle.hpp"

#include <algorithm>

#include "quor_base/result.hpp"
#include "quor_world/step/dynamics.hpp"
#include "quor_world/vehicle/wheel/contact_material.hpp"
#include "quor_world/vehicle/frame/finalize.hpp"
#include "quor_world/vehicle/image/image_fields.hpp"
#include "quor_world/vehicle/image/stage_checks.hpp"
#include "quor_world/vehicle/suspension/suspension_prepare.hpp"
#include "quor_world/vehicle/wheel/wheel_step.hpp"

namespace quor_world::suspension_vehicle {

namespace {

namespace si = standard_image;
namespace f = standard_image::field;
namespace wf = standard_image::wheel_field;
namespace sf = standard_image::suspension_field;
using contact_material::no_ground;

// The inertia-by-speed table's entries.
enum Parameter : std::size_t { e, f_, g, h, f2, r2, h2, a_, b_, c_, k };

float record(si::ConstView image, std::size_t i, si::SuspensionField<float> field) {
  return get(image, si::suspension(i, field));
}

// Valid only after the preparation has filled the working fields. The spring is filled by
// position, so the order of its values matters; its stiffness comes from the suspension record and
// the other values from the wheel record.
wheel_step::Record step_record(si::ConstView image, std::size_t i) {
  wheel_step::Record r;
  r.travel = record(image, i, sf::working_travel);
  r.velocity = record(image, i, sf::working_velocity);
  r.spring = wheel_step::Spring{record(image, i, sf::stiffness),          get(image, si::wheel(i, wf::spring_rest)),
                                get(image, si::wheel(i, wf::stop_travel)),        get(image, si::wheel(i, wf::damping)),
                                get(image, si::wheel(i, wf::knee_speed)),         get(image, si::wheel(i, wf::high_speed_factor)),
                                get(image, si::wheel(i, wf::extension_factor)),   get(image, si::wheel(i, wf::bump_gain)),
                                get(image, si::wheel(i, wf::anti_roll_gain))};
  r.axis = get(image, si::suspension(i, sf::world_axis));
  r.hub_speed = record(image, i, sf::hub_speed);
  r.hub_deceleration = get(image, f::hub_deceleration[i]);
  r.ground = record(image, i, sf::current_ground);
  r.ground_speed = record(image, i, sf::ground_speed);
  r.stop_impulse = record(image, i, sf::stop_impulse);
  r.stop_impulse_weighted = record(image, i, sf::stop_impulse_weighted);
  r.contact_impulse = record(image, i, sf::contact_impulse);
  r.contact_impulse_weighted = record(image, i, sf::contact_impulse_weighted);
  r.lower_stop = get(image, si::wheel(i, wf::lower_stop));
  r.upper_stop = get(image, si::wheel(i, wf::upper_stop));
  r.contact = 0;
  return r;
}

// The wheel step keeps only the stop and ground impulses. What the body took from each wheel
// along its axis in a substep (springs, dampers and stops) follows from the wheel's own momentum:
// the ground's impulse plus the wheel's weight less what the wheel gained.
float axial_impulse(const wheel_step::Record& before, const wheel_step::Record& after, float h) {
  // For a wheel mass of 20, an upright axis and h = 0.01, a ground impulse of 5 and a speed gain
  // of 0.1 give 5 - 1.962 - 2 = 1.038. Travel velocity plus hub speed is the wheel's own speed
  // along the axis, and the contact impulse is a running sum, hence the differences.
  const float wheel_mass = 1.0f / wheel_step::inverse_wheel_mass;
  const Vec4 gravity{0.0f, -9.81f, 0.0f, 0.0f};
  const float gained = (after.velocity + after.hub_speed) - (before.velocity + before.hub_speed);
  return (after.contact_impulse - before.contact_impulse) + wheel_mass * (h * dot(before.axis, gravity)) -
         wheel_mass * gained;
}

}  // namespace

Result<Inertia> alternate_inertia(si::ConstView image, const Inertia& raw) {
  std::array<float, 11> p{};
  for (std::size_t i = 0; i < p.size(); ++i) p[i] = get(image, f::inertia_by_speed[i]);
  const float a = p[a_], b = p[b_], c = p[c_];
  // The strict order keeps both interval widths below from being zero, and it also turns away a
  // NaN breakpoint.
  if (!(a < b && b < c)) return fail("invalid inertia speed intervals");
  const float v = get(image, f::speed);
  // The table's breakpoints are compared with the speed ramp s itself as well as with the speed.
  const float s = std::clamp((v - a) / (b - a), 0.0f, 1.0f);
  float x = raw[0] * (1.0f + (p[f_] - 1.0f) * s);
  float z = raw[2] * (1.0f + (p[h] - 1.0f) * s);
  float r = 0.0f;
  if (s < a) {
    r = p[e];
  } else if (s < b) {
    // With a = 0.2, b = 0.6 and a speed of 0.4, s is 0.5, t is 0.75 and t2 is 0.5625. If p[f_] is
    // 1.2, a raw x of 1000 has already become 1100 through the ramp and is now multiplied by
    // 1.1125, giving 1223.75.
    const float t = (s - a) / (b - a);
    const float t2 = t * t;
    r = p[e] + (p[g] - p[e]) * t2;
    x = x * (1.0f + (p[f_] - 1.0f) * t2);
    z = z * (1.0f + (p[h] - 1.0f) * t2);
  } else if (s < c) {
    const float t = (s - b) / (c - b);
    const float t2 = t * t;
    r = p[g] + (p[r2] - p[g]) * t2;
    x = x * (p[f_] + (p[f2] - p[f_]) * t2);
    z = z * (p[h] + (p[h2] - p[h]) * t2);
  } else {
    r = p[r2];
    x = p[f2] * x;
    z = p[h2] * z;
  }
  // The bracket runs from 1 at s = 0 to p[g] at s = 1, and r then scales the whole.
  const float y = raw[1] * (1.0f + s * (p[e] - 1.0f + (p[g] - p[e]) * s)) * r;
  z = z * p[k];
  if (!positive(x) || !positive(y) || !positive(z)) return fail("invalid alternate inertia");
  return Inertia{x, y, z};
}

Result<Inertia> apply(si::Prefix& prefix, wheel_cast::Service& cast, float delta) {
  // All stages work on this copy, so a failure at any of them leaves the caller's prefix
  // unchanged.
  si::Prefix work = prefix;
  QUOR_TRY(const Inertia raw, apply_in_place(work, cast, delta));
  prefix = work;
  return raw;
}

Result<Inertia> apply_in_place(si::PrefixWords prefix, wheel_cast::Service& cast, float delta) {
  const si::ConstView in(prefix);
  // The preparation tests the same conditions, but fields are written before it runs, so they are
  // tested here first.
  if (!vehicle_checks::valid_delta(delta) || !finite(1.0f / delta) || get(in, f::foreign_branch) != 0) {
    return fail("unsupported suspension vehicle delta/branch");
  }
  // These are inputs that the preparation's own check does not cover.
  if (!si::all_finite(in, f::suspension_scale, f::blend_input, f::throttle, f::inertia_by_speed)) {
    return fail("nonfinite suspension vehicle input");
  }
  if (!(get(in, f::suspension_scale) > 0.0f)) return fail("invalid suspension vehicle scale");
  const Inertia raw{get(in, f::inertia[0]), get(in, f::inertia[1]), get(in, f::inertia[2])};
  if (!positive(raw[0]) || !positive(raw[1]) || !positive(raw[2])) return fail("invalid vehicle inertia");

  const si::PrefixWords work = prefix;
  const si::View image(work);
  // The throttle closes part of the gap to 1: throttle 0.4 with a blend input of 0.5 gives 0.4 +
  // 0.6 * 0.5 = 0.7, and at full throttle the input no longer matters.
  const float throttle = get(image, f::throttle);
  set(image, f::suspension_blend, throttle + (1.0f - throttle) * get(image, f::blend_input));
  std::array<std::uint8_t, 4> detached{};
  for (std::size_t i = 0; i < 4; ++i) {
    // Any nonzero flag becomes exactly 1, both in the image and in the array handed to the wheel
    // step.
    detached[i] = get(image, f::detached[i]) != 0 ? 1 : 0;
    set(image, f::detached[i], detached[i]);
  }
  QUOR_TRY(const Inertia adjusted, alternate_inertia(image, raw));
  // Must come before the preparation, which reads the raw inertia from the image for its check and
  // for the coupling.
  for (std::size_t i = 0; i < 3; ++i) {
    set(image, f::raw_inertia[i], raw[i]);
    set(image, f::adjusted_inertia[i], adjusted[i]);
  }

  suspension_prepare::Slots slots{};
  slots.fill(wheel_cast::empty_slot);
  QUOR_TRY(suspension_prepare::apply_in_place(work, cast, slots, delta));

  std::array<wheel_step::Record, 4> wheels{};
  // Read once: the coupling stays fixed over all substeps because the body is not moved between
  // them.
  wheel_coupling::Matrix spring{}, contact{};
  for (std::size_t i = 0; i < 4; ++i) {
    wheels[i] = step_record(image, i);
    const Vec4 c = get(image, f::contact_coupling[i]);
    for (std::size_t j = 0; j < 4; ++j) {
      spring[i][j] = get(image, si::suspension(i, sf::coupling_row[j]));
      contact[i][j] = c[j];
    }
  }

  QUOR_TRY(const dynamics::Substeps n, dynamics::substeps(delta));
  const float scale = get(image, f::suspension_scale);
  std::array<std::array<float, 2>, 4> axial{};
  // With four substeps and an inverse of 0.25 the weights are 1, 0.75, 0.5 and 0.25. An early
  // impulse acts over more of the step, so it counts for more in the weighted sum.
  float weight = 1.0f;
  for (std::uint32_t s = 0; s < n.count; ++s) {
    QUOR_TRY(const auto next, wheel_step::step_detached(wheels, spring, contact, detached, scale, n.delta, weight));
    for (std::size_t i = 0; i < 4; ++i) {
      // A detached wheel passes nothing to the body here, so both its sums stay zero, though it is
      // still stepped with the others.
      if (detached[i] != 0) continue;
      // Needs the records from both sides of the substep, so it has to come before they are
      // replaced.
      const float p = axial_impulse(wheels[i], next[i], n.delta);
      axial[i][0] += p;
      axial[i][1] += weight * p;
    }
    wheels = next;
    weight -= n.inverse;
  }

  for (std::size_t i = 0; i < 4; ++i) {
    const wheel_step::Record& r = wheels[i];
    set(image, si::suspension(i, sf::working_travel), r.travel);
    set(image, si::suspension(i, sf::working_velocity), r.velocity);
    set(image, si::suspension(i, sf::hub_speed), r.hub_speed);
    // The substeps move the ground along with the hub; a wheel with no ground keeps the mark.
    if (get(image, si::suspension(i, sf::current_ground)) != no_ground) {
      set(image, si::suspension(i, sf::current_ground), r.ground);
    }
    set(image, si::suspension(i, sf::ground_speed), r.ground_speed);
    set(image, si::suspension(i, sf::stop_impulse), r.stop_impulse);
    set(image, si::suspension(i, sf::stop_impulse_weighted), r.stop_impulse_weighted);
    set(image, si::suspension(i, sf::contact_impulse), r.contact_impulse);
    set(image, si::suspension(i, sf::contact_impulse_weighted), r.contact_impulse_weighted);
    set(image, si::suspension(i, sf::contact), r.contact);
  }

  for (std::size_t i = 0; i < 4; ++i) {
    // A nonzero token means the preparation accepted a contact, and its slot must then carry
    // mechanics.
    if (get(image, si::wheel(i, wf::mechanics_token)) != 0 && slots[i].mechanics.kind == contact_material::no_mechanics) {
      return fail("missing prepared contact mechanics");
    }
  }

  std::array<finalize::Wheel, 4> finals{};
  for (std::size_t i = 0; i < 4; ++i) {
    finalize::Wheel& w = finals[i];
    w.point = get(image, si::suspension(i, sf::hub));
    w.axis = get(image, si::suspension(i, sf::world_axis));
    w.normal = get(image, si::suspension(i, sf::contact_normal));
    // Both impulse pairs hold the plain sum first and the weighted sum second.
    w.axial = axial[i];
    w.ground = {wheels[i].contact_impulse, wheels[i].contact_impulse_weighted};
    w.travel = wheels[i].travel;
    w.lower = get(image, si::wheel(i, wf::lower_stop));
    // The upper limit is cast_top, the same cap the preparation puts on working travel, and not
    // the upper_stop given to the wheel step.
    w.upper = get(image, si::wheel(i, wf::cast_top));
  }
  const finalize::Body body{suspension_prepare::body_basis(image), get(image, f::mass)};
  // The image holds the start velocities here, so the wheels act on a body without the outside
  // motion. Adding that motion any earlier would count it twice.
  const dynamics::Velocities velocities{get(image, f::velocity), get(image, f::angular_velocity)};
  QUOR_TRY(const finalize::Finished finished, finalize::finish(body, velocities, finals, raw, delta));
  QUOR_TRY(const dynamics::MotionView moved,
           dynamics::apply_solver_contribution(
               {finished.velocities.linear, finished.velocities.angular, finished.pose[3]},
               get(image, f::outside_acceleration), get(image, f::outside_angular_acceleration), delta));

  Pose pose = finished.pose;
  // Only the position changes with the outside contribution; the axes stay as finish left them.
  pose[3] = moved.centre_of_mass;
  suspension_prepare::put_body_basis(image, pose);
  set(image, f::velocity, moved.linear_velocity);
  set(image, f::angular_velocity, moved.angular_velocity);
  for (std::size_t i = 0; i < 4; ++i) {
    // Travel, offset and load come from finish, while the travel velocity is taken straight from
    // the last substep.
    const finalize::WheelResult& r = finished.wheels[i];
    set(image, si::wheel(i, wf::travel_velocity), wheels[i].velocity);
    set(image, si::wheel(i, wf::travel), r.travel);
    set(image, si::wheel(i, wf::travel_offset), r.offset);
    set(image, si::wheel(i, wf::load), r.load);
    // An unloaded wheel also loses its stored load_cell; a loaded one keeps the value it had.
    if (r.load == 0.0f) set(image, si::suspension(i, sf::load_cell), 0.0f);
    // finish has used these sums, so the values written back after the substeps do not outlast the
    // step.
    for (const auto cell : {sf::stop_impulse, sf::stop_impulse_weighted, sf::contact_impulse_weighted,
                            sf::contact_impulse}) {
      set(image, si::suspension(i, cell), 0.0f);
    }
    // Contact found by the cast but absent after the last substep drops the token. This has to
    // follow the mechanics check above, which relies on the token still being there.
    if (wheels[i].contact == 0) set(image, si::wheel(i, wf::mechanics_token), 0u);
    set(image, si::suspension(i, sf::previous_bump), get(image, si::suspension(i, sf::current_bump)));
  }
  set(image, f::suspension_cleared, 0.0f);
  // A second copy of the final pose, equal to the body basis just written.
  for (std::size_t k = 0; k < 4; ++k) set(image, f::stage_basis[k], pose[k]);
  set(image, f::stage_velocity, moved.linear_velocity);
  set(image, f::stage_angular_velocity, moved.angular_velocity);
  set(image, f::suspension_ready, std::uint8_t{1});

  // The caller gets the unadjusted inertia; the speed-adjusted one is left in the image.
  return raw;
}

}  // namespace quor_world::suspension_vehicle
