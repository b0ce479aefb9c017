#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

#include "quor_world/vehicle/standard_image.hpp"

// The one table of the Standard image's offsets: every field the vehicle modules read or write,
// named once, with the modules that use it. Offsets are bytes. The static_asserts at the end prove
// that no two fields overlap and that each sits on its alignment inside its block.
//
// Several stages came to know the same cell under different names. Each such cell is named here
// once, by the stage that writes it, and the others read that name:
//
// - 3612 / 3616 are the effective throttle and brake pedals (the tick writes throttle to 3612 and
//   brake to 3616, the controls read them so); the driver preparation's "standstill hold flag and
//   strength" and the post-force "first and second pedal" are these two pedals.
// - 3644 / 3648 are the raw throttle and raw brake pedals: the tick writes throttle to 3644 and
//   brake to 3648, and the controls' reset writes (0, 1), throttle off and brake on, to both the
//   effective and the raw pair. The automatic gearbox compares them so: read the other way round,
//   a driver holding the brake to reverse would be put back into first at once.
// - 3620, 3624, 3628, 3656: the tick's words 905-907 and the controls' request cells are the same
//   cells. The shift requests are whole words (the tick writes all ones), read as set when not 0
//   and cleared as words; 3628 holds a signed gear request (-1 for reverse).
// - 6508 is the gear index (0 neutral, 1-8 forward, 9 reverse): the controls write it, and the
//   force frame, the propulsion, the gearing and the vehicle manager read it as one. The tick's
//   engine request writes gear values into this word (1 from 0 or 9, 9 on a stop); it is not a
//   separate "engine state word".
// - 6240 is the engine state word of the controls: byte 6240 is the starter, which the controls
//   set from the ignition request and clear on a reset, and which the engine reads as its stall
//   guard; byte 6241 is the launch cut. The two names describe one byte, not two uses.
// - 5696 is the vehicle step's rest-hold flag; the controls, the clutch and the differential read
//   it as "clutch pedal pressed". One byte, written by the vehicle step.
// - 8684 counts the events at 8668 + 4k (at most four, taken by the bridge): the grip stage's
//   landing event and the controls' shift outcomes are appended there while the count is below 4.
//   8852..8879 belong to the steering (shake amount, the two side limits, the four offset angles),
//   not to a shift ring.
// - 6428 + 4k is the up-shift speed and 6468 + 4k the down-shift speed of gear k: the gearing
//   initialisation writes them so and the automatic shift decision reads them so.
// - The controls' validated "cells" 903, 904, 909, 911, 912, 1175, 1176, 1238, 1246, 1513, 1514,
//   1559, 1573, 1629, 1630, 1632, 1981, 2203, 2208, 2220 are word indices: the bytes 3612, 3616,
//   3636, 3644, 3648, 4700, 4704, 4952, 4984, 6052, 6056, 6236, 6292, 6516, 6520, 6528, 7924,
//   8812, 8832, 8880 (`control_cells` below).
// - 2780 is one byte (the car's set-up copies one byte there); the stages that need it to be 0
//   test that byte alone.
// - Each wheel's suspension record is its whole 368-byte share from 992 + 368 i: the suspension
//   stage keeps the hub, the cast mount, the world axis and the contact normal in its first 64
//   bytes, and the set-up's body-space axis sits at +64 (1056 + 368 i), where the set-up has always
//   written it.
// - W+88 and W+92 are the spring model's stop travel and spring rate (the car's construction
//   writes them so and the suspension hands them to the wheel step). The force view's steering
//   pair is the wheel's applied heading, cos and sin at W+40 and W+44, which the steering writes.
// - The force view writes, per wheel, the four vectors its readers take from the scratch block:
//   the contact point's velocity at 400, the longitudinal and lateral ground axes at 464 and 528
//   and the tyre force's application point at 592.
// - 8824..8827 are the wheels' released bytes as the synchronisation copies them from
//   8932..8935; the controls read them as "no anti-lock limit" and the suspension as "detached".
namespace quor_world::standard_image {

template <Scalar T>
using WheelField = Field<T, WheelBlock>;
template <Scalar T>
using SuspensionField = Field<T, SuspensionBlock>;
template <Scalar T>
using ScratchField = Field<T, ScratchBlock>;
template <Scalar T, std::size_t N>
using ScratchRange = Range<T, N, ScratchBlock>;

inline constexpr std::size_t wheel_count_fixed = 4;

// Wheel record of wheel i at 6544 + 336 i (0 and 1 the front axle, 1 and 3 mirrored).
inline constexpr std::uint32_t wheel_base = 6544;
inline constexpr std::uint32_t wheel_stride = 336;
// Suspension record of wheel i: its share of the suspension state, 368 bytes from 992 + 368 i.
inline constexpr std::uint32_t suspension_base = 992;
inline constexpr std::uint32_t suspension_stride = 368;
// Deformation lattice nodes in the image beyond the prefix: node k at 18560 + 80 k, 400 of them.
inline constexpr std::uint32_t lattice_base = 18560;
inline constexpr std::uint32_t lattice_stride = 80;
inline constexpr std::uint32_t lattice_nodes = 400;

template <Scalar T>
constexpr Field<T> wheel(std::size_t i, WheelField<T> field) {
  QUOR_ASSERT(i < wheel_count_fixed);
  return {static_cast<std::uint32_t>(wheel_base + wheel_stride * i + field.offset)};
}
constexpr std::uint32_t wheel_record(std::size_t i) {
  QUOR_ASSERT(i < wheel_count_fixed);
  return static_cast<std::uint32_t>(wheel_base + wheel_stride * i);
}
template <Scalar T>
constexpr Field<T> suspension(std::size_t i, SuspensionField<T> field) {
  QUOR_ASSERT(i < wheel_count_fixed);
  return {static_cast<std::uint32_t>(suspension_base + suspension_stride * i + field.offset)};
}
// Node k of the deformation lattice: its current position and its rest position.
constexpr Field<Vec4> lattice_position(std::size_t k) {
  QUOR_ASSERT(k < lattice_nodes);
  return {static_cast<std::uint32_t>(lattice_base + lattice_stride * k)};
}
constexpr Field<Vec4> lattice_rest(std::size_t k) {
  QUOR_ASSERT(k < lattice_nodes);
  return {static_cast<std::uint32_t>(lattice_base + lattice_stride * k + 16)};
}

// Fields of the image prefix. Users: force = vehicle_force, propulsion = vehicle_propulsion,
// controls = vehicle_controls, context = suspension_context, gearing = vehicle_gearing,
// sync = vehicle_sync, publication = vehicle_publication, contacts = wheel_contacts,
// view = force_view, prepared = vehicle_prepared_frame, suspension = suspension_vehicle and
// suspension_prepare.
namespace field {
inline constexpr Field<std::uint8_t> publication_switch{4};       // publication: must be 0
// Five (angle, radius) samples per wheel, 40 bytes each: the deformed tyre's shape.
inline constexpr Range<float, 40> radius_samples{780};            // suspension
inline constexpr Field<float> suspension_scale{976};              // suspension: positive
inline constexpr Field<std::uint8_t> suspension_ready{2464};      // context clears; suspension sets
inline constexpr Field<std::int32_t> suspension_source{2468};     // context: must be 0
inline constexpr Field<std::int32_t> suspension_wheels{2472};     // context: must be 4
inline constexpr Field<std::uint32_t> suspension_foreign{2516};   // suspension: must be 0
inline constexpr Field<float> suspension_cleared{2528};            // suspension clears it each step
// The velocity change per second that came from outside the suspension since its last step.
inline constexpr Field<Vec4> outside_acceleration{2544};          // suspension
inline constexpr Field<Vec4> outside_angular_acceleration{2560};  // suspension
inline constexpr Range<float, 4> hub_deceleration{2576};          // suspension
inline constexpr Range<Vec4, 4> contact_coupling{2592};           // suspension: C by rows
// The body as the suspension left it.
inline constexpr Range<Vec4, 4> stage_basis{2656};              // suspension
inline constexpr Field<Vec4> stage_velocity{2720};              // suspension
inline constexpr Field<Vec4> stage_angular_velocity{2736};      // suspension
inline constexpr Range<float, 3> raw_inertia{2752};             // suspension
inline constexpr Range<float, 3> adjusted_inertia{2764};        // suspension, prepared
inline constexpr Field<float> suspension_blend{2776};           // suspension
inline constexpr Field<std::uint8_t> foreign_branch{2780};        // force: must be 0
inline constexpr Field<std::uint8_t> collision_damage_enabled{2835};  // sync
inline constexpr Field<std::uint8_t> collision_damage_applies{2836};  // sync
// The body's velocities at the start of the suspension step.
inline constexpr Field<Vec4> start_velocity{2848};          // suspension
inline constexpr Field<Vec4> start_angular_velocity{2864};  // suspension
// The body at the previous suspension step (the published copy of the vehicle manager).
inline constexpr Range<Vec4, 4> previous_basis{2880};          // suspension
inline constexpr Field<Vec4> previous_velocity{2944};          // suspension
inline constexpr Field<Vec4> previous_angular_velocity{2960};  // suspension
// Publication branch: 2 with mode 0 and marker 1, else 1 with marker 0.
inline constexpr Field<std::uint32_t> publication_stage{2976};     // publication
inline constexpr Field<std::uint32_t> deforming_frame{3504};       // sync, publication: must be 0
inline constexpr Range<std::uint32_t, 4> upper_references{3512};   // publication: must be 0
inline constexpr Field<std::uint32_t> wheel_contact_mode{3528};    // contacts: 0 or 1
inline constexpr Field<std::uint32_t> foreign_publication{3540};   // publication: must be 0
inline constexpr Field<std::uint32_t> foreign_contact{3544};       // contacts: must be 0
inline constexpr Field<std::int32_t> power_mode{3564};            // propulsion: 2 doubles the power
inline constexpr Field<std::uint8_t> ignition_request{3608};      // controls
inline constexpr Field<float> throttle_pedal{3612};               // controls (effective)
inline constexpr Field<float> brake_pedal{3616};                  // controls (effective)
inline constexpr Field<std::uint32_t> shift_up_request{3620};     // controls
inline constexpr Field<std::uint32_t> shift_down_request{3624};   // controls
inline constexpr Field<std::int32_t> select_gear_request{3628};   // controls: -10..10, negative reverse
inline constexpr Field<float> steering_input{3632};               // steering
inline constexpr Field<float> clutch{3636};                       // controls write; force reads
inline constexpr Field<std::uint8_t> hold_request{3640};          // controls (the handbrake)
inline constexpr Field<float> raw_throttle{3644};                 // controls
inline constexpr Field<float> raw_brake{3648};                    // controls
inline constexpr Field<std::uint32_t> direct_gear_request{3656};  // controls: 0-9, 10 none
inline constexpr Field<std::uint8_t> assisted_steering{3692};     // controls
inline constexpr Field<float> base_mass{4008};                // sync
inline constexpr Range<float, 3> base_inertia{4012};          // sync
inline constexpr Field<float> front_load_share{4044};             // force
// Lateral limit curves: blend, level, lower bound, upper bound; front axle first.
inline constexpr Range<float, 4> front_lateral_curve{4084};    // force
inline constexpr Range<float, 4> rear_lateral_curve{4100};     // force
inline constexpr Field<float> lateral_load_sensitivity{4116};  // force
inline constexpr Field<float> front_tilt{4156};                // context
inline constexpr Field<float> rear_tilt{4160};                 // context
inline constexpr Field<float> front_lean{4164};                // context
inline constexpr Field<float> rear_lean{4168};                 // context
inline constexpr Field<float> boost_power{4472};               // propulsion
inline constexpr Field<float> shift_time{4540};                // controls
inline constexpr Field<float> blend_input{4584};               // suspension
inline constexpr Field<float> rear_brake_capacity{4700};       // controls (the handbrake's split)
inline constexpr Field<float> front_brake_capacity{4704};      // controls
inline constexpr Field<float> bump_blend_factor{4780};         // suspension
inline constexpr Field<std::uint32_t> foreign_shift{4936};     // controls: must be 0
inline constexpr Field<float> checked_control{4952};           // controls: validated only
inline constexpr Field<float> reverse_exit_speed{4984};        // controls
inline constexpr Range<Vec4, 4> suspension_mounts{5344};       // context
inline constexpr Field<std::uint32_t> publication_mode{5460};  // publication
// Driver-aid bytes: 5464 bit 0 stability off (the boost flag and the grip-loss switch), 5465 the
// braking code, 5466 the traction code (graded levels, `driver_aids::graded`).
inline constexpr Field<std::uint8_t> stability_off{5464};  // propulsion
inline constexpr Field<std::uint8_t> braking_aid{5465};    // controls
inline constexpr Field<std::uint8_t> traction_aid{5466};   // propulsion
inline constexpr Field<float> mass_scale{5472};                // sync
// Differential: lock rate, axle rate, centre share; the first set while the speed rises.
inline constexpr Range<float, 3> differential_rising{5488};    // propulsion
inline constexpr Range<float, 3> differential_steady{5500};    // propulsion
inline constexpr Field<std::uint8_t> open_differential{5512};  // propulsion: 0 open
inline constexpr Field<float> limited_slip_threshold{5516};    // propulsion
inline constexpr Field<float> limited_slip_rate{5520};         // propulsion
inline constexpr Field<float> limited_slip_cap{5524};          // propulsion
inline constexpr Field<std::uint32_t> engine_coupling{5528};   // force, controls: 1 coupled, 2 free
inline constexpr Field<float> travelled_distance{5532};        // suspension
inline constexpr Field<float> mass{5536};                      // force
inline constexpr Field<float> inverse_mass{5540};              // force
inline constexpr Range<float, 3> inertia{5544};                // force
inline constexpr Field<Vec4> velocity{5568};                   // force, propulsion, controls
inline constexpr Field<Vec4> angular_velocity{5584};           // force
inline constexpr Field<Vec4> lateral_axis{5600};               // force
inline constexpr Field<Vec4> up_axis{5616};                    // force, propulsion
inline constexpr Field<Vec4> forward_axis{5632};               // force, propulsion, controls
inline constexpr Field<Vec4> position{5648};                   // force
inline constexpr Field<std::uint32_t> wheel_count{5664};       // force, controls
inline constexpr Field<std::uint8_t> rest_hold{5696};          // controls, propulsion ("clutch pressed")
inline constexpr Field<std::uint32_t> random_state{5700};      // propulsion, controls
inline constexpr Field<float> speed{5704};                     // force, controls
inline constexpr Field<std::uint32_t> speed_rising{5708};      // propulsion
inline constexpr Range<Vec4, 4> mount_offsets{5712};           // suspension (the hub shifts)
inline constexpr Field<float> engine_inertia{6048};            // force, propulsion
inline constexpr Field<float> engine_speed_limit{6052};        // force, propulsion, controls, gearing
inline constexpr Field<float> reference_speed{6056};           // force, propulsion, controls
inline constexpr Range<float, 32> power_curve{6060};           // propulsion, gearing
inline constexpr Field<float> stall_guard_scale{6216};         // propulsion
inline constexpr Field<float> drag_factor{6228};               // propulsion
inline constexpr Field<float> launch_phase{6232};              // controls
inline constexpr Field<float> throttle{6236};                  // propulsion, controls
inline constexpr Field<std::uint8_t> starter{6240};            // controls write; the engine's stall guard
inline constexpr Field<std::uint8_t> launch_cut{6241};         // controls
inline constexpr Field<float> stall_guard_draw{6244};          // propulsion
inline constexpr Field<float> misfire_timer{6248};             // propulsion
inline constexpr Field<float> reverse_power{6256};             // propulsion
inline constexpr Field<float> power_scale{6260};               // propulsion
inline constexpr Field<float> time_since_cut{6268};            // propulsion
inline constexpr Field<float> drag_scale{6272};                // propulsion
inline constexpr Field<float> drag_relief{6276};               // propulsion
inline constexpr Field<float> power_setup{6280};               // propulsion
inline constexpr Field<float> power_damage{6284};              // propulsion
inline constexpr Field<float> engine_speed{6292};              // force, propulsion, controls
inline constexpr Field<float> engine_phase{6296};              // propulsion
inline constexpr Field<float> shake_offset{6300};              // propulsion (first oscillator)
inline constexpr Field<float> shake_velocity{6304};            // propulsion
inline constexpr Field<float> smoothed_engine_speed{6308};     // propulsion
inline constexpr Field<float> second_shake_offset{6312};       // propulsion
inline constexpr Field<float> second_shake_velocity{6316};     // propulsion
inline constexpr Field<std::uint32_t> foreign_engine{6336};    // controls: below 5
inline constexpr Field<std::uint8_t> auto_launch{6344};        // controls
// Gear g's ratio (wheel speed per engine speed): 0 neutral (the car carries first's), 9 reverse.
inline constexpr Range<float, 10> gear_ratios{6388};              // force, propulsion, controls, gearing
inline constexpr Range<float, 10> upshift_speeds{6428};           // gearing writes; controls read
inline constexpr Range<float, 10> downshift_speeds{6468};         // gearing writes; controls read
inline constexpr Field<std::uint32_t> gear_index{6508};           // controls write; all read
inline constexpr Field<std::uint8_t> starter_turning{6512};       // controls
inline constexpr Field<std::uint8_t> engine_running{6513};        // controls; force (speed floor)
inline constexpr Field<std::uint8_t> automatic_gearbox{6514};     // controls
inline constexpr Field<float> time_since_shift{6516};             // controls
inline constexpr Field<float> clutch_hold{6520};                  // controls
inline constexpr Field<float> shift_remaining{6524};              // controls
inline constexpr Field<float> anti_lock_time{6528};               // controls
inline constexpr Field<std::uint8_t> anti_lock_active{6532};      // controls
inline constexpr Field<std::uint32_t> traction_mode{6536};        // propulsion: 0 off, 1, 2
inline constexpr Field<std::uint8_t> traction_active{6540};       // propulsion
inline constexpr Field<std::uint8_t> gearbox_settled{6541};       // controls clear it on an automatic change
inline constexpr Field<std::uint8_t> wheel_contact_enable{7904};  // contacts: 0 or 1
inline constexpr Field<float> brake_scale{7924};                  // controls
inline constexpr Field<std::uint8_t> engine_speed_updated{7948};  // force
inline constexpr Field<float> power_divisor{8028};                // propulsion
inline constexpr Field<float> drive_torque{8032};                 // propulsion
inline constexpr Field<float> high_speed_ramp{8044};              // prepared: 0..1
inline constexpr Field<float> roughness_lift{8048};               // propulsion
inline constexpr Field<float> second_ramp{8060};                  // prepared: 0..2
inline constexpr Field<float> fuel_weight{8088};                  // propulsion
inline constexpr Field<float> fuel_load{8092};                    // propulsion
inline constexpr Field<float> fuel{8096};                         // propulsion, controls
// Inertia by speed: e, f, g, h, f2, r2, h2, breakpoints a, b, c, final factor k.
inline constexpr Range<float, 11> inertia_by_speed{8600};         // suspension
inline constexpr Range<std::uint32_t, 4> events{8668};            // controls (shift outcomes), grip
inline constexpr Field<std::uint32_t> event_count{8684};          // controls, grip: at most 4
inline constexpr Field<std::uint8_t> standstill_hold{8690};       // controls
inline constexpr Field<float> second_gear_downshift{8728};        // gearing
// 8804..8908 are copied from the handling block by the synchronisation (`handling_settings`).
inline constexpr Field<float> unread_setting{8804};               // sync: copied, not read
inline constexpr Field<float> downforce_balance_scale{8808};      // sync
inline constexpr Field<float> reset{8812};                        // controls: set when not 0
inline constexpr Field<float> any_released{8816};                 // sync: 1.0 when a wheel is released
inline constexpr Field<float> engine_off{8820};                   // sync
inline constexpr Range<std::uint8_t, 4> detached{8824};           // controls (no anti-lock limit)
inline constexpr Range<std::uint8_t, 4> damaged{8828};            // sync (copy of 8928)
inline constexpr Field<float> shift_aggressiveness{8832};         // controls
inline constexpr Range<float, 4> brake_balance{8836};             // controls
inline constexpr Field<float> steering_shake{8852};               // steering
inline constexpr Field<float> steering_limit_b{8856};             // steering
inline constexpr Field<float> steering_limit_a{8860};             // steering
inline constexpr Range<float, 4> steering_offsets{8864};          // steering
inline constexpr Field<float> missed_shift_chance{8880};          // controls
inline constexpr Range<float, 4> drag_base{8884};                 // sync; surface drag
inline constexpr Field<float> misfire_rate{8900};                 // propulsion
inline constexpr Field<float> power_multiplier{8904};             // propulsion
inline constexpr Range<std::uint8_t, 4> steering_hold{8908};      // sync
inline constexpr Range<std::uint8_t, 4> wheel_damaged{8928};      // sync
// Byte i non-zero: wheel i has come off and emits no wheel contact.
inline constexpr Range<std::uint8_t, 4> wheel_released{8932};     // sync, contacts
}  // namespace field

// Offset n of a wheel record (W+n).
namespace wheel_field {
inline constexpr WheelField<Vec4> rest_position{0};               // force (z: the axle side)
inline constexpr WheelField<float> heading_cos{40};               // view: the applied heading
inline constexpr WheelField<float> heading_sin{44};               // view
inline constexpr WheelField<float> travel_velocity{60};           // suspension
inline constexpr WheelField<float> travel{64};                    // suspension, contacts (travel a)
inline constexpr WheelField<float> travel_offset{68};             // suspension: above the lower stop
inline constexpr WheelField<float> lower_stop{72};                // suspension
inline constexpr WheelField<float> cast_top{76};                  // suspension: at least the lower stop
inline constexpr WheelField<float> upper_stop{80};                // suspension, contacts (travel b)
// The spring model's parameters (the spring rate goes through the suspension record's copy).
inline constexpr WheelField<float> spring_rest{84};               // suspension: the rest preload
inline constexpr WheelField<float> stop_travel{88};               // suspension
inline constexpr WheelField<float> spring_rate{92};               // suspension
inline constexpr WheelField<float> damping{96};                   // suspension
inline constexpr WheelField<float> knee_speed{100};               // suspension
inline constexpr WheelField<float> extension_factor{104};         // suspension
inline constexpr WheelField<float> bump_gain{108};                // suspension
inline constexpr WheelField<float> anti_roll_gain{112};           // suspension
inline constexpr WheelField<float> final_grip{120};               // force (the lateral stiffness input)
inline constexpr WheelField<float> published_lateral{132};        // force
inline constexpr WheelField<float> published_longitudinal{136};   // force
inline constexpr WheelField<float> smoothed_lateral{148};         // propulsion
inline constexpr WheelField<float> limited_lateral{156};          // force
inline constexpr WheelField<float> limited_longitudinal{160};     // force
inline constexpr WheelField<float> grip_excess{164};              // force; propulsion (limited when > 0)
inline constexpr WheelField<float> smoothed_longitudinal{172};    // propulsion
inline constexpr WheelField<float> interval_lateral{176};         // force
inline constexpr WheelField<float> interval_longitudinal{180};    // force
inline constexpr WheelField<std::uint32_t> mechanics_token{192};  // controls, suspension: non-zero on the ground
inline constexpr WheelField<std::uint32_t> contact_shape{196};    // suspension, contacts: 0 or 2..n+1
inline constexpr WheelField<std::uint32_t> ground_flag{200};      // suspension
inline constexpr WheelField<Vec4> resolved_normal{208};           // suspension
inline constexpr WheelField<float> radius{224};                   // force, propulsion, controls, gearing
inline constexpr WheelField<float> base_radius{244};              // controls (slip ratio)
inline constexpr WheelField<float> outer_radius{248};             // controls (slip ratio)
inline constexpr WheelField<std::uint8_t> front{252};             // controls
inline constexpr WheelField<float> spin_inertia{256};             // force
inline constexpr WheelField<float> spin_speed{260};               // force, propulsion, controls
inline constexpr WheelField<float> brake_capacity{264};           // controls, propulsion
inline constexpr WheelField<float> drive_share{268};              // propulsion
inline constexpr WheelField<float> rotation_angle{272};           // propulsion, suspension
inline constexpr WheelField<float> high_speed_factor{276};        // suspension
inline constexpr WheelField<float> brake_torque{280};             // force
inline constexpr WheelField<float> load{312};                     // force; suspension writes
inline constexpr WheelField<float> contact_offset{320};           // suspension
}  // namespace wheel_field

// Offset n of a suspension record.
namespace suspension_field {
inline constexpr SuspensionField<Vec4> hub{0};                       // suspension (world)
inline constexpr SuspensionField<Vec4> mount{16};                    // suspension: the casts' mount (world)
inline constexpr SuspensionField<Vec4> world_axis{32};               // suspension
inline constexpr SuspensionField<Vec4> contact_normal{48};           // suspension
inline constexpr SuspensionField<Vec4> axis{64};                     // context (body space)
inline constexpr SuspensionField<float> stiffness{80};               // suspension: copy of W+92
inline constexpr SuspensionField<float> working_travel{84};          // suspension
inline constexpr SuspensionField<float> previous_ground{88};         // context clears; suspension
inline constexpr SuspensionField<float> current_ground{92};          // context clears; -1000 = none
inline constexpr SuspensionField<float> hub_speed{96};               // suspension
inline constexpr SuspensionField<float> working_velocity{100};       // suspension
inline constexpr SuspensionField<float> ground_speed{104};           // suspension
inline constexpr SuspensionField<float> previous_bump{108};          // context clears; suspension
inline constexpr SuspensionField<float> current_bump{112};           // suspension
inline constexpr SuspensionField<std::uint8_t> contact{116};         // suspension
inline constexpr Range<float, 4, SuspensionBlock> coupling_row{120};  // suspension: row i of M
inline constexpr SuspensionField<float> load_cell{320};              // context clears; suspension
inline constexpr SuspensionField<float> stop_impulse{344};           // suspension
inline constexpr SuspensionField<float> stop_impulse_weighted{348};  // suspension
inline constexpr SuspensionField<float> contact_impulse_weighted{352};  // suspension
inline constexpr SuspensionField<float> contact_impulse{356};        // suspension
inline constexpr SuspensionField<std::int32_t> wheel_link{360};      // context: the wheel record's offset
}  // namespace suspension_field

// Offset n of the vehicle step's scratch block (S[n]).
namespace scratch {
inline constexpr ScratchField<std::uint32_t> kept{0};             // never cleared by the step
inline constexpr ScratchField<float> engine_row{4};               // force: 1 solves the engine row first
inline constexpr ScratchRange<std::uint32_t, 4> brake_state{8};   // force: 0 held, 1 forward, 2 backward
inline constexpr ScratchRange<std::uint32_t, 4> tyre_state{24};   // force: 0 gripping, 3 limited
inline constexpr ScratchRange<float, 4> brake_limit{40};          // controls write; force reads
inline constexpr ScratchField<std::uint8_t> frame_started{56};    // force
inline constexpr ScratchRange<std::uint8_t, 4> released{57};      // force
inline constexpr ScratchRange<std::uint8_t, 4> stopped{61};       // force
inline constexpr ScratchRange<float, 3> suspension_inertia{72};   // grip
inline constexpr ScratchField<std::uint8_t> solved{84};           // force
inline constexpr ScratchField<float> drive_torque{88};            // propulsion writes; force reads
inline constexpr ScratchRange<float, 4> grip_limit{92};           // grip writes; force, controls, propulsion
inline constexpr ScratchRange<float, 4> slide_factor{108};        // grip writes; force reads
inline constexpr ScratchRange<float, 4> drive_split{124};         // propulsion writes; force reads
inline constexpr ScratchRange<float, 4> traction_excess{140};     // propulsion writes; controls read
inline constexpr ScratchField<float> traction_bound{156};         // propulsion writes; force reads
inline constexpr ScratchRange<std::uint32_t, 4> torque_row{160};  // force: logical row ids
inline constexpr ScratchRange<std::uint32_t, 4> longitudinal_coupling_row{176};
inline constexpr ScratchRange<std::uint32_t, 4> lateral_coupling_row{192};
inline constexpr ScratchRange<std::uint32_t, 4> longitudinal_slip_row{224};
inline constexpr ScratchRange<std::uint32_t, 4> lateral_slip_row{240};
inline constexpr ScratchField<std::uint32_t> engine_row_id{260};
inline constexpr ScratchRange<std::uint32_t, 4> brake_torque_variable{264};  // force: variable indices
inline constexpr ScratchRange<std::uint32_t, 4> longitudinal_force_variable{280};
inline constexpr ScratchRange<std::uint32_t, 4> spin_variable{296};
inline constexpr ScratchRange<std::uint32_t, 4> longitudinal_acceleration_variable{312};
inline constexpr ScratchRange<std::uint32_t, 4> lateral_acceleration_variable{328};
inline constexpr ScratchRange<std::uint32_t, 4> lateral_force_variable{344};
inline constexpr ScratchField<std::uint32_t> drive_variable{360};
inline constexpr ScratchField<std::uint32_t> engine_variable{364};
inline constexpr ScratchRange<float, 4> kept_lateral{368};       // force
inline constexpr ScratchRange<float, 4> kept_longitudinal{384};  // force
inline constexpr ScratchRange<Vec4, 4> contact_velocity{400};    // force view writes; force, propulsion
inline constexpr ScratchRange<Vec4, 4> longitudinal_axis{464};   // force view writes; force reads
inline constexpr ScratchRange<Vec4, 4> lateral_axis{528};        // force view writes; force reads
inline constexpr ScratchRange<Vec4, 4> application_point{592};   // force view writes; force reads
inline constexpr ScratchField<float> bounded_drive{656};         // force
inline constexpr ScratchField<float> wheel_engine_inertia{660};  // force
inline constexpr ScratchRange<float, 4> grip_factor{664};        // driver preparation; 1.0 by default
inline constexpr ScratchField<float> torque_constant{680};       // driver preparation writes; force
}  // namespace scratch

// Fields of the image beyond the prefix.
namespace field {
inline constexpr Range<std::uint32_t, 3> lattice_dimensions{50964};  // sync: 0 or 2..16 each
// The published effect: marker, event word, level, second level and the timer counting it down.
inline constexpr Field<float> effect_marker{51072};           // publication
inline constexpr Field<std::uint32_t> effect_event{51076};    // publication
inline constexpr Field<float> effect_level{51088};            // publication
inline constexpr Field<float> effect_second_level{51092};     // publication
inline constexpr Field<float> effect_timer{51096};            // publication
inline constexpr Field<std::int32_t> impact_record{51104};    // publication: must not be 1
inline constexpr Field<std::uint8_t> synchronized{51119};     // sync
inline constexpr Field<std::uint8_t> strained{51121};         // sync
inline constexpr Range<float, 4> settled_strain{51124};       // sync: per lattice quarter
inline constexpr Range<float, 10> strain_ring{51140};         // sync
inline constexpr Field<std::uint32_t> strain_index{51180};    // sync: 0..9
inline constexpr Field<std::uint8_t> rebuild_pending{51186};  // publication: must be 0
inline constexpr Field<std::uint8_t> publication_marker{135092};  // publication
}  // namespace field

// The handling block's fields that the synchronisation copies into the prefix. Its per-wheel
// values repeat every 24 bytes.
namespace handling {
inline constexpr Field<float> missed_shift_chance{52740};
inline constexpr Field<float> power_multiplier{53652};
inline constexpr Field<float> unread_setting{53656};
inline constexpr Field<float> steering_shake{53660};
inline constexpr Field<float> steering_limit_b{53664};
inline constexpr Field<float> steering_limit_a{53668};
inline constexpr Field<float> misfire_rate{53672};
inline constexpr Field<float> downforce_balance_scale{53676};
inline constexpr Field<float> shift_aggressiveness{53680};
inline constexpr Field<float> engine_off{53684};
inline constexpr std::array<Field<float>, 4> drag_base{{{53692}, {53716}, {53740}, {53764}}};
inline constexpr std::array<Field<float>, 4> steering_offsets{{{53700}, {53724}, {53748}, {53772}}};
inline constexpr std::array<Field<float>, 4> brake_balance{{{53704}, {53728}, {53752}, {53776}}};
inline constexpr std::array<Field<std::uint8_t>, 4> steering_hold{{{53708}, {53732}, {53756}, {53780}}};
// `running` while the car runs normally; the synchronisation asks for a reset otherwise.
inline constexpr Field<std::int32_t> state{53812};
inline constexpr std::int32_t running = 7;
}  // namespace handling

// The settings the synchronisation copies, destination in the prefix from source in the handling block.
struct SettingCopy {
  Field<float> to;
  Field<float> from;
};
inline constexpr std::array<SettingCopy, 21> handling_settings{{
    {field::unread_setting, handling::unread_setting},
    {field::downforce_balance_scale, handling::downforce_balance_scale},
    {field::shift_aggressiveness, handling::shift_aggressiveness},
    {field::missed_shift_chance, handling::missed_shift_chance},
    {field::brake_balance[0], handling::brake_balance[0]},
    {field::brake_balance[1], handling::brake_balance[1]},
    {field::brake_balance[2], handling::brake_balance[2]},
    {field::brake_balance[3], handling::brake_balance[3]},
    {field::steering_shake, handling::steering_shake},
    {field::steering_limit_b, handling::steering_limit_b},
    {field::steering_limit_a, handling::steering_limit_a},
    {field::steering_offsets[0], handling::steering_offsets[0]},
    {field::steering_offsets[1], handling::steering_offsets[1]},
    {field::steering_offsets[2], handling::steering_offsets[2]},
    {field::steering_offsets[3], handling::steering_offsets[3]},
    {field::drag_base[0], handling::drag_base[0]},
    {field::drag_base[1], handling::drag_base[1]},
    {field::drag_base[2], handling::drag_base[2]},
    {field::drag_base[3], handling::drag_base[3]},
    {field::misfire_rate, handling::misfire_rate},
    {field::power_multiplier, handling::power_multiplier},
}};

// The twenty control cells the controls check before they run (word indices 903 ... 2220).
inline constexpr std::array<Field<float>, 20> control_cells{{
    field::throttle_pedal,       field::brake_pedal,         field::clutch,
    field::raw_throttle,         field::raw_brake,           field::rear_brake_capacity,
    field::front_brake_capacity, field::checked_control,     field::reverse_exit_speed,
    field::engine_speed_limit,   field::reference_speed,     field::throttle,
    field::engine_speed,         field::time_since_shift,    field::clutch_hold,
    field::anti_lock_time,       field::brake_scale,         field::reset,
    field::shift_aggressiveness, field::missed_shift_chance,
}};

namespace layout_checks {

struct Extent {
  std::uint32_t offset;
  std::uint32_t end;
  std::uint32_t alignment;
};
template <Scalar T, class B>
constexpr Extent extent(Field<T, B> f) {
  return {f.offset, f.end(), alignment<T>};
}
template <Scalar T, std::size_t N, class B>
constexpr Extent extent(Range<T, N, B> r) {
  return {r.offset, r.end(), alignment<T>};
}

// Sorted by offset, each extent ends before the next begins, is aligned and lies inside the block.
template <std::size_t N>
constexpr bool disjoint(std::array<Extent, N> extents, std::uint32_t block) {
  std::sort(extents.begin(), extents.end(), [](const Extent& a, const Extent& b) { return a.offset < b.offset; });
  for (std::size_t i = 0; i < N; ++i) {
    if (extents[i].offset % extents[i].alignment != 0 || extents[i].end > block) return false;
    if (i + 1 < N && extents[i].end > extents[i + 1].offset) return false;
  }
  return true;
}

namespace f = field;
static_assert(disjoint(
    std::array{
        extent(f::publication_switch),
        extent(f::radius_samples),
        extent(f::suspension_scale),
        extent(f::suspension_ready),
        extent(f::suspension_source),
        extent(f::suspension_wheels),
        extent(f::suspension_foreign),
        extent(f::suspension_cleared),
        extent(f::outside_acceleration),
        extent(f::outside_angular_acceleration),
        extent(f::hub_deceleration),
        extent(f::contact_coupling),
        extent(f::stage_basis),
        extent(f::stage_velocity),
        extent(f::stage_angular_velocity),
        extent(f::raw_inertia),
        extent(f::adjusted_inertia),
        extent(f::suspension_blend),
        extent(f::foreign_branch),
        extent(f::collision_damage_enabled),
        extent(f::collision_damage_applies),
        extent(f::start_velocity),
        extent(f::start_angular_velocity),
        extent(f::previous_basis),
        extent(f::previous_velocity),
        extent(f::previous_angular_velocity),
        extent(f::publication_stage),
        extent(f::deforming_frame),
        extent(f::upper_references),
        extent(f::wheel_contact_mode),
        extent(f::foreign_publication),
        extent(f::foreign_contact),
        extent(f::power_mode),
        extent(f::ignition_request),
        extent(f::throttle_pedal),
        extent(f::brake_pedal),
        extent(f::shift_up_request),
        extent(f::shift_down_request),
        extent(f::select_gear_request),
        extent(f::steering_input),
        extent(f::clutch),
        extent(f::hold_request),
        extent(f::raw_throttle),
        extent(f::raw_brake),
        extent(f::direct_gear_request),
        extent(f::assisted_steering),
        extent(f::base_mass),
        extent(f::base_inertia),
        extent(f::blend_input),
        extent(f::bump_blend_factor),
        extent(f::publication_mode),
        extent(f::mass_scale),
        extent(f::travelled_distance),
        extent(f::mount_offsets),
        extent(f::wheel_contact_enable),
        extent(f::high_speed_ramp),
        extent(f::second_ramp),
        extent(f::inertia_by_speed),
        extent(f::unread_setting),
        extent(f::downforce_balance_scale),
        extent(f::any_released),
        extent(f::engine_off),
        extent(f::damaged),
        extent(f::drag_base),
        extent(f::steering_hold),
        extent(f::wheel_damaged),
        extent(f::wheel_released),
        extent(f::front_load_share),
        extent(f::front_lateral_curve),
        extent(f::rear_lateral_curve),
        extent(f::lateral_load_sensitivity),
        extent(f::front_tilt),
        extent(f::rear_tilt),
        extent(f::front_lean),
        extent(f::rear_lean),
        extent(f::boost_power),
        extent(f::shift_time),
        extent(f::rear_brake_capacity),
        extent(f::front_brake_capacity),
        extent(f::foreign_shift),
        extent(f::checked_control),
        extent(f::reverse_exit_speed),
        extent(f::suspension_mounts),
        extent(f::stability_off),
        extent(f::braking_aid),
        extent(f::traction_aid),
        extent(f::differential_rising),
        extent(f::differential_steady),
        extent(f::open_differential),
        extent(f::limited_slip_threshold),
        extent(f::limited_slip_rate),
        extent(f::limited_slip_cap),
        extent(f::engine_coupling),
        extent(f::mass),
        extent(f::inverse_mass),
        extent(f::inertia),
        extent(f::velocity),
        extent(f::angular_velocity),
        extent(f::lateral_axis),
        extent(f::up_axis),
        extent(f::forward_axis),
        extent(f::position),
        extent(f::wheel_count),
        extent(f::rest_hold),
        extent(f::random_state),
        extent(f::speed),
        extent(f::speed_rising),
        extent(f::engine_inertia),
        extent(f::engine_speed_limit),
        extent(f::reference_speed),
        extent(f::power_curve),
        extent(f::stall_guard_scale),
        extent(f::drag_factor),
        extent(f::launch_phase),
        extent(f::throttle),
        extent(f::starter),
        extent(f::launch_cut),
        extent(f::stall_guard_draw),
        extent(f::misfire_timer),
        extent(f::reverse_power),
        extent(f::power_scale),
        extent(f::time_since_cut),
        extent(f::drag_scale),
        extent(f::drag_relief),
        extent(f::power_setup),
        extent(f::power_damage),
        extent(f::engine_speed),
        extent(f::engine_phase),
        extent(f::shake_offset),
        extent(f::shake_velocity),
        extent(f::smoothed_engine_speed),
        extent(f::second_shake_offset),
        extent(f::second_shake_velocity),
        extent(f::foreign_engine),
        extent(f::auto_launch),
        extent(f::gear_ratios),
        extent(f::upshift_speeds),
        extent(f::downshift_speeds),
        extent(f::gear_index),
        extent(f::starter_turning),
        extent(f::engine_running),
        extent(f::automatic_gearbox),
        extent(f::time_since_shift),
        extent(f::clutch_hold),
        extent(f::shift_remaining),
        extent(f::anti_lock_time),
        extent(f::anti_lock_active),
        extent(f::traction_mode),
        extent(f::traction_active),
        extent(f::gearbox_settled),
        extent(f::brake_scale),
        extent(f::engine_speed_updated),
        extent(f::power_divisor),
        extent(f::drive_torque),
        extent(f::roughness_lift),
        extent(f::fuel_weight),
        extent(f::fuel_load),
        extent(f::fuel),
        extent(f::events),
        extent(f::event_count),
        extent(f::standstill_hold),
        extent(f::second_gear_downshift),
        extent(f::reset),
        extent(f::detached),
        extent(f::shift_aggressiveness),
        extent(f::brake_balance),
        extent(f::steering_shake),
        extent(f::steering_limit_b),
        extent(f::steering_limit_a),
        extent(f::steering_offsets),
        extent(f::missed_shift_chance),
        extent(f::misfire_rate),
        extent(f::power_multiplier),
        // The wheel and suspension records as whole blocks inside the prefix.
        Extent{suspension_base, suspension_base + 4 * suspension_stride, 4},
        Extent{wheel_base, wheel_base + 4 * wheel_stride, 4},
    },
    prefix_bytes));

namespace w = wheel_field;
static_assert(disjoint(
    std::array{
        extent(w::rest_position),
        extent(w::heading_cos),
        extent(w::heading_sin),
        extent(w::travel_velocity),
        extent(w::travel),
        extent(w::travel_offset),
        extent(w::lower_stop),
        extent(w::cast_top),
        extent(w::upper_stop),
        extent(w::spring_rest),
        extent(w::stop_travel),
        extent(w::spring_rate),
        extent(w::damping),
        extent(w::knee_speed),
        extent(w::extension_factor),
        extent(w::bump_gain),
        extent(w::anti_roll_gain),
        extent(w::final_grip),
        extent(w::published_lateral),
        extent(w::published_longitudinal),
        extent(w::smoothed_lateral),
        extent(w::limited_lateral),
        extent(w::limited_longitudinal),
        extent(w::grip_excess),
        extent(w::smoothed_longitudinal),
        extent(w::interval_lateral),
        extent(w::interval_longitudinal),
        extent(w::mechanics_token),
        extent(w::contact_shape),
        extent(w::ground_flag),
        extent(w::resolved_normal),
        extent(w::radius),
        extent(w::base_radius),
        extent(w::outer_radius),
        extent(w::front),
        extent(w::spin_inertia),
        extent(w::spin_speed),
        extent(w::brake_capacity),
        extent(w::drive_share),
        extent(w::rotation_angle),
        extent(w::high_speed_factor),
        extent(w::brake_torque),
        extent(w::load),
        extent(w::contact_offset),
    },
    wheel_stride));

namespace s = suspension_field;
static_assert(disjoint(std::array{extent(s::hub), extent(s::mount), extent(s::world_axis), extent(s::contact_normal),
                                  extent(s::axis), extent(s::stiffness), extent(s::working_travel),
                                  extent(s::previous_ground), extent(s::current_ground), extent(s::hub_speed),
                                  extent(s::working_velocity), extent(s::ground_speed), extent(s::previous_bump),
                                  extent(s::current_bump), extent(s::contact), extent(s::coupling_row),
                                  extent(s::load_cell), extent(s::stop_impulse), extent(s::stop_impulse_weighted),
                                  extent(s::contact_impulse_weighted), extent(s::contact_impulse),
                                  extent(s::wheel_link)},
                       suspension_stride));
// The set-up's axis and link stay where it has always written them.
static_assert(suspension(0, s::axis).offset == 1056 && suspension(0, s::wheel_link).offset == 1352);

// Beyond the prefix: the prefix itself, the lattice nodes, the fields above and the handling sources.
namespace h = handling;
static_assert(disjoint(
    std::array{
        Extent{0, prefix_bytes, 4},
        Extent{lattice_base, lattice_base + lattice_nodes * lattice_stride, 4},
        extent(f::lattice_dimensions),
        extent(f::effect_marker),
        extent(f::effect_event),
        extent(f::effect_level),
        extent(f::effect_second_level),
        extent(f::effect_timer),
        extent(f::impact_record),
        extent(f::synchronized),
        extent(f::strained),
        extent(f::settled_strain),
        extent(f::strain_ring),
        extent(f::strain_index),
        extent(f::rebuild_pending),
        extent(h::missed_shift_chance),
        extent(h::power_multiplier),
        extent(h::unread_setting),
        extent(h::steering_shake),
        extent(h::steering_limit_b),
        extent(h::steering_limit_a),
        extent(h::misfire_rate),
        extent(h::downforce_balance_scale),
        extent(h::shift_aggressiveness),
        extent(h::engine_off),
        extent(h::drag_base[0]), extent(h::drag_base[1]), extent(h::drag_base[2]), extent(h::drag_base[3]),
        extent(h::steering_offsets[0]), extent(h::steering_offsets[1]), extent(h::steering_offsets[2]),
        extent(h::steering_offsets[3]),
        extent(h::brake_balance[0]), extent(h::brake_balance[1]), extent(h::brake_balance[2]),
        extent(h::brake_balance[3]),
        extent(h::steering_hold[0]), extent(h::steering_hold[1]), extent(h::steering_hold[2]),
        extent(h::steering_hold[3]),
        extent(h::state),
        extent(f::publication_marker),
    },
    image_bytes));
// The per-wheel handling values repeat every 24 bytes.
static_assert(h::drag_base[3].offset == h::drag_base[0].offset + 72 &&
              h::steering_offsets[3].offset == h::steering_offsets[0].offset + 72 &&
              h::brake_balance[3].offset == h::brake_balance[0].offset + 72 &&
              h::steering_hold[3].offset == h::steering_hold[0].offset + 72);

namespace c = scratch;
static_assert(disjoint(
    std::array{
        extent(c::kept),
        extent(c::engine_row),
        extent(c::brake_state),
        extent(c::tyre_state),
        extent(c::brake_limit),
        extent(c::frame_started),
        extent(c::released),
        extent(c::stopped),
        extent(c::suspension_inertia),
        extent(c::solved),
        extent(c::drive_torque),
        extent(c::grip_limit),
        extent(c::slide_factor),
        extent(c::drive_split),
        extent(c::traction_excess),
        extent(c::traction_bound),
        extent(c::torque_row),
        extent(c::longitudinal_coupling_row),
        extent(c::lateral_coupling_row),
        extent(c::longitudinal_slip_row),
        extent(c::lateral_slip_row),
        extent(c::engine_row_id),
        extent(c::brake_torque_variable),
        extent(c::longitudinal_force_variable),
        extent(c::spin_variable),
        extent(c::longitudinal_acceleration_variable),
        extent(c::lateral_acceleration_variable),
        extent(c::lateral_force_variable),
        extent(c::drive_variable),
        extent(c::engine_variable),
        extent(c::kept_lateral),
        extent(c::kept_longitudinal),
        extent(c::contact_velocity),
        extent(c::longitudinal_axis),
        extent(c::lateral_axis),
        extent(c::application_point),
        extent(c::bounded_drive),
        extent(c::wheel_engine_inertia),
        extent(c::grip_factor),
        extent(c::torque_constant),
    },
    scratch_bytes));

// The word indices of the controls' cells, as bytes.
static_assert(control_cells[0].offset == 903 * 4 && control_cells[4].offset == 912 * 4 &&
              control_cells[5].offset == 1175 * 4 && control_cells[8].offset == 1246 * 4 &&
              control_cells[12].offset == 1573 * 4 && control_cells[16].offset == 1981 * 4 &&
              control_cells[17].offset == 2203 * 4 && control_cells[19].offset == 2220 * 4);

}  // namespace layout_checks

}  // namespace quor_world::standard_image
