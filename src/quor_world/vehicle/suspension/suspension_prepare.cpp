/*
 * Prepares one suspension step inside the image block and changes nothing until check() has
 * passed. The pose and velocity fields act as working registers: frames(), motion() and
 * body_basis() read whatever is stored there at that moment, so the order of writes decides which
 * pose and motion each stage sees. The body is first measured with its present velocities, then
 * set back to its start velocities, moved to the predicted pose for the casts, and returned to the
 * current pose for the coupling. The cast results reach the caller's slots only at the very end.
 */
#include "quor_world/vehicle/suspension/suspension_prepare.hpp"

#include <algorithm>

#include "quor_base/result.hpp"
#include "quor_world/body/pose.hpp"
#include "quor_world/step/dynamics.hpp"
#include "quor_world/vehicle/wheel/contact_material.hpp"
#include "quor_world/vehicle/wheel/contact_ray.hpp"
#include "quor_world/vehicle/image/image_fields.hpp"
#include "quor_world/vehicle/image/stage_checks.hpp"
#include "quor_world/vehicle/wheel/wheel_coupling.hpp"
#include "quor_world/vehicle/wheel/wheel_frame.hpp"

namespace quor_world::suspension_prepare {

namespace {

namespace si = standard_image;
namespace f = standard_image::field;
namespace wf = standard_image::wheel_field;
namespace sf = standard_image::suspension_field;
using contact_material::no_ground;

// The top mantissa bit of an IEEE 754 single; set in a NaN, it makes that NaN quiet.
constexpr std::uint32_t quiet_bit = 0x00400000u;

float wheel(si::ConstView image, std::size_t i, si::WheelField<float> field) { return get(image, si::wheel(i, field)); }

// Runs before the first write, so a refusal here leaves the caller's block as it was.
Result<void> check(si::ConstView in, float delta) {
  // The inverse is tested as well because a tiny delta can be positive and still overflow when
  // inverted: 1e-39 gives about 1e39, beyond a float's 3.4e38. Later stages divide by delta.
  if (!vehicle_checks::valid_delta(delta) || !finite(1.0f / delta) || get(in, f::suspension_wheels) != 4 ||
      get(in, f::suspension_foreign) != 0 || get(in, f::foreign_branch) != 0) {
    return fail("unsupported suspension preparation state");
  }
  // The inverse mass is absent from this list: a nonfinite one does not stop the step, and
  // apply_in_place handles its NaN case separately.
  if (!si::all_finite(in, f::start_velocity, f::start_angular_velocity, f::previous_basis, f::previous_velocity,
                      f::previous_angular_velocity, f::mass, f::inertia, f::velocity, f::angular_velocity,
                      f::lateral_axis, f::up_axis, f::forward_axis, f::position, f::mount_offsets, f::raw_inertia,
                      f::travelled_distance, f::speed, f::bump_blend_factor)) {
    return fail("nonfinite suspension preparation input");
  }
  for (std::size_t i = 0; i < 4; ++i) {
    // Equal lower_stop and cast_top are accepted, which leaves a wheel with no room to move, but a
    // zero radius is refused. The upper stop only has to be finite.
    const bool ok =
        si::all_finite(in, si::wheel(i, wf::rest_position), si::wheel(i, wf::travel_velocity), si::wheel(i, wf::travel),
                       si::wheel(i, wf::lower_stop), si::wheel(i, wf::cast_top), si::wheel(i, wf::upper_stop),
                       si::wheel(i, wf::spring_rate), si::wheel(i, wf::contact_offset), si::wheel(i, wf::radius),
                       si::wheel(i, wf::rotation_angle), si::suspension(i, sf::current_ground),
                       si::suspension(i, sf::current_bump)) &&
        wheel(in, i, wf::lower_stop) <= wheel(in, i, wf::cast_top) && wheel(in, i, wf::radius) > 0.0f;
    if (!ok) return fail("invalid suspension preparation wheel");
  }
  return {};
}

// Reads the velocity fields as they stand, so a call before apply_in_place restores the start
// velocities includes the outside motion and a later one does not.
dynamics::MotionView motion(si::ConstView image) {
  return {get(image, f::velocity), get(image, f::angular_velocity), get(image, f::position)};
}

// The body's axial speed at each hub under its current velocities.
Result<std::array<float, 4>> axial_speeds(si::ConstView image) {
  std::array<float, 4> out{};
  for (std::size_t i = 0; i < 4; ++i) {
    // Hub and world axis must be fresh from frames(); this reads the stored ones and does not
    // place them itself.
    QUOR_TRY(const Vec4 v, dynamics::point_velocity(motion(image), get(image, si::suspension(i, sf::hub))));
    out[i] = dot(get(image, si::suspension(i, sf::world_axis)), v);
  }
  return out;
}

// The body moved between steps (the solver, a placement): each wheel's travel, travel velocity
// and ground distance follow its mount from where the last step left it to where it is now.
Result<void> rebase(si::View image) {
  Pose previous;
  for (std::size_t k = 0; k < 4; ++k) previous[k] = get(image, f::previous_basis[k]);
  const Pose current = body_basis(image);
  const dynamics::MotionView before{get(image, f::previous_velocity), get(image, f::previous_angular_velocity),
                                    previous[3]};
  // Uses the start velocities, the same ones apply_in_place puts back into the velocity fields
  // before the wheels are coupled.
  const dynamics::MotionView now{get(image, f::start_velocity), get(image, f::start_angular_velocity), current[3]};
  for (std::size_t i = 0; i < 4; ++i) {
    const Vec4 rest = get(image, si::wheel(i, wf::rest_position));
    // With w = 1 the pose's position is added to the point; the axis below has w = 0, so it is
    // only rotated.
    const Vec4 point{rest.x, rest.y, rest.z, 1.0f};
    const Vec4 axis = get(image, si::suspension(i, sf::axis));
    const Vec4 direction{axis.x, axis.y, axis.z, 0.0f};
    const Vec4 was = transform(previous, point);
    const Vec4 is = transform(current, point);
    const Vec4 was_axis = transform(previous, direction);
    const Vec4 is_axis = transform(current, direction);
    QUOR_TRY(const Vec4 was_velocity, dynamics::point_velocity(before, was));
    QUOR_TRY(const Vec4 is_velocity, dynamics::point_velocity(now, is));
    // Keeps the sum of travel velocity and the mount's axial speed unchanged, so the wheel's own
    // speed along the axis survives the move. If the mount's axial speed rises from 0.2 to 0.5,
    // the travel velocity drops by 0.3.
    const auto travel_velocity = si::wheel(i, wf::travel_velocity);
    set(image, travel_velocity,
              get(image, travel_velocity) - (dot(is_axis, is_velocity) - dot(was_axis, was_velocity)));
    // Measured along the present axis. A mount that rose 0.02 along it turns a travel of 0.05 into
    // 0.03 and shortens the ground distance by the same 0.02.
    const float moved = dot(is_axis, is - was);
    const auto travel = si::wheel(i, wf::travel);
    set(image, travel, get(image, travel) - moved);
    const auto ground = si::suspension(i, sf::current_ground);
    // no_ground is a mark and not a distance; shifting it would make later comparisons take it for
    // real ground.
    if (get(image, ground) != no_ground) set(image, ground, get(image, ground) - moved);
  }
  return {};
}

wheel_radius::Samples samples(si::ConstView image, std::size_t i) {
  wheel_radius::Samples out{};
  // Each wheel owns a run of ten floats holding pairs, so pair 2 of wheel 1 comes from entries 14
  // and 15.
  for (std::size_t k = 0; k < out.size(); ++k) {
    out[k] = {get(image, f::radius_samples[10 * i + 2 * k]), get(image, f::radius_samples[10 * i + 2 * k + 1])};
  }
  return out;
}

}  // namespace

Vec4 transform(const Pose& basis, Vec4 v) noexcept {
  return basis[0] * v.x + basis[1] * v.y + basis[2] * v.z + basis[3] * v.w;
}

Pose body_basis(si::ConstView image) {
  return Pose{{get(image, f::lateral_axis), get(image, f::up_axis), get(image, f::forward_axis), get(image, f::position)}};
}

void put_body_basis(si::View image, const Pose& basis) {
  set(image, f::lateral_axis, basis[0]);
  set(image, f::up_axis, basis[1]);
  set(image, f::forward_axis, basis[2]);
  set(image, f::position, basis[3]);
}

Vec4 divided(Vec4 v, float d) noexcept { return {v.x / d, v.y / d, v.z / d, v.w / d}; }

// Depends on the stored body basis and on working_travel, so it has to run again after either
// changes. All four wheels are placed before the first write, so a failure leaves the old frames
// standing.
Result<void> frames(si::View image) {
  std::array<Vec4, 4> mounts{}, axes{};
  std::array<float, 4> travel{};
  for (std::size_t i = 0; i < 4; ++i) {
    mounts[i] = get(image, si::wheel(i, wf::rest_position));
    axes[i] = get(image, si::suspension(i, sf::axis));
    travel[i] = get(image, si::suspension(i, sf::working_travel));
  }
  QUOR_TRY(const auto placed, wheel_frame::prepare(body_basis(image), mounts, axes, travel));
  for (std::size_t i = 0; i < 4; ++i) {
    set(image, si::suspension(i, sf::hub), placed[i].hub);
    set(image, si::suspension(i, sf::mount), placed[i].mount);
    set(image, si::suspension(i, sf::world_axis), placed[i].axis);
  }
  return {};
}

Result<void> apply(si::Prefix& prefix, wheel_cast::Service& cast, Slots& slots, float delta) {
  // The copy absorbs a half-finished run. The slots need none, as apply_in_place assigns them in
  // its last step.
  si::Prefix work = prefix;
  QUOR_TRY(apply_in_place(work, cast, slots, delta));
  prefix = work;
  return {};
}

Result<void> apply_in_place(si::PrefixWords prefix, wheel_cast::Service& cast, Slots& slots, float delta) {
  QUOR_TRY(check(si::ConstView(prefix), delta));
  // This refers to the caller's own block, so each set() from here on is visible to the caller.
  const si::PrefixWords work = prefix;
  const si::View image(work);

  // The flag is zero until a step has finished, and then there is no earlier pose to rebase from.
  if (get(image, f::suspension_ready) != 0) QUOR_TRY(rebase(image));

  // Starts each wheel from a clean step. Working travel is capped at cast_top, so a travel of 0.12
  // under a cap of 0.10 starts at 0.10.
  for (std::size_t i = 0; i < 4; ++i) {
    set(image, si::wheel(i, wf::load), 0.0f);
    set(image, si::suspension(i, sf::contact), std::uint8_t{0});
    // The substeps add onto these cells, so a leftover value would be counted again.
    for (const auto cell : {sf::stop_impulse, sf::stop_impulse_weighted, sf::contact_impulse_weighted,
                            sf::contact_impulse}) {
      set(image, si::suspension(i, cell), 0.0f);
    }
    set(image, si::suspension(i, sf::working_travel),
              std::min(wheel(image, i, wf::cast_top), wheel(image, i, wf::travel)));
    set(image, si::suspension(i, sf::working_velocity), wheel(image, i, wf::travel_velocity));
    set(image, si::suspension(i, sf::stiffness), wheel(image, i, wf::spring_rate));
  }

  QUOR_TRY(frames(image));
  // Taken while the velocity fields still hold the outside motion; the matching measurement below
  // is taken without it.
  QUOR_TRY(const auto initial, axial_speeds(image));
  for (std::size_t i = 0; i < 4; ++i) {
    if (!finite(initial[i])) return fail("invalid initial wheel speed");
    set(image, si::suspension(i, sf::hub_speed), initial[i]);
  }

  // What moved the body since the last step is taken out here and given back after the wheels,
  // as an acceleration over the step.
  set(image, f::outside_acceleration, divided(get(image, f::velocity) - get(image, f::start_velocity), delta));
  set(image, f::outside_angular_acceleration,
            divided(get(image, f::angular_velocity) - get(image, f::start_angular_velocity), delta));
  set(image, f::velocity, get(image, f::start_velocity));
  set(image, f::angular_velocity, get(image, f::start_angular_velocity));
  // The hubs and axes have not moved since the first measurement, so the difference comes from the
  // velocities alone. Speeds of 0.5 and then 0.3 over a delta of 0.01 give a hub deceleration of
  // 20.
  QUOR_TRY(const auto restarted, axial_speeds(image));
  for (std::size_t i = 0; i < 4; ++i) set(image, f::hub_deceleration[i], (initial[i] - restarted[i]) / delta);

  // The casts look from where the body will be at the end of the step.
  const Pose current = body_basis(image);
  QUOR_TRY(const Pose predicted,
           pose::predict(delta, current, get(image, f::velocity), get(image, f::angular_velocity)));
  // Stored only for the casts, because frames() takes its pose from the image. The current pose
  // must go back before the body is coupled.
  put_body_basis(image, predicted);
  QUOR_TRY(frames(image));

  std::array<Vec4, 4> mounts{}, offsets{};
  std::array<float, 4> radii{}, lower{}, tops{};
  for (std::size_t i = 0; i < 4; ++i) {
    mounts[i] = get(image, si::suspension(i, sf::mount));
    offsets[i] = get(image, f::mount_offsets[i]);
    radii[i] = wheel(image, i, wf::radius);
    lower[i] = wheel(image, i, wf::lower_stop);
    tops[i] = wheel(image, i, wf::cast_top);
  }
  QUOR_TRY(const auto segments, contact_ray::prepare(predicted, mounts, offsets, radii, lower, tops));

  // A local copy, so a cast that fails on a later wheel leaves the caller's slots untouched.
  Slots filled = slots;
  std::array<contact_material::Contact, 4> contacts{};
  for (std::size_t i = 0; i < 4; ++i) {
    QUOR_TRY(filled[i], cast.cast(i, segments[i]));
    const wheel_cast::Slot& slot = filled[i];
    const bool hit = slot.outcome == wheel_cast::Outcome::hit;
    contact_material::Input in;
    in.wheel = static_cast<std::uint32_t>(i);
    in.up = predicted[1];
    // A miss still gets a complete input: the predicted up axis as normal, the whole segment as
    // fraction and the default mechanics.
    in.normal = hit ? slot.normal : in.up;
    in.fraction = hit ? slot.fraction : 1.0f;
    in.segment = segments[i];
    in.mechanics = hit ? slot.mechanics : contact_material::defaults;
    in.speed = get(image, f::speed);
    in.angle = wheel(image, i, wf::rotation_angle);
    in.radius = wheel(image, i, wf::radius);
    in.contact_offset = wheel(image, i, wf::contact_offset);
    in.samples = samples(image, i);
    in.travelled = get(image, f::travelled_distance);
    in.blend_factor = get(image, f::bump_blend_factor);
    in.bump = get(image, si::suspension(i, sf::current_bump));
    in.hit = hit;
    QUOR_TRY(contacts[i], contact_material::resolve(in));
    if (!hit && contacts[i].accepted) return fail("accepted absent contact");
    // A hit may still be rejected. Its tokens and ground flag are then zero, but the resolved
    // normal is stored all the same, since the coupling reads one for each wheel.
    const bool on = contacts[i].accepted;
    set(image, si::wheel(i, wf::mechanics_token), on ? slot.entry : 0u);
    set(image, si::wheel(i, wf::contact_shape), on ? slot.shape_token : 0u);
    set(image, si::wheel(i, wf::ground_flag), on ? 1u : 0u);
    set(image, si::wheel(i, wf::resolved_normal), contacts[i].normal);
    set(image, si::suspension(i, sf::contact_normal), contacts[i].normal);
  }

  put_body_basis(image, current);
  // A signalling NaN left in the inverse mass is made quiet, so that no later arithmetic traps on it.
  const std::uint32_t inverse_mass = bits(get(image, f::inverse_mass));
  // The shift drops sign and exponent, leaving the mantissa, which is zero for infinity and
  // nonzero for a NaN. So 0x7F800001 becomes 0x7FC00001, while 0x7F800000 stays as it is.
  if (!finite(get(image, f::inverse_mass)) && (inverse_mass << 9) != 0 && (inverse_mass & quiet_bit) == 0) {
    set(image, f::inverse_mass, from_bits(inverse_mass | quiet_bit));
  }
  // Hubs and axes return to the current pose, but the contact normals stay those found from the
  // predicted one.
  QUOR_TRY(frames(image));
  // The old distance has to be saved before the new one overwrites it; both are needed for the
  // ground speed below.
  for (std::size_t i = 0; i < 4; ++i) {
    set(image, si::suspension(i, sf::previous_ground), get(image, si::suspension(i, sf::current_ground)));
    set(image, si::suspension(i, sf::current_ground), contacts[i].distance);
    set(image, si::suspension(i, sf::current_bump), contacts[i].bump);
  }

  const dynamics::MassView body{body_basis(image), get(image, f::mass), get(image, f::raw_inertia[0]),
                                get(image, f::raw_inertia[1]), get(image, f::raw_inertia[2])};
  std::array<wheel_coupling::Wheel, 4> couple{};
  for (std::size_t i = 0; i < 4; ++i) {
    couple[i] = {get(image, si::suspension(i, sf::hub)), get(image, si::suspension(i, sf::world_axis)),
                 get(image, si::suspension(i, sf::contact_normal))};
  }
  // The velocity fields now hold the start velocities, so the hub speeds stored from this result
  // replace the earlier ones that included outside motion.
  QUOR_TRY(const wheel_coupling::Coupling coupling, wheel_coupling::prepare(body, motion(image), couple));
  for (std::size_t i = 0; i < 4; ++i) {
    for (std::size_t j = 0; j < 4; ++j) set(image, si::suspension(i, sf::coupling_row[j]), coupling.spring[i][j]);
    const auto& c = coupling.contact[i];
    set(image, f::contact_coupling[i], Vec4{c[0], c[1], c[2], c[3]});
    set(image, si::suspension(i, sf::hub_speed), coupling.hub_speeds[i]);
  }

  for (std::size_t i = 0; i < 4; ++i) {
    const float was = get(image, si::suspension(i, sf::previous_ground));
    const float is = get(image, si::suspension(i, sf::current_ground));
    // Adding delta times hub speed takes the body's own movement out of the change in distance.
    // From 0.30 to 0.28 in 0.01 with a hub speed of 1 gives (-0.02 + 0.01) / 0.01 = -1. With a
    // mark on either side there is no real difference to take, so the speed is zero.
    const float approach = was == no_ground || is == no_ground
                               ? 0.0f
                               : (is - was + delta * get(image, si::suspension(i, sf::hub_speed))) / delta;
    set(image, si::suspension(i, sf::ground_speed), approach);
  }

  slots = filled;
  return {};
}

}  // namespace quor_world::suspension_prepare
