/*
 * Advances a car's engine speed, wheel spins and body velocities over one time step by solving
 * linear rows for tyre forces and brake torques. run sets limits and wheel states, then repeats
 * pass until no time is left. Each pass builds a new system, solves it, limits the worst wheel and
 * solves again, then moves the car on, at most to the next wheel stop. Variable indices, row ids
 * and wheel states pass between the steps through the scratch block, so the order of calls
 * matters. apply works on a copy, apply_in_place on the frame itself.
 */
#include "quor_world/vehicle/force/vehicle_force.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "quor_base/result.hpp"
#include "quor_world/step/dynamics.hpp"
#include "quor_world/vehicle/image/image_fields.hpp"
#include "quor_world/vehicle/image/stage_checks.hpp"

namespace quor_world::vehicle_force {

namespace {

namespace si = standard_image;
namespace f = standard_image::field;
namespace wf = standard_image::wheel_field;
namespace sc = standard_image::scratch;
using force_equations::System;
using force_equations::Term;

using namespace sc::brake;
using namespace sc::tyre;
// A spin speed beyond which a braked wheel counts as turning.
constexpr float turning_spin = 0.00001f;
// Intervals shorter than this move nothing before the next pass.
constexpr float shortest_interval = 0.00001f;
// A backstop: each limiting takes a wheel out of held or gripping and nothing puts it back within
// the pass, so four brakes and four tyres give at most eight limitings and nine solves.
constexpr int solves_per_pass = 64;
// Also a backstop: each event stops at least one wheel for the rest of the frame, so four events
// and a last pass over the remaining time make five.
constexpr int passes_per_frame = 64;

constexpr std::string_view bad_frame = "invalid selected vehicle force frame";
constexpr std::string_view bad_inputs = "nonfinite or invalid physical force inputs";

// Coupling 2 gives the engine a row of its own. validate admits only 1 and 2, so false means that
// it turns with the driven wheels.
bool disconnected(si::ConstView image) { return get(image, f::engine_coupling) == 2; }

float wheel_value(si::ConstView image, std::size_t w, si::WheelField<float> field) {
  return get(image, si::wheel(w, field));
}

// A variable index the frame stored in its scratch block.
Result<std::uint32_t> stored(const System& system, si::ConstScratchView step, si::ScratchField<std::uint32_t> at) {
  // The scratch block holds plain words, so an index is checked against the system's present
  // variables before use.
  const std::uint32_t index = get(step, at);
  if (index >= system.variable_count()) return fail("invalid vehicle force variable");
  return index;
}

Result<float> value(const System& system, si::ConstScratchView step, si::ScratchField<std::uint32_t> at) {
  QUOR_TRY(const std::uint32_t index, stored(system, step, at));
  return system.variable(index).value;
}

// Runs before anything is changed, so a refused frame keeps its values.
Result<void> validate(const Frame& frame, float delta) {
  const si::ConstView image = frame.image();
  const si::ConstScratchView step = frame.step();
  const std::uint32_t coupling = get(image, f::engine_coupling);
  // The gear must be known to be at most 15 before ratio_cell is called below, which asserts it.
  // The wheel count must be 4 because the loops over the wheels have that length fixed.
  if (!vehicle_checks::valid_delta(delta) || get(image, f::foreign_branch) != 0 || (coupling != 1 && coupling != 2) ||
      get(image, f::wheel_count) != 4 || get(image, f::gear_index) > 15 ||
      !vehicle_checks::valid_driven_wheels(frame.driven_wheels)) {
    return fail(bad_frame);
  }
  // An unset factor is allowed: bound_lateral then leaves the wheel's bound unscaled.
  for (const auto& factor : frame.wheel_grip_factors) {
    if (factor && !finite(*factor)) return fail(bad_frame);
  }

  bool ok = si::all_finite(image, f::clutch, f::front_load_share, f::front_lateral_curve, f::rear_lateral_curve,
                           f::lateral_load_sensitivity, f::mass, f::inverse_mass, f::inertia, f::velocity,
                           f::angular_velocity, f::lateral_axis, f::up_axis, f::forward_axis, f::position, f::speed,
                           f::engine_inertia, f::engine_speed_limit, f::reference_speed, f::engine_speed,
                           ratio_cell(get(image, f::gear_index)));
  // Stops at the first bad wheel. The radius must be positive because bound_lateral divides by the
  // wheel's surface speed.
  for (std::size_t w = 0; w < 4 && ok; ++w) {
    ok = si::all_finite(image, si::wheel(w, wf::rest_position), si::wheel(w, wf::final_grip),
                        si::wheel(w, wf::limited_lateral), si::wheel(w, wf::limited_longitudinal),
                        si::wheel(w, wf::radius), si::wheel(w, wf::spin_inertia), si::wheel(w, wf::spin_speed),
                        si::wheel(w, wf::load)) &&
         wheel_value(image, w, wf::radius) > 0.0f && wheel_value(image, w, wf::spin_inertia) > 0.0f;
  }
  // These are the scratch floats the frame takes as given. The engine values are absent because
  // run writes them first, and the kept forces because they are written before add_slip_rows reads
  // them.
  ok = ok && si::all_finite(step, sc::brake_limit, sc::drive_torque, sc::grip_limit, sc::slide_factor, sc::drive_split,
                            sc::traction_bound, sc::contact_velocity, sc::longitudinal_axis, sc::lateral_axis,
                            sc::application_point, sc::torque_constant);
  if (!ok) return fail(bad_inputs);

  if (disconnected(image)) {
    const float ratio = effective_ratio(image);
    // add_drive divides by this inertia, so its inverse must be finite too, which refuses 0. An
    // engine inertia of 0.2 at a ratio of 0.1 gives 0.2 / 0.01 = 20.
    const float inertia = get(image, f::engine_inertia) / (ratio * ratio);
    if (inertia < 0.0f || !finite(inertia) || !finite(1.0f / inertia))
      return fail("invalid disconnected engine inertia");
  }
  return {};
}

// The tyre impulse of one interval at the wheel's application point, into the body's velocities.
Result<void> push(si::View image, Vec4 impulse, Vec4 point) {
  const dynamics::MassView body{
      Pose{{get(image, f::lateral_axis), get(image, f::up_axis), get(image, f::forward_axis), get(image, f::position)}},
      get(image, f::mass), get(image, f::inertia[0]), get(image, f::inertia[1]), get(image, f::inertia[2])};
  // The velocities are read from the image for each call, so the pushes of the four wheels add up.
  // The last argument is the arm from the body's position, not the point itself.
  QUOR_TRY(const dynamics::Velocities v,
           dynamics::apply_impulse(body, get(image, f::velocity), get(image, f::angular_velocity), impulse,
                                   point - get(image, f::position)));
  set(image, f::velocity, v.linear);
  set(image, f::angular_velocity, v.angular);
  return {};
}

// The lateral force of a gripping wheel spinning faster than 2 is bounded by what its lateral
// slip can carry, blended in over the spin speeds 2 to 12.
Result<void> bound_lateral(Frame& frame, System& system, std::size_t w) {
  const si::ConstView image = frame.image();
  const si::ConstScratchView step = frame.step();
  const float spin = wheel_value(image, w, wf::spin_speed);
  // Above zero here, since worst_wheel calls this only for spins above 2 and validate requires a
  // positive radius.
  const float s = spin * wheel_value(image, w, wf::radius);
  const float mass = get(image, f::mass);
  const float lateral_velocity = dot(get(step, sc::lateral_axis[w]), get(step, sc::contact_velocity[w]));
  const float q = std::fabs(lateral_velocity / s);
  // q * s is the size of the lateral velocity, so 1000 kg at 2 m/s sideways gives 0.7 * 1000 * 2 =
  // 1400. This bound stands as it is when the wheel has no positive final grip.
  float bound = 0.7f * mass * q * s;
  if (frame.wheel_grip_factors[w]) bound = bound * *frame.wheel_grip_factors[w];

  const float stiffness = wheel_value(image, w, wf::final_grip);
  if (s != 0.0f && stiffness > 0.0f) {
    // The slip at which the unscaled bound reaches the final grip: with a grip of 4200, 1000 kg
    // and a surface speed of 30 it is 4200 / 21000 = 0.2.
    const float z = stiffness / (0.7f * mass * s);
    const bool front = get(image, si::wheel(w, wf::rest_position)).z > 0.0f;
    const float share = front ? get(image, f::front_load_share) : 1.0f - get(image, f::front_load_share);
    // The factor is 1 when the wheel carries mass * share * 4.905. With a sensitivity of 0.5, a
    // load 1.2 times as large gives 1 + 0.5 * 0.2 = 1.1.
    const float load_factor = 1.0f + get(image, f::lateral_load_sensitivity) *
                                         (wheel_value(image, w, wf::load) / (mass * share * 4.905f) - 1.0f);
    const auto curve = front ? f::front_lateral_curve : f::rear_lateral_curve;
    const float blend = get(image, curve[0]);
    const float level = get(image, curve[1]);
    const float lower = get(image, curve[2]);
    const float upper = get(image, curve[3]);
    // Blend 0 takes the slip z that follows from the grip, blend 1 the curve's level scaled by the
    // load. With blend 0.25, z 0.2, level 0.12 and load factor 1, c is 0.15 + 0.03 = 0.18.
    float c = (1.0f - blend) * z + blend * level * load_factor;
    // A bound of 0 is no bound.
    if (lower != 0.0f && c < lower) c = lower;
    // Applied last, so the upper bound wins if the two cross.
    if (upper != 0.0f && c > upper) c = upper;
    frame.lateral_slip[w] = lateral_velocity < 0.0f ? -q : q;
    frame.lateral_limit[w] = c;
    // Moves the slip of full grip from z to c. Without a wheel grip factor the bound is now q *
    // stiffness / c, so a grip of 4200 with c 0.18 and q 0.09 allows 2100.
    bound = bound / (c / z);
  }

  const float limit = bound * get(step, sc::slide_factor[w]);
  QUOR_TRY(const std::uint32_t fy_index, stored(system, step, sc::lateral_force_variable[w]));
  const float fy = system.variable(fy_index).value;
  const float clamped = std::fabs(fy) <= limit ? fy : (fy > 0.0f ? limit : -limit);
  // At spin 7 the blend is 0.5, so a force of 5000 with a limit of 3000 becomes 4000; from spin 12
  // on the limit holds in full. Without the blend the force would jump as the wheel passes spin 2.
  const float blend = std::min((spin - 2.0f) * 0.1f, 1.0f);
  const float bounded = (1.0f - blend) * fy + blend * clamped;
  if (!finite(bounded)) return fail("nonfinite force value");
  return system.assign(fy_index, bounded);
}

// The solved forces answer "stop" when the wheel unknowns could not be solved: they are all 0.
Result<void> zero_unknowns(const Frame& frame, System& system) {
  const si::ConstScratchView step = frame.step();
  // add_unknowns creates the engine variable only for a free engine; otherwise the stored index
  // does not belong to this system.
  if (disconnected(frame.image())) {
    QUOR_TRY(const std::uint32_t engine, stored(system, step, sc::engine_variable));
    QUOR_TRY(system.fix(engine, 0.0f));
  }
  // With the spin rates at 0, rest_interval finds no event, and advance keeps the spins and pushes
  // with zero impulses over the whole time left.
  for (std::size_t w = 0; w < 4; ++w) {
    for (const auto at : {sc::longitudinal_force_variable[w], sc::spin_variable[w],
                          sc::longitudinal_acceleration_variable[w], sc::lateral_force_variable[w]}) {
      const std::uint32_t index = get(step, at);
      if (index >= system.variable_count()) return fail("invalid force variable");
      QUOR_TRY(system.fix(index, 0.0f));
    }
  }
  return {};
}

// A new unknown of the system, its index kept in the scratch block at `at`.
Result<void> keep(System& system, si::ScratchView step, si::ScratchField<std::uint32_t> at) {
  QUOR_TRY(const std::uint32_t index, system.add_variable());
  set(step, at, index);
  return {};
}

// The pass's unknowns: the engine's speed when it turns free, each wheel's spin and
// accelerations, then each wheel's forces.
Result<void> add_unknowns(System& system, si::ScratchView step, bool free_engine) {
  // The later steps find their unknowns by the indices stored here. They hold for one pass only,
  // as each pass starts a new system.
  if (free_engine) QUOR_TRY(keep(system, step, sc::engine_variable));
  for (std::size_t w = 0; w < 4; ++w) {
    QUOR_TRY(keep(system, step, sc::spin_variable[w]));
    QUOR_TRY(keep(system, step, sc::longitudinal_acceleration_variable[w]));
    QUOR_TRY(keep(system, step, sc::lateral_acceleration_variable[w]));
  }
  for (std::size_t w = 0; w < 4; ++w) {
    QUOR_TRY(keep(system, step, sc::longitudinal_force_variable[w]));
    QUOR_TRY(keep(system, step, sc::lateral_force_variable[w]));
  }
  return {};
}

// Each wheel's slip rows over the time left `t`, or its forces fixed at those kept where its tyre
// is at its limit.
Result<void> add_slip_rows(System& system, si::ConstView image, si::ScratchView step, float t) {
  for (std::size_t w = 0; w < 4; ++w) {
    const std::uint32_t fx = get(step, sc::longitudinal_force_variable[w]);
    const std::uint32_t fy = get(step, sc::lateral_force_variable[w]);
    // A limited tyre gets no slip rows, so the row ids in its scratch fields are not of this pass.
    // solve reads the same tyre_state and does not select them.
    if (get(step, sc::tyre_state[w]) == limited) {
      QUOR_TRY(system.fix(fx, get(step, sc::kept_longitudinal[w])));
      QUOR_TRY(system.fix(fy, get(step, sc::kept_lateral[w])));
      continue;
    }
    const float r = wheel_value(image, w, wf::radius);
    const Vec4 contact = get(step, sc::contact_velocity[w]);
    // Asks for no longitudinal slip at the end of t: (spin + t * spin rate) * r equals the contact
    // velocity along the wheel plus t times its acceleration.
    const Term longitudinal[] = {{get(step, sc::spin_variable[w]), t * r},
                                 {get(step, sc::longitudinal_acceleration_variable[w]), -t}};
    QUOR_TRY(const std::uint32_t slip, system.add(longitudinal, dot(get(step, sc::longitudinal_axis[w]), contact) -
                                                                    wheel_value(image, w, wf::spin_speed) * r));
    set(step, sc::longitudinal_slip_row[w], slip);
    // The sideways contact velocity must likewise be gone after t: 0.5 m/s with 0.01 s left asks
    // for an acceleration of -50.
    const Term lateral[] = {{get(step, sc::lateral_acceleration_variable[w]), -t}};
    QUOR_TRY(const std::uint32_t side, system.add(lateral, dot(get(step, sc::lateral_axis[w]), contact)));
    set(step, sc::lateral_slip_row[w], side);
  }
  return {};
}

// Each wheel's brake torque: at its limit either way while the wheel turns, else unknown with the
// wheel held to a stop within `t`.
Result<void> add_brakes(System& system, si::ConstView image, si::ScratchView step, float t) {
  for (std::size_t w = 0; w < 4; ++w) {
    // Added in each case, because torque_row needs the index even where the torque is fixed.
    QUOR_TRY(keep(system, step, sc::brake_torque_variable[w]));
    const float limit = get(step, sc::brake_limit[w]);
    switch (get(step, sc::brake_state[w])) {
      case turning_forward:
        QUOR_TRY(system.fix(get(step, sc::brake_torque_variable[w]), limit));
        break;
      case turning_backward:
        // The brake stands on the same side of the torque row as the spin term, so a positive
        // torque opposes forward spin and a negative one backward spin.
        QUOR_TRY(system.fix(get(step, sc::brake_torque_variable[w]), -limit));
        break;
      default:
        // The spin is fixed instead of the torque, so solve takes the torque as the unknown. t is
        // above 0, as run calls pass only while time is left.
        QUOR_TRY(system.fix(get(step, sc::spin_variable[w]), -wheel_value(image, w, wf::spin_speed) / t));
        break;
    }
  }
  return {};
}

// The drive torque, none while the engine turns free, and the free engine's row.
Result<void> add_drive(System& system, si::ScratchView step, bool free_engine) {
  QUOR_TRY(keep(system, step, sc::drive_variable));
  // Even at 0 the drive stays a variable, because each wheel's torque row names it.
  QUOR_TRY(system.fix(get(step, sc::drive_variable), free_engine ? 0.0f : get(step, sc::drive_torque)));
  const float wheel_inertia = get(step, sc::wheel_engine_inertia);
  if (free_engine) {
    // With the drive fixed at 0 this row gives the engine variable bounded_drive / wheel_inertia:
    // 100 over an inertia of 20 is 5 per second.
    const Term engine[] = {{get(step, sc::engine_variable), 1.0f}, {get(step, sc::drive_variable), 1.0f / wheel_inertia}};
    QUOR_TRY(const std::uint32_t id, system.add(engine, get(step, sc::bounded_drive) / wheel_inertia));
    set(step, sc::engine_row_id, id);
  }
  return {};
}

// Each wheel's torque row and the rows that couple its forces to its accelerations.
Result<void> add_couplings(Frame& frame, System& system) {
  si::ScratchView step = frame.step();
  const float inverse_mass = get(frame.image(), f::inverse_mass);
  for (std::size_t w = 0; w < 4; ++w) {
    QUOR_TRY(frame.torque_row(system, w));
    // Sets the acceleration to force * inverse_mass / 0.2, five times what the force gives the
    // whole mass: 2000 on a 1000 kg car makes 10 rather than 2.
    const Term longitudinal[] = {{get(step, sc::longitudinal_acceleration_variable[w]), -0.2f},
                                 {get(step, sc::longitudinal_force_variable[w]), inverse_mass}};
    QUOR_TRY(const std::uint32_t along, system.add(longitudinal, 0.0f));
    set(step, sc::longitudinal_coupling_row[w], along);
    const Term lateral[] = {{get(step, sc::lateral_acceleration_variable[w]), -0.2f},
                            {get(step, sc::lateral_force_variable[w]), inverse_mass}};
    QUOR_TRY(const std::uint32_t side, system.add(lateral, 0.0f));
    set(step, sc::lateral_coupling_row[w], side);
  }
  return {};
}

// The wheel furthest past a limit in a solution: a held wheel whose brake cannot hold it, or a
// gripping tyre past its grip (whose lateral force a fast wheel first bounds); none when every
// wheel is within its limits.
struct Worst {
  enum class Kind { none, brake, grip };
  Kind kind = Kind::none;
  std::size_t wheel = 0;
  // Starting at 1 lets only a wheel strictly past its limit count.
  float ratio = 1.0f;
  std::array<float, 4> grip_ratio{};  // each gripping tyre's force over its grip
};

Result<Worst> worst_wheel(Frame& frame, System& system) {
  const si::ConstView image = frame.image();
  const si::ConstScratchView step = frame.step();
  Worst worst;
  for (std::size_t w = 0; w < 4; ++w) {
    // A wheel that came to rest earlier in this frame is skipped, so its brake holds with whatever
    // torque that takes. For the others the limit divided by below is not 0, since run counts a
    // wheel with limit 0 as turning.
    if (get(step, sc::brake_state[w]) != held || get(step, sc::stopped[w]) != 0) continue;
    QUOR_TRY(const float torque, value(system, step, sc::brake_torque_variable[w]));
    const float ratio = std::fabs(torque / get(step, sc::brake_limit[w]));
    if (ratio > worst.ratio) {
      worst.ratio = ratio;
      worst.kind = Worst::Kind::brake;
      worst.wheel = w;
    }
  }
  for (std::size_t w = 0; w < 4; ++w) {
    if (get(step, sc::tyre_state[w]) != gripping) continue;
    // Must come before the forces are read, because it changes the lateral force in the system.
    if (wheel_value(image, w, wf::spin_speed) > 2.0f) QUOR_TRY(bound_lateral(frame, system, w));
    QUOR_TRY(const float fx, value(system, step, sc::longitudinal_force_variable[w]));
    QUOR_TRY(const float fy, value(system, step, sc::lateral_force_variable[w]));
    const float grip = get(step, sc::grip_limit[w]);
    // The grip is not 0 here: run marks a tyre without grip as limited.
    const float g = (fx * fx + fy * fy) / (grip * grip);
    // Recorded within the grip too, since limit_grip needs it for the other driven wheels.
    worst.grip_ratio[w] = std::sqrt(g);
    // Tyres compete with the worst brake found above: a brake at 1.5 stays the worst beside a tyre
    // at 1.4, as 1.96 is below 2.25.
    if (g > worst.ratio * worst.ratio) {
      worst.ratio = std::sqrt(g);
      worst.kind = Worst::Kind::grip;
      worst.wheel = w;
    }
  }
  return worst;
}

// A solution within every limit: each wheel's forces published, or the forces its tyre keeps.
Result<void> publish_forces(si::View image, const System& system, si::ConstScratchView step) {
  for (std::size_t w = 0; w < 4; ++w) {
    QUOR_TRY(const float fx, value(system, step, sc::longitudinal_force_variable[w]));
    QUOR_TRY(const float fy, value(system, step, sc::lateral_force_variable[w]));
    // grip_limit leaves the forces from before the scaling in the image, so a published force can
    // exceed the grip. A 0 here means that the solved force is published.
    const float kept_lateral = wheel_value(image, w, wf::limited_lateral);
    const float kept_longitudinal = wheel_value(image, w, wf::limited_longitudinal);
    set(image, si::wheel(w, wf::published_lateral), kept_lateral != 0.0f ? kept_lateral : fy);
    set(image, si::wheel(w, wf::published_longitudinal), kept_longitudinal != 0.0f ? kept_longitudinal : fx);
  }
  return {};
}

// The held wheel cannot stay at rest: its brake slips at the limit and the wheel turns.
Result<void> slip_brake(Frame& frame, System& system, std::size_t w) {
  si::ScratchView step = frame.step();
  QUOR_TRY(const std::uint32_t brake, stored(system, step, sc::brake_torque_variable[w]));
  // Read before the fix below replaces it. Its sign tells which way the wheel is being forced: a
  // positive brake torque was holding it against turning forward.
  const float torque = system.variable(brake).value;
  const float limit = get(step, sc::brake_limit[w]);
  QUOR_TRY(system.fix(brake, torque > 0.0f ? limit : -limit));
  set(step, sc::brake_state[w], torque > 0.0f ? turning_forward : turning_backward);
  QUOR_TRY(const std::uint32_t spin, stored(system, step, sc::spin_variable[w]));
  // add_brakes fixed the spin to hold the wheel; now it is an unknown again and the brake torque
  // is known.
  QUOR_TRY(system.release(spin));
  set(step, sc::released[w], std::uint8_t{1});
  // The old row has to go first, because torque_row overwrites its stored id.
  QUOR_TRY(system.remove(get(step, sc::torque_row[w])));
  QUOR_TRY(frame.torque_row(system, w));
  return {};
}

// The tyre past its grip takes its grip limit; the drive torque is shared, so a driven wheel at
// its grip limits every driven wheel.
Result<void> limit_grip(Frame& frame, System& system, const Worst& worst) {
  const si::ConstScratchView step = frame.step();
  QUOR_TRY(frame.grip_limit(system, worst.wheel, worst.ratio));
  if (vehicle_checks::driven(frame.driven_wheels, worst.wheel)) {
    for (const std::uint64_t other : frame.driven_wheels) {
      // Each other gripping driven wheel is treated by its own ratio from the same solution: at
      // 0.8 its forces are fixed as they are, at 1.1 they are scaled down to its grip.
      if (other == worst.wheel || get(step, sc::tyre_state[other]) != gripping) continue;
      QUOR_TRY(frame.grip_limit(system, other, worst.grip_ratio[other]));
    }
  }
  return {};
}

// The system solved and limited again until every wheel is within its limits, whose forces are
// then published; an unsolvable system leaves every wheel unknown at 0.
Result<void> solve_limited(Frame& frame, System& system) {
  QUOR_TRY(bool solved, frame.solve(system));
  if (!solved) return zero_unknowns(frame, system);
  int solves = 1;
  while (solved) {
    // One limit is dealt with per solve, because a wheel's brake and tyre share its torque row: a
    // brake that slips changes the force its tyre has to carry.
    QUOR_TRY(const Worst worst, worst_wheel(frame, system));
    if (worst.kind == Worst::Kind::none) return publish_forces(frame.image(), system, frame.step());
    if (worst.kind == Worst::Kind::brake) {
      QUOR_TRY(slip_brake(frame, system, worst.wheel));
    } else {
      QUOR_TRY(limit_grip(frame, system, worst));
    }
    if (++solves > solves_per_pass) return fail("vehicle force limit bound exceeded");
    QUOR_TRY(solved, frame.solve(system));
  }
  return {};
}

// How long the pass's solution holds: the time left, or less where a braked wheel comes to rest
// first (an event), with each such wheel's time to rest.
struct Interval {
  float length = 0.0f;
  bool event = false;
  std::array<float, 4> rest{};
};

Result<Interval> rest_interval(const Frame& frame, const System& system, float t) {
  const si::ConstView image = frame.image();
  const si::ConstScratchView step = frame.step();
  Interval interval;
  interval.length = t;
  for (std::size_t w = 0; w < 4; ++w) {
    const std::uint32_t state = get(step, sc::brake_state[w]);
    // A held wheel is already at rest, and one whose brake has slipped in this frame is not
    // stopped again before the next.
    if ((state != turning_forward && state != turning_backward) || get(step, sc::released[w]) != 0) continue;
    QUOR_TRY(const float torque, value(system, step, sc::brake_torque_variable[w]));
    QUOR_TRY(const float spin_rate, value(system, step, sc::spin_variable[w]));
    if (torque == 0.0f || spin_rate == 0.0f) continue;
    // A spin of 10 falling by 1000 per second rests after 0.01 s; with t at 0.016 that ends the
    // pass and leaves 0.006 for the next. A spin moving away from 0 gives a negative time, which
    // makes no event.
    interval.rest[w] = -wheel_value(image, w, wf::spin_speed) / spin_rate;
    if (interval.rest[w] > 0.0f && interval.rest[w] < interval.length) {
      interval.length = interval.rest[w];
      interval.event = true;
    }
  }
  return interval;
}

// The engine, the wheels and the body moved on by the interval, with the forces that move them.
Result<void> advance(Frame& frame, const System& system, float interval, bool free_engine) {
  si::View image = frame.image();
  const si::ConstScratchView step = frame.step();
  if (free_engine) {
    // The row is written with the inertia as seen from the wheels, so the rate is divided by the
    // ratio to become engine speed.
    QUOR_TRY(const float engine, value(system, step, sc::engine_variable));
    set(image, f::engine_speed, get(image, f::engine_speed) + interval * engine / effective_ratio(image));
  }
  for (std::size_t w = 0; w < 4; ++w) {
    QUOR_TRY(const float torque, value(system, step, sc::brake_torque_variable[w]));
    QUOR_TRY(const float spin_rate, value(system, step, sc::spin_variable[w]));
    QUOR_TRY(const float fx, value(system, step, sc::longitudinal_force_variable[w]));
    QUOR_TRY(const float fy, value(system, step, sc::lateral_force_variable[w]));
    set(image, si::wheel(w, wf::brake_torque), torque);
    set(image, si::wheel(w, wf::spin_speed), wheel_value(image, w, wf::spin_speed) + interval * spin_rate);
    set(image, si::wheel(w, wf::interval_lateral), fy);
    set(image, si::wheel(w, wf::interval_longitudinal), fx);
    // Force times interval, so the impulses of a frame cut into several passes add up to the whole
    // step.
    const Vec4 impulse = (get(step, sc::lateral_axis[w]) * fy + get(step, sc::longitudinal_axis[w]) * fx) * interval;
    QUOR_TRY(push(image, impulse, get(step, sc::application_point[w])));
  }
  return {};
}

// The wheels that came to rest in the interval are held there.
void hold_rested(Frame& frame, const Interval& interval) {
  si::View image = frame.image();
  si::ScratchView step = frame.step();
  for (std::size_t w = 0; w < 4; ++w) {
    // Wheels that rest at the same moment are held together; one with a longer rest time waits for
    // a later pass. The spin is set to exactly 0 to drop what rounding left, and the stopped mark
    // keeps worst_wheel from releasing the brake.
    if (!(interval.rest[w] > 0.0f && interval.rest[w] <= interval.length)) continue;
    set(step, sc::brake_state[w], held);
    set(image, si::wheel(w, wf::spin_speed), 0.0f);
    set(step, sc::stopped[w], std::uint8_t{1});
  }
}

// A tyre at its limit keeps the forces of this pass for the next.
Result<void> keep_limited(Frame& frame, const System& system) {
  si::ScratchView step = frame.step();
  for (std::size_t w = 0; w < 4; ++w) {
    // The values are the fixed forces, already scaled to the grip. They must be kept because the
    // next pass starts with an empty system, while the tyre stays limited until the next frame.
    if (get(step, sc::tyre_state[w]) != limited) continue;
    QUOR_TRY(const float fx, value(system, step, sc::longitudinal_force_variable[w]));
    QUOR_TRY(const float fy, value(system, step, sc::lateral_force_variable[w]));
    set(step, sc::kept_lateral[w], fy);
    set(step, sc::kept_longitudinal[w], fx);
  }
  return {};
}

// One pass over the time left `t`: builds and solves the system, limits it, and advances the
// wheels and the body by the pass's interval, which it returns.
Result<float> pass(Frame& frame, float t) {
  const bool free_engine = disconnected(frame.image());

  // With the three counts at 0 the system starts empty, while the other words of the last equation
  // image carry over.
  force_equations::EquationImage start = frame.equations;
  start[force_equations::image::logical_count] = 0;
  start[force_equations::image::variable_count] = 0;
  start[force_equations::image::row_count] = 0;
  // Only the low byte becomes 1 and the bits above it stay: 0x1202 turns into 0x1201.
  start[force_equations::image::built] = (start[force_equations::image::built] & ~0xFFu) | 1u;
  System system(start);

  // The order follows the stored indices: slip rows and brakes need the unknowns, and the torque
  // rows in add_couplings also need the brake and drive variables.
  QUOR_TRY(add_unknowns(system, frame.step(), free_engine));
  QUOR_TRY(add_slip_rows(system, frame.image(), frame.step(), t));
  QUOR_TRY(add_brakes(system, frame.image(), frame.step(), t));
  QUOR_TRY(add_drive(system, frame.step(), free_engine));
  QUOR_TRY(add_couplings(frame, system));
  QUOR_TRY(solve_limited(frame, system));

  QUOR_TRY(const Interval interval, rest_interval(frame, system, t));
  // A shorter interval moves nothing, yet it is still taken off the time left, and a wheel that
  // rests within it is still held.
  if (interval.length >= shortest_interval) QUOR_TRY(advance(frame, system, interval.length, free_engine));
  if (interval.event) hold_rested(frame, interval);
  QUOR_TRY(keep_limited(frame, system));
  frame.equations = system.snapshot();
  // Only the first pass may leave the engine row to the final solve.
  set(frame.step(), sc::engine_row, 1.0f);
  return interval.length;
}

}  // namespace

// The ratios lie 4 apart, so gear 3 is at the table's offset plus 12.
si::Field<float> ratio_cell(std::uint32_t gear) {
  QUOR_ASSERT(gear < 16);
  return {f::gear_ratios.offset + 4 * gear};
}

// A stored ratio of 0 counts as 1, because callers divide by the result.
float effective_ratio(si::ConstView image) {
  const float ratio = get(image, ratio_cell(get(image, f::gear_index)));
  return ratio == 0.0f ? 1.0f : ratio;
}

// The selection must name at least one wheel, as the sum is divided by its size.
float mean_driven_spin(si::ConstView image, const std::vector<std::uint64_t>& driven) {
  float sum = 0.0f;
  for (const std::uint64_t w : driven) sum += get(image, si::wheel(w, wf::spin_speed));
  return sum / static_cast<float>(driven.size());
}

// Adds a wheel's torque balance: inertia * spin rate + radius * fx + brake - split * drive =
// constant. An undriven wheel keeps the drive term with coefficient 0 and has the constant 0. The
// brake and drive variables must exist already, and the id is stored for solve and slip_brake.
Result<std::uint32_t> Frame::torque_row(System& system, std::size_t w) {
  si::ScratchView s = step();
  const si::ConstView img = image();
  QUOR_TRY(const std::uint32_t spin, stored(system, s, sc::spin_variable[w]));
  QUOR_TRY(const std::uint32_t fx, stored(system, s, sc::longitudinal_force_variable[w]));
  QUOR_TRY(const std::uint32_t brake, stored(system, s, sc::brake_torque_variable[w]));
  QUOR_TRY(const std::uint32_t drive, stored(system, s, sc::drive_variable));
  const bool is_driven = vehicle_checks::driven(driven_wheels, w);
  const Term terms[] = {{spin, wheel_value(img, w, wf::spin_inertia)},
                        {fx, wheel_value(img, w, wf::radius)},
                        {brake, 1.0f},
                        {drive, is_driven ? -get(s, sc::drive_split[w]) : 0.0f}};
  QUOR_TRY(const std::uint32_t id, system.add(terms, is_driven ? get(s, sc::torque_constant) : 0.0f));
  set(s, sc::torque_row[w], id);
  return id;
}

// Turns a gripping tyre into a limited one. With fx 3000, fy 4000 and a grip of 4000 the ratio is
// 1.25: 2400 and 3200 are fixed, the image keeps 3000 and 4000, and the excess is 0.25 * 4000 =
// 1000. At a ratio of 1 or less the forces are fixed unchanged and those image fields become 0.
Result<void> Frame::grip_limit(System& system, std::size_t w, float ratio) {
  si::ScratchView s = step();
  si::View img = image();
  QUOR_TRY(const std::uint32_t fx_index, stored(system, s, sc::longitudinal_force_variable[w]));
  QUOR_TRY(const std::uint32_t fy_index, stored(system, s, sc::lateral_force_variable[w]));
  // Both values are copied before the fixes below change them.
  const float fx = system.variable(fx_index).value;
  const float fy = system.variable(fy_index).value;
  const bool over = ratio > 1.0f;
  QUOR_TRY(system.fix(fx_index, over ? fx / ratio : fx));
  QUOR_TRY(system.fix(fy_index, over ? fy / ratio : fy));
  set(img, si::wheel(w, wf::limited_lateral), over ? fy : 0.0f);
  set(img, si::wheel(w, wf::limited_longitudinal), over ? fx : 0.0f);
  set(img, si::wheel(w, wf::grip_excess),
          over ? std::min(std::max(ratio - 1.0f, 0.0f), 1.0f) * get(s, sc::grip_limit[w]) : 0.0f);
  set(s, sc::tyre_state[w], limited);
  // Once both forces are known, the slip rows would leave more equations than unknowns.
  QUOR_TRY(system.remove(get(s, sc::longitudinal_slip_row[w])));
  QUOR_TRY(system.remove(get(s, sc::lateral_slip_row[w])));
  return {};
}

// Pairs rows with unknowns in groups of equal size, wheel by wheel, and leaves what is left over
// to remaining. The choice depends on tyre_state and on which variables are fixed, so it is made
// anew for each solve.
Result<bool> Frame::solve(System& system) {
  si::ScratchView s = step();
  // engine_row is 0 only in a first pass with the clutch not at 1 and a gear other than 0; the
  // engine row is then left to remaining.
  if (disconnected(image()) && get(s, sc::engine_row) != 0.0f) {
    QUOR_TRY(const std::uint32_t engine, stored(system, s, sc::engine_variable));
    const std::uint32_t row[] = {get(s, sc::engine_row_id)};
    const std::uint32_t unknown[] = {engine};
    QUOR_TRY(system.select(row, unknown));
  }
  for (std::size_t w = 0; w < 4; ++w) {
    const bool grips = get(s, sc::tyre_state[w]) == gripping;
    QUOR_TRY(const std::uint32_t fy, stored(system, s, sc::lateral_force_variable[w]));
    QUOR_TRY(const std::uint32_t ay, stored(system, s, sc::lateral_acceleration_variable[w]));
    if (grips) {
      const std::uint32_t rows[] = {get(s, sc::lateral_slip_row[w]), get(s, sc::lateral_coupling_row[w])};
      const std::uint32_t unknowns[] = {fy, ay};
      QUOR_TRY(system.select(rows, unknowns));
    } else {
      // The lateral force is known, so the coupling row alone gives the acceleration.
      const std::uint32_t rows[] = {get(s, sc::lateral_coupling_row[w])};
      const std::uint32_t unknowns[] = {ay};
      QUOR_TRY(system.select(rows, unknowns));
    }
    QUOR_TRY(const std::uint32_t spin, stored(system, s, sc::spin_variable[w]));
    QUOR_TRY(const std::uint32_t brake, stored(system, s, sc::brake_torque_variable[w]));
    QUOR_TRY(const std::uint32_t fx, stored(system, s, sc::longitudinal_force_variable[w]));
    QUOR_TRY(const std::uint32_t ax, stored(system, s, sc::longitudinal_acceleration_variable[w]));
    // A held wheel's spin is known, so its brake torque is the unknown of its torque row.
    const std::uint32_t turning = system.variable(spin).fixed ? brake : spin;
    if (grips) {
      // Slip, torque and coupling are solved together, because the longitudinal force appears in
      // both the torque and the coupling row.
      const std::uint32_t rows[] = {get(s, sc::longitudinal_slip_row[w]), get(s, sc::torque_row[w]),
                                    get(s, sc::longitudinal_coupling_row[w])};
      const std::uint32_t unknowns[] = {fx, ax, turning};
      QUOR_TRY(system.select(rows, unknowns));
    } else {
      const std::uint32_t rows[] = {get(s, sc::torque_row[w]), get(s, sc::longitudinal_coupling_row[w])};
      const std::uint32_t unknowns[] = {ax, turning};
      QUOR_TRY(system.select(rows, unknowns));
    }
  }
  QUOR_TRY(const bool solved, system.remaining());
  set(s, sc::solved, static_cast<std::uint8_t>(solved ? 1 : 0));
  return solved;
}

// Expects a frame that validate has accepted. The marks and states set before the loop last for
// the whole frame: a tyre limited or a wheel stopped in one pass stays so in the next.
Result<void> Frame::run(float delta) {
  si::View img = image();
  si::ScratchView s = step();
  const bool free_engine = disconnected(img);
  const float ratio = effective_ratio(img);

  set(s, sc::bounded_drive, std::min(get(s, sc::drive_torque), get(s, sc::traction_bound)));
  const float wheel_inertia = get(img, f::engine_inertia) / (ratio * ratio);
  set(s, sc::wheel_engine_inertia, wheel_inertia);
  set(s, sc::engine_row, get(img, f::clutch) == 1.0f || get(img, f::gear_index) == 0 ? 1.0f : 0.0f);
  set(s, sc::frame_started, std::uint8_t{1});
  // A wheel's grip-limited forces and excess are this frame's: a wheel the tyre limited in an
  // earlier frame but not in this one would otherwise go on publishing those old forces as its own.
  for (std::size_t w = 0; w < 4; ++w) {
    set(s, sc::released[w], std::uint8_t{0});
    set(s, sc::stopped[w], std::uint8_t{0});
    set(img, si::wheel(w, wf::limited_lateral), 0.0f);
    set(img, si::wheel(w, wf::limited_longitudinal), 0.0f);
    set(img, si::wheel(w, wf::grip_excess), 0.0f);
  }

  // At walking pace a barely turning wheel's brake holds no more than the tyre can pass on.
  const float speed = get(img, f::speed);
  for (std::size_t w = 0; w < 4; ++w) {
    const float spin = wheel_value(img, w, wf::spin_speed);
    const float grip = get(s, sc::grip_limit[w]);
    float limit = get(s, sc::brake_limit[w]);
    if (speed < 3.0f && std::fabs(spin) < 0.5f) {
      // With a radius of 0.3 and a grip of 4000 the cap is 0.9 * 0.3 * 4000 = 1080. The floor of
      // 10 leaves 2.7 even without grip, so a positive brake limit does not drop to 0 and the
      // wheel can still be held.
      limit = limit < 0.0f ? 0.0f : std::min(limit, 0.9f * wheel_value(img, w, wf::radius) * std::max(grip, 10.0f));
      set(s, sc::brake_limit[w], limit);
    }
    set(s, sc::brake_state[w], limit == 0.0f || spin > turning_spin ? turning_forward
                              : spin < -turning_spin               ? turning_backward
                                                                   : held);
    set(s, sc::tyre_state[w], grip == 0.0f ? limited : gripping);
    // A tyre without grip starts out limited, and add_slip_rows fixes its forces at the kept
    // values, so those of an earlier frame must be cleared.
    if (grip == 0.0f) {
      set(s, sc::kept_lateral[w], 0.0f);
      set(s, sc::kept_longitudinal[w], 0.0f);
    }
  }

  // A coupled engine turns with the driven wheels, so its inertia is shared among them.
  std::array<float, 4> own_inertia{};
  // Saved because the image's inertias are raised for the passes only; without the way back the
  // engine's share would be added again in each frame.
  for (std::size_t w = 0; w < 4; ++w) own_inertia[w] = wheel_value(img, w, wf::spin_inertia);
  if (!free_engine) {
    // An engine inertia of 20 at the wheels adds 10 to each of two driven wheels.
    const float share = wheel_inertia / static_cast<float>(driven_wheels.size());
    for (const std::uint64_t w : driven_wheels) set(img, si::wheel(w, wf::spin_inertia), own_inertia[w] + share);
  }

  float left = delta;
  // A delta of 0 runs no pass. A pass without an event returns the whole of left, which brings it
  // to exactly 0.
  for (int passes = 1; left > 0.0f; ++passes) {
    if (passes > passes_per_frame) return fail("vehicle force event bound exceeded");
    QUOR_TRY(const float interval, pass(*this, left));
    left -= interval;
  }

  if (!free_engine) {
    for (const std::uint64_t w : driven_wheels) set(img, si::wheel(w, wf::spin_inertia), own_inertia[w]);
    // The engine speed that matches the driven wheels: a mean spin of 40 at a ratio of 0.1 gives
    // 400.
    const float wheels = mean_driven_spin(img, driven_wheels) / ratio;
    const float engine = get(img, f::engine_speed);
    const float limit = get(img, f::engine_speed_limit);
    // The engine may not fall faster than this floor: with delta 0.016 a speed of 500 drops to 484
    // at most. Below 0.98 of the reference speed there is no floor and it follows the wheels down.
    float floor = engine < 0.98f * get(img, f::reference_speed) ? 0.0f : (1.0f - 2.0f * delta) * engine;
    // Above the speed limit the floor is taken from the limit: with a limit of 700 and an engine
    // at 800, 774.4 becomes 677.6.
    if (limit < floor) floor = (1.0f - 2.0f * delta) * limit;
    if (get(img, f::engine_running) == 0) floor = 0.0f;
    set(img, f::engine_speed, floor > wheels ? floor : std::min(wheels, engine + delta * limit * 2000.0f));
    set(img, f::engine_speed_updated, std::uint8_t{1});
  } else {
    set(img, f::engine_speed_updated, static_cast<std::uint8_t>(get(s, sc::engine_row) == 0.0f ? 1 : 0));
  }
  return {};
}

// Leaves out driven_wheels, which the callers copy or move themselves.
void Frame::assign_values(const Frame& other) {
  wheel_grip_factors = other.wheel_grip_factors;
  const auto from = other.words();
  const auto to = words();
  // Two frames may refer to the same words, and then there is nothing to copy.
  if (from.data() != to.data()) std::copy(from.begin(), from.end(), to.begin());
  scratch = other.scratch;
  equations = other.equations;
  lateral_slip = other.lateral_slip;
  lateral_limit = other.lateral_limit;
}

Frame::Frame(const Frame& other) : driven_wheels(other.driven_wheels) { assign_values(other); }

// Only the wheel list is moved; the other values are copied as in the copy constructor.
Frame::Frame(Frame&& other) noexcept : driven_wheels(std::move(other.driven_wheels)) { assign_values(other); }

Frame& Frame::operator=(const Frame& other) {
  if (this == &other) return *this;
  driven_wheels = other.driven_wheels;
  assign_values(other);
  return *this;
}

Frame& Frame::operator=(Frame&& other) noexcept {
  if (this == &other) return *this;
  driven_wheels = std::move(other.driven_wheels);
  assign_values(other);
  return *this;
}

// The copy replaces the frame only on success, so a failure in a late pass leaves the caller's
// frame as it was.
Result<void> apply(Frame& frame, float delta) {
  Frame work = frame;
  QUOR_TRY(apply_in_place(work, delta));
  frame = std::move(work);
  return {};
}

// Saves the copy that apply makes. A refusal by validate changes nothing, but a failure during run
// leaves the frame partly advanced, so a caller who needs the old state then must use apply.
Result<void> apply_in_place(Frame& frame, float delta) {
  QUOR_TRY(validate(frame, delta));
  Frame& work = frame;
  QUOR_TRY(work.run(delta));
  return {};
}

}  // namespace quor_world::vehicle_force
