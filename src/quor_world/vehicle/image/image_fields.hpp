#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "quor_world/vehicle/image/standard_image.hpp"

// The one table of the Standard image's offsets: every field the vehicle modules read or write,
// named once, with the modules that use it. Offsets are bytes. The static_asserts at the end prove
// that no two fields overlap and that each sits on its alignment inside its block.
//
// Several stages came to know the same cell under different names. Each such cell is named here
// once, by the stage that writes it, and the others read that name:
//
// - 744 is the step's rest-hold timer; a hard body impact raises it to the impact records'
//   strong-impact value (so the car is held a while after the hit).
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

// The publication's branch word (5460): the standard branch is 0; any other value takes the
// alternate branch. Each branch requires its own stage word (2976) and marker byte (135092): the
// standard branch stage 2 with marker 1, the alternate branch stage 1 with marker 0.
enum class PublicationMode : std::uint32_t { standard = 0, alternate = 1 };
enum class PublicationStage : std::uint32_t { alternate = 1, standard = 2 };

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
inline constexpr Field<std::uint8_t> impact_guard{776};           // body impact: must be 0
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
inline constexpr Field<PublicationStage> publication_stage{2976};  // publication
inline constexpr Field<std::uint32_t> impact_result{2980};         // body impact: bits 8..15 its damage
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
inline constexpr Field<float> wheel_rotation{4996};            // driver aids: a wheel above 50 steers fully
inline constexpr Range<Vec4, 4> suspension_mounts{5344};       // context
inline constexpr Field<PublicationMode> publication_mode{5460};  // publication
// Driver-aid bytes: 5464 bit 0 stability off (the boost flag and the grip-loss switch), 5465 the
// braking code, 5466 the traction code (graded levels, `driver_aids::graded`).
inline constexpr Field<std::uint8_t> stability_off{5464};  // propulsion
inline constexpr Field<std::uint8_t> braking_aid{5465};    // controls
inline constexpr Field<std::uint8_t> traction_aid{5466};   // propulsion
inline constexpr Field<std::int32_t> damage_model{5468};   // driver aids: 0 off, 1 normal, 2 realistic
inline constexpr Field<float> mass_scale{5472};                // sync
inline constexpr Field<std::uint32_t> impact_mark{5480};       // body impact clears it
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
inline constexpr Range<Vec4, 4> mount_offsets{5712};           // suspension (the hub shifts); wheel deformation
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
// The driver aids write byte 6512 with the automatic gearbox flag, as they write 6514, and the
// loader sets it with the others: whatever its name, it is the automatic shifting switch. The
// controls then drop the driver's shift requests and only their own shift decision changes gear;
// the post-force keeps a manual car's engine up just after a shift. No stage writes it as a
// starter (the starter is byte 6240).
inline constexpr Field<std::uint8_t> starter_turning{6512};       // controls, driver aids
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
// The steering geometry, as the car's construction finds it (wheel B then wheel A by the offsets
// of their records), and the other fields of the steering and of the damage.
inline constexpr Field<float> steering_lock{3668};                // steering, construction: radians
inline constexpr Field<Vec4> reference_shift{5680};               // construction; damage, wheel deformation
inline constexpr Range<Vec4, 16> wheel_rotations{5776};           // wheel deformation: four rows per wheel
inline constexpr Range<float, 4> tilt_angles{6032};               // wheel deformation; handling
inline constexpr Field<float> over_revving{6340};                 // handling: gearbox wear while above 0
inline constexpr Field<std::uint32_t> counter_steer{8052};        // steering: 1 turns the rear wheels against
inline constexpr Field<std::uint32_t> brake_pad{8472};            // handling: 0 soft, 1 hard
inline constexpr Field<std::uint32_t> brake_disc{8476};           // handling: 0, 1, 2 for the three sizes
inline constexpr Field<std::int32_t> steered_b{8652};             // steering, construction
inline constexpr Field<std::int32_t> steered_a{8656};             // steering, construction
inline constexpr Field<float> steering_track{8660};               // steering, construction
inline constexpr Field<float> wheelbase{8664};                    // steering, construction
}  // namespace field

// Offset n of a wheel record (W+n).
namespace wheel_field {
inline constexpr WheelField<Vec4> rest_position{0};               // force (z: the axle side)
inline constexpr WheelField<float> steering_cos{32};              // steering: the wheel's heading
inline constexpr WheelField<float> steering_sin{36};              // steering
inline constexpr WheelField<float> heading_cos{40};               // view, steering: the applied heading
inline constexpr WheelField<float> heading_sin{44};               // view
inline constexpr WheelField<std::int32_t> body_link{52};          // construction: the body record at 5536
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
inline constexpr WheelField<float> grip_factor{116};              // construction
inline constexpr WheelField<float> final_grip{120};               // force (the lateral stiffness input)
inline constexpr WheelField<float> grip_scale{128};               // construction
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
inline constexpr WheelField<float> load_grip_factor{228};         // construction
inline constexpr WheelField<float> toe{232};                      // steering, construction
inline constexpr WheelField<float> camber{236};                   // construction (radians)
inline constexpr WheelField<float> heading_limit{240};            // steering: 0..1
inline constexpr WheelField<float> base_radius{244};              // controls (slip ratio)
inline constexpr WheelField<float> outer_radius{248};             // controls (slip ratio)
inline constexpr WheelField<std::uint8_t> front{252};             // controls
inline constexpr WheelField<float> spin_inertia{256};             // force
inline constexpr WheelField<float> spin_speed{260};               // force, propulsion, controls
inline constexpr WheelField<float> brake_capacity{264};           // controls, propulsion
inline constexpr WheelField<float> drive_share{268};              // propulsion
inline constexpr WheelField<float> rotation_angle{272};           // propulsion, suspension
inline constexpr WheelField<float> high_speed_factor{276};        // suspension
inline constexpr WheelField<float> brake_torque{280};             // force; handling (the brakes' wear)
inline constexpr WheelField<float> rolling_drag{300};             // construction
inline constexpr WheelField<std::uint8_t> rolling_drag_relief{304};  // construction
inline constexpr WheelField<float> load{312};                     // force; suspension writes; handling (impact)
inline constexpr WheelField<float> brake_temperature{316};        // construction (kelvin)
inline constexpr WheelField<float> contact_offset{320};           // suspension
inline constexpr WheelField<float> second_toe{324};               // steering
inline constexpr WheelField<float> air_time{184};                 // grip: seconds off any material
inline constexpr WheelField<float> capped_air_time{188};          // grip: 0..5 s
inline constexpr WheelField<std::uint8_t> landing{253};           // grip: set on a landing after 0.5 s
inline constexpr WheelField<float> tyre_heat{284};                // grip: 0..1
inline constexpr WheelField<float> tyre_wear{288};                // grip: 0..1
inline constexpr WheelField<float> retained_amount{292};          // grip: material stuck to the tyre, 0..1
inline constexpr WheelField<std::uint32_t> retained_token{296};   // grip: 1-based mechanics entry, 0 none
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
inline constexpr SuspensionField<std::uint32_t> source_table{364};   // step: must be 0
}  // namespace suspension_field

// Offset n of the vehicle step's scratch block (S[n]).
namespace scratch {
// Brake states of a wheel: held at rest with its brake torque unknown, turning forward (or not
// braked), turning backward.
namespace brake {
inline constexpr std::uint32_t held = 0, turning_forward = 1, turning_backward = 2;
}
// Tyre states: forces unknown, forces fixed at the grip limit.
namespace tyre {
inline constexpr std::uint32_t gripping = 0, limited = 3;
}
inline constexpr ScratchField<std::uint32_t> kept{0};             // never cleared by the step
inline constexpr ScratchField<float> engine_row{4};               // force: 1 solves the engine row first
inline constexpr ScratchRange<std::uint32_t, 4> brake_state{8};   // force: a `brake` state
inline constexpr ScratchRange<std::uint32_t, 4> tyre_state{24};   // force: a `tyre` state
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
inline constexpr Field<float> lattice_spacing{50976};         // wheel deformation
inline constexpr Field<Vec4> lattice_origin{50992};           // wheel deformation
inline constexpr Field<float> kick_speed{51028};              // loose wheels: how hard a freed wheel is kicked off
inline constexpr Field<std::uint8_t> lattice_in_use{51117};   // wheel deformation: 0 or 1
inline constexpr Field<std::uint8_t> lattice_flag{51118};     // handling: at most 1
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
inline constexpr Field<float> wheel_front_threshold{57948};   // wheel deformation: hub shift that damages
inline constexpr Field<float> wheel_rear_threshold{57952};    // wheel deformation
inline constexpr Field<float> wheel_tilt_scale{61180};        // wheel deformation (h)
inline constexpr Field<std::uint8_t> publication_marker{135092};  // publication
}  // namespace field

// The handling block: 280 words from image byte 52720, offsets below counted from its start.
// Users: handling = vehicle_handling, collision = collision_damage, construction = standard_car.
// The reset copies the handling-damage record's 90 values to 536 + their record offset, so the
// record's sections name the parameters: per damaged system a damage group (damage scale, chance
// of minor damage, chance of major damage), then the system's effect values.
inline constexpr std::uint32_t handling_base = 52720;
inline constexpr std::uint32_t handling_bytes = 1120;
inline constexpr std::size_t handling_words = handling_bytes / 4;
template <Scalar T>
using HandlingField = Field<T, HandlingBlock>;
template <Scalar T, std::size_t N>
using HandlingRange = Range<T, N, HandlingBlock>;
// A handling field as a field of the whole image.
template <Scalar T>
constexpr Field<T> in_image(HandlingField<T> field) {
  return {handling_base + field.offset};
}

namespace handling_block {
// Damage levels, 0..1: collisions in the car's damage boxes raise them, wear adds to them.
inline constexpr HandlingField<float> driveshaft_damage{0};   // collision
inline constexpr HandlingField<float> turbo_damage{4};        // collision
inline constexpr HandlingField<float> radiator_damage{8};     // collision
inline constexpr HandlingField<float> engine_damage{12};      // handling: follows the radiator's effect
inline constexpr HandlingField<float> exhaust_damage{16};     // collision; a query sets it to 1
inline constexpr HandlingField<float> gearbox_damage{20};     // collision; handling (wear)
inline constexpr HandlingRange<float, 4> wheel_damage{24};    // handling: from the wheel's tilt and hub
inline constexpr HandlingRange<float, 4> suspension_damage{40};  // collision: the wheel regions
inline constexpr HandlingRange<float, 4> brake_wear{56};      // handling
inline constexpr HandlingRange<float, 2> lock_factors{72};    // handling reset: c0, c1 of the steering control
inline constexpr HandlingRange<float, 4> misalignment{80};    // handling reset: the wheels' random offsets

// Nine collision regions of 48 bytes from 96: the four wheels' boxes (the construction's
// outer-wheel records; each centre is its wheel's collision point), then the car's five damage
// boxes in their reader's order: gearbox, driveshaft, turbo, radiator, exhaust.
inline constexpr std::uint32_t region_base = 96;
inline constexpr std::uint32_t region_stride = 48;
inline constexpr std::size_t region_count = 9;
inline constexpr std::size_t gearbox_region = 4;
inline constexpr std::size_t driveshaft_region = 5;
inline constexpr std::size_t turbo_region = 6;
inline constexpr std::size_t radiator_region = 7;
inline constexpr std::size_t exhaust_region = 8;
constexpr std::uint32_t region(std::size_t k) {
  QUOR_ASSERT(k < region_count);
  return static_cast<std::uint32_t>(region_base + region_stride * k);
}
// Centre (w 0 or 1), half-extents, shape flag and enable flag (0 or 1, written as a byte or a float).
constexpr HandlingField<Vec4> region_centre(std::size_t k) { return {region(k)}; }
constexpr HandlingRange<float, 3> region_half_extents(std::size_t k) { return {region(k) + 16}; }
constexpr HandlingField<float> region_shape(std::size_t k) { return {region(k) + 28}; }
constexpr HandlingField<float> region_enable(std::size_t k) { return {region(k) + 32}; }

inline constexpr HandlingField<std::uint32_t> owner{528};         // handling: 0
inline constexpr HandlingField<std::uint32_t> second_owner{532};  // handling, collision: 0

inline constexpr std::uint32_t parameters_base = 536;
inline constexpr HandlingRange<float, 90> parameters{parameters_base};  // handling reset
struct DamageGroup {
  HandlingField<float> scale;
  HandlingField<float> minor_chance;  // the second chance
  HandlingField<float> major_chance;  // the first chance
};
constexpr DamageGroup damage_group(std::uint32_t at) { return {{at}, {at + 4}, {at + 8}}; }
inline constexpr DamageGroup driveshaft_group = damage_group(536);
inline constexpr DamageGroup turbo_group = damage_group(556);
inline constexpr DamageGroup suspension_group = damage_group(576);
inline constexpr DamageGroup wheel_group = damage_group(600);
// Six brake rows by disc size (4, 6, 8 inch) and pad (soft, hard): row pad + 2 disc.
constexpr DamageGroup brake_group(std::size_t row) {
  QUOR_ASSERT(row < 6);
  return damage_group(static_cast<std::uint32_t>(652 + 12 * row));
}
inline constexpr DamageGroup radiator_group = damage_group(772);
inline constexpr DamageGroup exhaust_group = damage_group(812);
inline constexpr DamageGroup gearbox_group = damage_group(832);
inline constexpr HandlingField<float> driveshaft_power_loss{548};
inline constexpr HandlingField<float> driveshaft_start{552};
inline constexpr HandlingField<float> turbo_loss{568};
inline constexpr HandlingField<float> turbo_start{572};
inline constexpr HandlingField<float> spring_loss{588};
inline constexpr HandlingField<float> wheel_lock_scale{592};       // the steering reset's factor c
inline constexpr HandlingField<float> suspension_start{596};       // l of the steering control
inline constexpr HandlingField<float> rotational_resistance{612};
inline constexpr HandlingField<float> wobble_angle{616};
inline constexpr HandlingField<float> misalign_angle{620};         // the steering reset's amplitude
inline constexpr HandlingField<float> steer_wobble_scale{624};     // e of the steering control
inline constexpr HandlingField<float> wheel_start{628};            // f: where the wheels' effects start
inline constexpr HandlingField<float> wheel_full{632};             // g: ... and where they are full
inline constexpr HandlingField<float> wheel_min_effect{636};       // h
inline constexpr HandlingField<float> wheel_angle_limit{640};      // degrees; wheel deformation's L too
inline constexpr HandlingField<float> wheel_offset_limit{644};
inline constexpr HandlingField<float> wheel_terminal_percent{648};
inline constexpr HandlingRange<float, 6> brake_effectiveness{724};
inline constexpr HandlingField<float> brake_loss{748};
inline constexpr HandlingField<float> brake_min_force{752};        // the brakes wear above it
inline constexpr HandlingField<float> brake_max_force{756};
inline constexpr HandlingField<float> brake_start{760};
inline constexpr HandlingField<float> rear_grip_loss{764};
inline constexpr HandlingField<float> front_spoiler{768};
inline constexpr HandlingField<float> radiator_heat{784};
inline constexpr HandlingField<float> radiator_start{788};
inline constexpr HandlingField<float> engine_heat_rate{792};       // how fast engine damage follows
inline constexpr HandlingField<float> engine_power_loss{796};
inline constexpr HandlingField<float> engine_cutout{800};
inline constexpr HandlingField<float> engine_cutout_start{804};
inline constexpr HandlingField<float> engine_start{808};
inline constexpr HandlingField<float> exhaust_loss{824};
inline constexpr HandlingField<float> exhaust_start{828};
inline constexpr HandlingField<float> gear_change_window{844};     // seconds the gearbox is vulnerable
inline constexpr HandlingField<float> damage_per_gear_change{848};
inline constexpr HandlingField<float> gearbox_start{852};
inline constexpr HandlingField<float> over_revving_rate{856};
inline constexpr HandlingField<float> gearbox_effect{860};
// Side 0 is a collision, side 1 a landing: the acceleration that starts damage and the one that
// does the most.
inline constexpr HandlingField<float> collision_min{864};
inline constexpr HandlingField<float> collision_max{868};
inline constexpr HandlingField<float> landing_min{872};
inline constexpr HandlingField<float> landing_max{876};
inline constexpr HandlingField<float> impact_radius{880};          // the regions' falloff radius
inline constexpr HandlingField<float> major_scale{884};
inline constexpr HandlingField<float> minor_scale{888};
inline constexpr HandlingField<float> terminal_speed{892};

// The effects, which the synchronisation hands to the stages (`handling` below).
inline constexpr HandlingField<float> radiator_output{928};
inline constexpr HandlingField<float> power_output{932};
inline constexpr HandlingField<float> driveshaft_output{936};
inline constexpr HandlingField<float> shake_output{940};
inline constexpr HandlingRange<float, 2> lock_outputs{944};      // the side limits of wheels B and A
inline constexpr HandlingField<float> cutout_output{952};
inline constexpr HandlingField<float> spoiler_output{956};
inline constexpr HandlingField<float> gearbox_output{960};
inline constexpr HandlingField<std::uint32_t> event_copy{964};
// Per wheel, 24 bytes from 968 + 24 i.
inline constexpr std::uint32_t wheel_outputs_base = 968;
inline constexpr std::uint32_t wheel_outputs_stride = 24;
struct WheelOutputs {
  HandlingField<float> spring;
  HandlingField<float> resistance;
  HandlingField<float> wobble;
  HandlingField<float> misalignment;
  HandlingField<float> brake;
  HandlingField<std::uint8_t> hold;
};
constexpr WheelOutputs wheel_outputs(std::size_t i) {
  QUOR_ASSERT(i < 4);
  const auto at = static_cast<std::uint32_t>(wheel_outputs_base + wheel_outputs_stride * i);
  return {{at}, {at + 4}, {at + 8}, {at + 12}, {at + 16}, {at + 20}};
}

inline constexpr HandlingField<std::uint32_t> last_gear{1064};       // 0xFFFFFFFF: none seen
inline constexpr HandlingField<float> gear_window_timer{1068};
// Three scales whose product scales every wear rate; the first is the damage model's scale.
inline constexpr HandlingRange<float, 3> wear_scales{1072};
inline constexpr HandlingField<float> impact_scale{1084};
// Byte 0 the pending flag, byte 2 notifications on (bits 17..23 stay clear).
inline constexpr HandlingField<std::uint32_t> event_word{1088};
inline constexpr HandlingField<std::uint32_t> event_code{1092};      // 7 none, 3 wheel damage, 4 wheel off
inline constexpr HandlingField<std::uint32_t> event_wheel{1096};
}  // namespace handling_block

// The handling block's fields that the synchronisation copies into the prefix. Its per-wheel
// values repeat every 24 bytes.
namespace handling {
namespace hb = handling_block;
inline constexpr Field<float> missed_shift_chance = in_image(hb::gearbox_damage);
inline constexpr Field<float> power_multiplier = in_image(hb::power_output);
inline constexpr Field<float> unread_setting = in_image(hb::driveshaft_output);
inline constexpr Field<float> steering_shake = in_image(hb::shake_output);
inline constexpr Field<float> steering_limit_b = in_image(hb::lock_outputs[0]);
inline constexpr Field<float> steering_limit_a = in_image(hb::lock_outputs[1]);
inline constexpr Field<float> misfire_rate = in_image(hb::cutout_output);
inline constexpr Field<float> downforce_balance_scale = in_image(hb::spoiler_output);
inline constexpr Field<float> shift_aggressiveness = in_image(hb::gearbox_output);
// The copy of the event word, carried as its bits.
inline constexpr Field<float> engine_off{in_image(hb::event_copy).offset};
template <class T, std::size_t... I>
constexpr std::array<Field<T>, 4> per_wheel(HandlingField<T> hb::WheelOutputs::*member, std::index_sequence<I...>) {
  return {{in_image(hb::wheel_outputs(I).*member)...}};
}
inline constexpr std::array<Field<float>, 4> drag_base =
    per_wheel(&hb::WheelOutputs::resistance, std::make_index_sequence<4>{});
inline constexpr std::array<Field<float>, 4> steering_offsets =
    per_wheel(&hb::WheelOutputs::misalignment, std::make_index_sequence<4>{});
inline constexpr std::array<Field<float>, 4> brake_balance =
    per_wheel(&hb::WheelOutputs::brake, std::make_index_sequence<4>{});
inline constexpr std::array<Field<std::uint8_t>, 4> steering_hold =
    per_wheel(&hb::WheelOutputs::hold, std::make_index_sequence<4>{});
// `running` while the car runs normally; the synchronisation asks for a reset otherwise.
inline constexpr Field<std::int32_t> state{in_image(hb::event_code).offset};
inline constexpr std::int32_t running = 7;
// The synchronisation's sources where they have always been.
static_assert(missed_shift_chance.offset == 52740 && power_multiplier.offset == 53652 &&
              steering_shake.offset == 53660 && steering_limit_a.offset == 53668 && engine_off.offset == 53684 &&
              drag_base[0].offset == 53692 && steering_offsets[1].offset == 53724 &&
              brake_balance[3].offset == 53776 && steering_hold[0].offset == 53708 && state.offset == 53812);
}  // namespace handling

// What the car's construction (standard_car) writes beyond the fields named above: the copies of
// the properties record (P, copied whole to 3704) by its three tables, in the order the
// construction applies them, and the cells it alone names. Many of these are read by stages by
// their role; a stage that comes to read one names it above and the construction uses that name.
namespace construction {
// The named fields inside 3704..5331 above are properties read from the copy.
inline constexpr std::uint32_t properties_base = 3704;
inline constexpr std::uint32_t properties_bytes = 1628;
// `length` bytes (4 or 1) from P[from] to image[to].
struct PropertyCopy {
  std::uint32_t to;
  std::uint32_t from;
  std::uint32_t length;
};
inline constexpr std::array<PropertyCopy, 57> table_a{{
    {5536, 304, 4}, {5544, 308, 4}, {5548, 312, 4}, {5552, 316, 4}, {8728, 1488, 4}, {7978, 1266, 1},
    {7996, 736, 4}, {7977, 1253, 1}, {7988, 472, 4}, {8692, 1260, 4}, {8052, 1268, 4}, {8048, 352, 4},
    {3660, 1012, 4}, {3664, 1016, 4}, {8100, 1340, 4}, {8104, 1344, 4}, {8108, 1348, 4}, {8112, 1352, 4},
    {8116, 1356, 4}, {8120, 1360, 4}, {8064, 1364, 4}, {8068, 1368, 4}, {8072, 1372, 4}, {8056, 1237, 1},
    {7976, 1252, 1}, {7980, 1256, 4}, {3604, 1272, 4}, {7992, 1288, 4}, {8712, 1448, 4}, {8716, 1452, 4},
    {8720, 1456, 4}, {8608, 1384, 4}, {8628, 1404, 4}, {8632, 1408, 4}, {8604, 1380, 4}, {8600, 1376, 4},
    {8612, 1388, 4}, {8616, 1392, 4}, {8620, 1396, 4}, {8624, 1400, 4}, {8636, 1412, 4}, {8088, 1416, 4},
    {8092, 1420, 4}, {8096, 1416, 4}, {8696, 1432, 4}, {8700, 1436, 4}, {8704, 1440, 4}, {8709, 1444, 1},
    {7908, 1472, 4}, {7912, 1476, 4}, {7916, 1480, 4}, {7920, 1484, 4}, {3672, 416, 4}, {3676, 436, 4},
    {3680, 440, 4}, {3684, 444, 4}, {3688, 448, 4},
}};
inline constexpr std::array<PropertyCopy, 11> table_b{{
    {5488, 840, 4}, {5492, 844, 4}, {5496, 848, 4}, {5500, 852, 4}, {5516, 868, 4}, {5520, 872, 4},
    {5524, 876, 4}, {2780, 1233, 1}, {5504, 856, 4}, {5508, 860, 4}, {5512, 864, 1},
}};
inline constexpr std::array<PropertyCopy, 16> table_c{{
    {748, 376, 4}, {3592, 324, 4}, {3596, 328, 4}, {3600, 332, 4}, {7940, 344, 4}, {7944, 348, 4},
    {8688, 1234, 1}, {8689, 1235, 1}, {7984, 1240, 1}, {8040, 1312, 4}, {8036, 1308, 4}, {6780, 1320, 4},
    {7116, 1324, 4}, {7452, 1328, 4}, {7788, 1332, 4}, {3696, 1292, 4},
}};
inline constexpr std::array<Field<float>, 4> fresh_units{{{16}, {36}, {56}, {76}}};
inline constexpr Range<float, 3> air_drag{3592};                  // side, vertical, forward
inline constexpr Field<float> ride_height{5476};                 // P[992]
inline constexpr Field<std::uint8_t> contact_flag{8648};
inline constexpr Range<float, 4> axle_radii{5408};                // per wheel: its axle's radius
inline constexpr Range<float, 4> outer_radii{5424};               // 0.8 of it
inline constexpr Range<float, 4> outer_widths{5440};
inline constexpr Field<std::uint8_t> boost_flag{3556};            // P[1239]
inline constexpr Field<std::int32_t> boost_gear{3560};
inline constexpr Field<std::int32_t> boost_link{3568};            // -1
inline constexpr Field<std::int32_t> boost_limit{3576};
inline constexpr Range<float, 7> curve_floors{6188};              // each at least 1
inline constexpr Field<std::uint8_t> engine_flag{6220};           // P[469]
inline constexpr Field<float> engine_layout{6224};                // P[740]
inline constexpr Field<float> curve_peak_ratio{6252};
inline constexpr Field<float> engine_rest{6264};
inline constexpr Field<float> previous_engine_speed{6288};
inline constexpr Range<float, 3> gear_settings{6348};             // P[784], P[780], P[788]
// The driven wheels' record offsets and their count.
inline constexpr Range<std::int32_t, 4> driven_records{6360};
inline constexpr Field<std::int32_t> driven_count{6384};
inline constexpr Field<float> unit_7928{7928};
inline constexpr Field<float> wear_rate{7932};
inline constexpr Range<float, 2> downforce_coefficients{7940};
inline constexpr Field<float> elapsed{7956};
inline constexpr Range<float, 2> grip_scales{7968};
inline constexpr Field<float> downforce_balance{8036};            // P[1308]; 0 becomes 0.5
inline constexpr Range<float, 2> pitch_response{8076};            // rear, front
inline constexpr Field<float> unit_8084{8084};
// Fourteen settings of one half each; the seventh is the front brakes' share.
inline constexpr Range<float, 14> half_settings{8144};
inline constexpr std::size_t front_brake_share = 6;
inline constexpr Range<float, 2> setup_toe{8200};                 // P[1060], P[1064]
inline constexpr Range<float, 2> setup_camber{8208};              // front and rear means
inline constexpr Range<std::uint32_t, 22> unset_words{8240};      // every byte 0xFF
inline constexpr Range<float, 10> gear_table{8416};               // the gear table as read
inline constexpr Field<float> first_gear_limit{8456};             // 0.95 P[796]
inline constexpr Field<float> ratio_limit{8460};                  // 1.15 times the largest ratio
inline constexpr Field<float> air_density_scale{8644};
inline constexpr Field<float> downforce_scale{8724};
inline constexpr Range<float, 10> gear_ratios_copy{8732};
inline constexpr Range<float, 4> wheel_heights{8772};             // W+4 of each wheel
inline constexpr Range<float, 4> wheel_cast_tops{8788};           // W+76 of each wheel
inline constexpr Field<std::int32_t> lattice_word{8940};          // 4
// The upper block the construction clears: [8912, 53824).
inline constexpr std::uint32_t cleared_begin = 8912;
inline constexpr std::uint32_t cleared_end = 53824;
inline constexpr Range<float, 2> lattice_limits{51080};           // 0.75 each
inline constexpr Field<float> lattice_unit{51100};
inline constexpr Field<float> lattice_second_unit{51112};
// 53,824 while the image is at rest, 0 while a deforming frame holds it.
inline constexpr Field<std::int32_t> rest_marker{51192};
inline constexpr Field<std::uint32_t> deformation_owner{51364};    // 0 until a deformation is installed
inline constexpr Field<std::int32_t> wheel_health_link{52704};     // -1
}  // namespace construction

// The fields of the vehicle step and of its stages around the force work: the grip, the driver
// preparation, the post-force and chassis stages, and the vehicle manager's checks. Where a cell is
// a property the construction copies, the name below is the stage's and the copy tables fill it.
//
// - 3700 is the time the brake has been held hard with the throttle off: the post-force stage
//   counts it and the grip stage compares it with the lock threshold as its "lock input".
// - 5076 is the front axle's bottoming height to the chassis stage; the driver preparation also
//   advances it by each step's length as one of its time counters. Both read and write the one cell.
// - 6344 is one byte: the controls' automatic launch and the driver preparation's "rolling drag off".
// - 6396 is the ratio cell of gear 2; the idle keeper reads it as its start condition value.
// - 6516 is the time since the last shift to the controls and the time since the engine started
//   to the idle keeper; one cell.
namespace field {
inline constexpr Field<std::uint32_t> grip_owner{0};              // grip: must be 0
// The chassis pose relative to the body: side, up, forward and offset rows.
inline constexpr Range<Vec4, 4> chassis_transform{16};            // chassis
inline constexpr Field<Vec4> filtered_acceleration{80};           // chassis
inline constexpr Range<float, 2> shake_phases{96};                // chassis: [0, 60]
inline constexpr std::size_t shake_entries = 60;
inline constexpr Range<float, shake_entries> shake_table{104};        // chassis
inline constexpr Range<float, shake_entries> second_shake_table{344}; // chassis
// Activation bytes b0..b3 (each 0 or 1).
inline constexpr Range<std::uint8_t, 4> activation{584};          // manager
// The grip stage's upper reference point of each wheel.
inline constexpr Range<Vec4, 4> upper_reference_points{592};      // grip
inline constexpr Range<float, 10> speed_ring{656};                // preparation
inline constexpr Range<float, 10> second_speed_ring{696};         // preparation
inline constexpr Field<std::uint32_t> speed_ring_index{736};      // preparation: modulo 10
inline constexpr Field<float> preparation_time{740};              // preparation
inline constexpr Field<float> rest_hold_timer{744};               // step: seconds; body impact raises it
// The sweep oscillator: offset, phase (0..2), rate, elapsed, pause, period.
inline constexpr Range<float, 6> sweep{748};                      // preparation
inline constexpr Range<float, 5> step_ring{940};                  // preparation
inline constexpr Field<std::uint32_t> step_ring_index{960};       // preparation: modulo 5
inline constexpr Range<std::uint32_t, 2> source_indices{2520};    // step: must be 0
inline constexpr Field<std::uint8_t> fuel_consumption{2832};      // preparation
inline constexpr Field<std::uint8_t> wear_switch{2833};           // grip
inline constexpr Field<std::uint8_t> heat_switch{2834};           // grip
inline constexpr Field<std::uint32_t> ownership_a{3084};          // manager: must be 0
inline constexpr Field<std::uint32_t> ownership_b{3288};          // manager: must be 0
inline constexpr Field<std::uint32_t> ownership_c{3392};          // manager: must be 0
inline constexpr Field<std::uint32_t> ownership_d{3496};          // manager: must be 0
inline constexpr Field<float> downforce_threshold{3604};          // preparation
inline constexpr Field<float> brake_hold_time{3700};              // post-force counts; grip's lock input
inline constexpr Field<float> slide_loss{4068};                   // grip: the driven wheels' slide under throttle
inline constexpr Field<std::uint8_t> braking_relief{4360};        // preparation
inline constexpr Field<float> reaction_gain{4364};                // preparation
inline constexpr Field<float> wheelspin_span{4448};               // grip: not 0
inline constexpr Field<float> wheelspin_loss{4452};               // grip
inline constexpr Field<float> lock_threshold{4456};               // grip
inline constexpr Field<float> locked_grip_loss{4460};             // grip
inline constexpr Field<float> rear_grip_loss{4464};               // grip: wheels 2 and 3
inline constexpr Field<float> front_grip_loss{4468};              // grip: wheels 0 and 1
inline constexpr Field<float> ground_braking{4592};               // step: deceleration
inline constexpr Field<float> throttle_grip_loss{4596};           // grip
inline constexpr Range<float, 5> front_speed_grip{4604};          // grip: one entry per 11.5 m/s
inline constexpr Range<float, 5> rear_speed_grip{4624};           // grip
inline constexpr Range<float, 2> angle_span{4644};                // step: lower, upper (radians)
inline constexpr Field<float> stabiliser_gain{4652};              // step
inline constexpr Field<float> stabiliser_damping{4656};           // step
inline constexpr Range<float, 2> stabiliser_ramp{4660};           // step: lower, upper speed
inline constexpr Field<float> load_exponent{4776};                // grip: 0..4
inline constexpr Field<float> rear_hold_grip_loss{4948};          // grip
inline constexpr Field<float> camber_tolerance{4988};             // grip: 0 <= t < 1
inline constexpr Field<float> rising_balance{5020};               // preparation: airborne, rising
inline constexpr Field<float> preparation_counter{5024};          // preparation
inline constexpr Field<float> bottoming_rear{5072};               // chassis
inline constexpr Field<float> bottoming_front{5076};              // chassis; preparation counts it
inline constexpr Field<float> acceleration_filter{5268};          // chassis
inline constexpr Range<float, 2> acceleration_bounds{5272};       // chassis: lateral, longitudinal
inline constexpr Range<float, 2> acceleration_lean{5280};         // chassis: lateral, longitudinal
// Upper speed, lower speed, amplitude at the upper, amplitude at the lower.
inline constexpr Range<float, 4> shake_amplitude{5288};           // chassis
inline constexpr Range<float, 2> suspension_lean{5304};           // chassis: roll, pitch gains
inline constexpr Range<float, 2> shake_gate{5312};                // chassis: upper, lower
inline constexpr Range<float, 2> shake_rates{5320};               // chassis: phases 25 and 24
// The grip factor curve: gain, slip gain, lower and upper measure.
inline constexpr Range<float, 4> grip_curve{7908};                // preparation
inline constexpr Field<float> idle_engine_speed{7936};            // post-force
inline constexpr Field<float> downforce{7952};                    // preparation
inline constexpr Field<float> downforce_fade{7960};               // preparation: 0..1
inline constexpr Field<float> downforce_fade_start{7964};         // preparation
inline constexpr Field<std::uint8_t> upright_assist{7978};        // post-force
inline constexpr Field<float> spin_decay{7988};                   // preparation
inline constexpr Field<float> heat_capacity{7996};                // grip: above 0
inline constexpr Range<std::uint8_t, 4> spin_set{8008};           // preparation
inline constexpr Range<float, 4> held_spin{8012};                 // preparation
inline constexpr Field<float> falling_balance{8040};              // preparation: airborne, falling
inline constexpr Field<std::uint8_t> yaw_damping{8056};           // preparation
inline constexpr Field<std::uint8_t> airborne_downforce_off{8057};  // preparation
inline constexpr Range<float, 2> flagged_grip_loss{8100};         // grip: front, rear
inline constexpr Field<std::uint8_t> airborne_lift_off{8688};     // preparation
inline constexpr Range<float, 3> launch_loss{8696};               // grip: full-loss speed, end speed, loss
inline constexpr Field<std::uint8_t> launch_flag{8708};           // grip: bit 0
inline constexpr Field<std::uint8_t> launch_permit{8709};         // grip
}  // namespace field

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

// The world's one set of layout proofs (quor_world/core/word_record.hpp), over byte blocks.
using word_record::Extent;
template <Scalar T, class B>
constexpr Extent extent(Field<T, B> f) {
  return f.extent();
}
template <Scalar T, std::size_t N, class B>
constexpr Extent extent(Range<T, N, B> r) {
  return r.extent();
}

// Each extent lies inside the block on its alignment, and no two share a byte.
template <std::size_t N>
constexpr bool disjoint(const std::array<Extent, N>& extents, std::uint32_t block) {
  return word_record::fits_bytes(extents, block) && word_record::disjoint(extents);
}

namespace f = field;
namespace k = construction;
static_assert(disjoint(
    std::array{
        extent(f::publication_switch),
        extent(f::impact_guard),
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
        extent(f::impact_result),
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
        extent(f::impact_mark),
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
        extent(f::steering_lock),
        extent(f::damage_model),
        extent(f::wheel_rotation),
        extent(f::reference_shift),
        extent(f::wheel_rotations),
        extent(f::tilt_angles),
        extent(f::over_revving),
        extent(f::counter_steer),
        extent(f::brake_pad),
        extent(f::brake_disc),
        extent(f::steered_b),
        extent(f::steered_a),
        extent(f::steering_track),
        extent(f::wheelbase),
        extent(k::fresh_units[0]), extent(k::fresh_units[1]), extent(k::fresh_units[2]), extent(k::fresh_units[3]),
        extent(k::air_drag), extent(k::downforce_coefficients), extent(k::ride_height), extent(k::contact_flag), extent(k::axle_radii), extent(k::outer_radii),
        extent(k::outer_widths), extent(k::boost_flag), extent(k::boost_gear), extent(k::boost_link),
        extent(k::boost_limit), extent(k::curve_floors), extent(k::engine_flag), extent(k::engine_layout),
        extent(k::curve_peak_ratio), extent(k::engine_rest), extent(k::previous_engine_speed), extent(k::gear_settings),
        extent(k::driven_records), extent(k::driven_count), extent(k::unit_7928), extent(k::wear_rate),
        extent(k::elapsed), extent(k::grip_scales), extent(k::downforce_balance), extent(k::pitch_response),
        extent(k::unit_8084), extent(k::half_settings), extent(k::setup_toe), extent(k::setup_camber),
        extent(k::unset_words), extent(k::gear_table), extent(k::first_gear_limit), extent(k::ratio_limit),
        extent(k::air_density_scale), extent(k::downforce_scale), extent(k::gear_ratios_copy), extent(k::wheel_heights),
        extent(k::wheel_cast_tops), extent(k::lattice_word),
        extent(f::grip_owner),
        extent(f::source_indices),
        extent(f::slide_loss),
        extent(f::filtered_acceleration),
        extent(f::shake_phases),
        extent(f::shake_table),
        extent(f::second_shake_table),
        extent(f::activation),
        extent(f::upper_reference_points),
        extent(f::speed_ring),
        extent(f::second_speed_ring),
        extent(f::speed_ring_index),
        extent(f::preparation_time),
        extent(f::rest_hold_timer),
        extent(f::sweep),
        extent(f::grip_curve),
        extent(f::step_ring),
        extent(f::step_ring_index),
        extent(f::fuel_consumption),
        extent(f::wear_switch),
        extent(f::heat_switch),
        extent(f::ownership_a),
        extent(f::ownership_b),
        extent(f::ownership_c),
        extent(f::ownership_d),
        extent(f::downforce_threshold),
        extent(f::brake_hold_time),
        extent(f::braking_relief),
        extent(f::reaction_gain),
        extent(f::wheelspin_span),
        extent(f::wheelspin_loss),
        extent(f::lock_threshold),
        extent(f::locked_grip_loss),
        extent(f::rear_grip_loss),
        extent(f::front_grip_loss),
        extent(f::ground_braking),
        extent(f::throttle_grip_loss),
        extent(f::front_speed_grip),
        extent(f::rear_speed_grip),
        extent(f::angle_span),
        extent(f::stabiliser_gain),
        extent(f::stabiliser_damping),
        extent(f::stabiliser_ramp),
        extent(f::load_exponent),
        extent(f::rear_hold_grip_loss),
        extent(f::camber_tolerance),
        extent(f::rising_balance),
        extent(f::preparation_counter),
        extent(f::bottoming_rear),
        extent(f::bottoming_front),
        extent(f::acceleration_filter),
        extent(f::acceleration_bounds),
        extent(f::acceleration_lean),
        extent(f::shake_amplitude),
        extent(f::suspension_lean),
        extent(f::shake_gate),
        extent(f::shake_rates),
        extent(f::idle_engine_speed),
        extent(f::downforce),
        extent(f::downforce_fade),
        extent(f::downforce_fade_start),
        extent(f::upright_assist),
        extent(f::spin_decay),
        extent(f::heat_capacity),
        extent(f::spin_set),
        extent(f::held_spin),
        extent(f::falling_balance),
        extent(f::yaw_damping),
        extent(f::airborne_downforce_off),
        extent(f::flagged_grip_loss),
        extent(f::airborne_lift_off),
        extent(f::launch_loss),
        extent(f::launch_flag),
        extent(f::launch_permit),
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
        extent(w::steering_cos),
        extent(w::steering_sin),
        extent(w::body_link),
        extent(w::grip_factor),
        extent(w::grip_scale),
        extent(w::load_grip_factor),
        extent(w::toe),
        extent(w::camber),
        extent(w::heading_limit),
        extent(w::rolling_drag),
        extent(w::rolling_drag_relief),
        extent(w::brake_temperature),
        extent(w::second_toe),
        extent(w::air_time),
        extent(w::capped_air_time),
        extent(w::landing),
        extent(w::tyre_heat),
        extent(w::tyre_wear),
        extent(w::retained_amount),
        extent(w::retained_token),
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
                                  extent(s::wheel_link), extent(s::source_table)},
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
        extent(f::lattice_spacing),
        extent(f::lattice_origin),
        extent(f::kick_speed),
        extent(f::lattice_in_use),
        extent(f::lattice_flag),
        extent(f::wheel_front_threshold),
        extent(f::wheel_rear_threshold),
        extent(f::wheel_tilt_scale),
        extent(k::lattice_limits), extent(k::lattice_unit), extent(k::lattice_second_unit), extent(k::rest_marker),
        extent(k::deformation_owner),
        extent(k::wheel_health_link),
    },
    image_bytes));
// Each property copy stays inside the properties record and the image, on its alignment.
template <std::size_t N>
constexpr bool copies_fit(const std::array<construction::PropertyCopy, N>& table) {
  for (const auto& c : table) {
    if ((c.length != 4 && c.length != 1) || c.from + c.length > construction::properties_bytes ||
        c.to + c.length > image_bytes || c.to % c.length != 0 || c.from % c.length != 0) {
      return false;
    }
  }
  return true;
}
static_assert(copies_fit(k::table_a) && copies_fit(k::table_b) && copies_fit(k::table_c));
// The handling block lies after the lattice nodes and ends where the construction's cleared upper
// block ends; its own fields, and its regions, parameters and wheel outputs as whole blocks.
static_assert(lattice_base + lattice_nodes * lattice_stride <= handling_base &&
              handling_base + handling_bytes == 53840);
namespace hb = handling_block;
static_assert(disjoint(
    std::array{
        extent(hb::driveshaft_damage), extent(hb::turbo_damage), extent(hb::radiator_damage),
        extent(hb::engine_damage), extent(hb::exhaust_damage), extent(hb::gearbox_damage),
        extent(hb::wheel_damage), extent(hb::suspension_damage), extent(hb::brake_wear),
        extent(hb::lock_factors), extent(hb::misalignment),
        Extent{hb::region_base, hb::region(hb::region_count - 1) + hb::region_stride, 4},
        extent(hb::owner), extent(hb::second_owner), extent(hb::parameters),
        extent(hb::radiator_output), extent(hb::power_output), extent(hb::driveshaft_output),
        extent(hb::shake_output), extent(hb::lock_outputs), extent(hb::cutout_output),
        extent(hb::spoiler_output), extent(hb::gearbox_output), extent(hb::event_copy),
        Extent{hb::wheel_outputs_base, hb::wheel_outputs_base + 4 * hb::wheel_outputs_stride, 4},
        extent(hb::last_gear), extent(hb::gear_window_timer), extent(hb::wear_scales),
        extent(hb::impact_scale), extent(hb::event_word), extent(hb::event_code), extent(hb::event_wheel),
    },
    handling_bytes));
// The named parameters lie inside the copied record, the region fields inside their record.
static_assert(hb::driveshaft_group.scale.offset == hb::parameters_base &&
              hb::terminal_speed.end() == hb::parameters.end());
static_assert(hb::region_enable(0).end() <= hb::region(0) + hb::region_stride &&
              hb::wheel_outputs(0).hold.end() <= hb::wheel_outputs_base + hb::wheel_outputs_stride);

// The per-wheel handling values repeat every 24 bytes.
static_assert(h::drag_base[3].offset == h::drag_base[0].offset + 72 &&
              h::steering_offsets[3].offset == h::steering_offsets[0].offset + 72 &&
              h::brake_balance[3].offset == h::brake_balance[0].offset + 72 &&
              h::steering_hold[3].offset == h::steering_hold[0].offset + 72);

// The chassis transform holds the construction's identity diagonal.
static_assert(k::fresh_units[0].offset == f::chassis_transform[0].offset &&
              k::fresh_units[3].end() == f::chassis_transform.end());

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

// The prefix words a car's tick may write, as spans of whole words from a first named field to a
// last one: the controls and the driver's requests, the driver preparation's rings and timers,
// the suspension's working state and each wheel's record of it, the body's state as the step and
// the frames leave it, the grip, force, propulsion and post-force state, the chassis pose, the
// events and the synchronisation's copies of the handling block; and the body impacts' marks.
// The rest of the prefix is the car's construction and its set-up, which a tick only reads (the
// runtime's commands between ticks write some of it, and the shared world catches up with them
// before the next tick). A span may take a few words that no stage writes between its fields:
// they are copied unchanged.
namespace tick_prefix {

using word_record::Extent;

// From the word `first` starts in to the end of the word `last` ends in.
template <class First, class Last>
constexpr Extent span(First first, Last last) {
  return {4 * first.word(), 4 * last.word_end(), 4};
}
template <class One>
constexpr Extent span(One one) {
  return span(one, one);
}
// A span of a wheel's or a suspension's record, in the image.
constexpr Extent in_block(std::uint32_t base, Extent e) { return {base + e.begin, base + e.end, 4}; }

inline constexpr std::size_t suspension_spans = 4;
inline constexpr std::size_t wheel_spans = 6;
inline constexpr std::size_t count = 21 + wheel_count_fixed * (suspension_spans + wheel_spans);

constexpr std::array<Extent, count> make_spans() {
  namespace s = suspension_field;
  namespace w = wheel_field;
  std::array<Extent, count> out{};
  std::size_t n = 0;
  const auto add = [&](Extent e) { out[n++] = e; };
  add(span(field::chassis_transform, field::shake_phases));
  add(span(field::speed_ring, field::sweep));
  add(span(field::step_ring, field::suspension_scale));
  for (std::size_t i = 0; i < wheel_count_fixed; ++i) {
    const auto base = static_cast<std::uint32_t>(suspension_base + suspension_stride * i);
    add(in_block(base, span(s::hub, s::contact_normal)));
    add(in_block(base, span(s::stiffness, s::coupling_row)));
    add(in_block(base, span(s::load_cell)));
    add(in_block(base, span(s::stop_impulse, s::contact_impulse)));
  }
  add(span(field::suspension_ready));
  add(span(field::suspension_cleared, field::suspension_blend));
  add(span(field::start_velocity, field::impact_result));
  add(span(field::ignition_request, field::direct_gear_request));
  add(span(field::brake_hold_time));
  add(span(field::preparation_counter));
  add(span(field::bottoming_rear, field::bottoming_front));
  add(span(field::impact_mark));
  add(span(field::engine_coupling, field::mount_offsets));
  add(span(field::launch_phase, field::second_shake_velocity));
  add(span(field::auto_launch));
  add(span(field::gear_index, field::gearbox_settled));
  for (std::size_t i = 0; i < wheel_count_fixed; ++i) {
    const std::uint32_t base = wheel_record(i);
    add(in_block(base, span(w::steering_cos, w::heading_sin)));
    add(in_block(base, span(w::travel_velocity, w::upper_stop)));
    add(in_block(base, span(w::final_grip, w::resolved_normal)));
    add(in_block(base, span(w::camber)));
    add(in_block(base, span(w::spin_speed, w::retained_token)));
    add(in_block(base, span(w::load, w::contact_offset)));
  }
  add(span(field::idle_engine_speed, field::downforce_fade_start));
  add(span(field::drive_torque, field::second_ramp));
  add(span(field::fuel_weight, field::fuel));
  add(span(field::events, field::event_count));
  add(span(field::launch_flag, field::launch_permit));
  add(span(field::unread_setting, field::wheel_released));
  return out;
}
inline constexpr std::array<Extent, count> spans = make_spans();

// The words the spans hold.
constexpr std::size_t words_of(const std::array<Extent, count>& all) {
  std::size_t n = 0;
  for (const Extent& e : all) n += (e.end - e.begin) / 4;
  return n;
}
inline constexpr std::size_t words = words_of(spans);

// Whether the bytes of `field` lie inside one span.
constexpr bool kept(Extent field) {
  return std::any_of(spans.begin(), spans.end(),
                     [&](const Extent& e) { return e.begin <= field.begin && field.end <= e.end; });
}

// Every span is whole words inside the prefix, in order, and no two share a word; every one was
// added (an empty span fails `fits_bytes`).
constexpr bool in_order(const std::array<Extent, count>& all) {
  for (std::size_t i = 0; i < count; ++i) {
    if (all[i].end % 4 != 0 || (i + 1 < count && all[i].end > all[i + 1].begin)) return false;
  }
  return true;
}
static_assert(word_record::fits_bytes(spans, prefix_bytes) && word_record::disjoint(spans) && in_order(spans));
// What the step, the frames and the synchronisation are known to write lies inside them: the
// body's pose and velocities, the controls' cells that the tick writes, the synchronisation's
// copies of the handling block, the body impacts' marks and the wheels' whole working state.
static_assert(kept(field::velocity.extent()) && kept(field::angular_velocity.extent()) &&
              kept(field::lateral_axis.extent()) && kept(field::up_axis.extent()) &&
              kept(field::forward_axis.extent()) && kept(field::position.extent()) && kept(field::speed.extent()));
static_assert(kept(field::throttle_pedal.extent()) && kept(field::brake_pedal.extent()) &&
              kept(field::steering_input.extent()) && kept(field::raw_throttle.extent()) &&
              kept(field::raw_brake.extent()) && kept(field::throttle.extent()) && kept(field::engine_speed.extent()) &&
              kept(field::time_since_shift.extent()) && kept(field::anti_lock_time.extent()) &&
              kept(field::reset.extent()) && kept(field::gear_index.extent()) && kept(field::fuel.extent()));
constexpr bool settings_kept() {
  return std::all_of(handling_settings.begin(), handling_settings.end(),
                     [](const SettingCopy& c) { return kept(c.to.extent()); });
}
static_assert(settings_kept());
static_assert(kept(field::rest_hold_timer.extent()) && kept(field::impact_result.extent()) &&
              kept(field::impact_mark.extent()) && kept(field::suspension_scale.extent()));
static_assert(kept(wheel(3, wheel_field::spin_speed).extent()) && kept(wheel(0, wheel_field::load).extent()) &&
              kept(suspension(3, suspension_field::hub).extent()) &&
              kept(suspension(0, suspension_field::contact_impulse).extent()));

}  // namespace tick_prefix

// What a car's tick may write of the image beyond its prefix, besides the deformation lattice
// (which only deforming frames write, each in a copy of the image): the wheel kick, the published
// effect, the strain ring and the rest marker from byte 51,028, and the handling block, whose
// damage, wear and events the handling and the body impacts write. The words between the prefix
// and the lattice, between the lattice and the kick and between the rest marker and the handling
// block, and those after the handling block, are the car's construction, which a tick only reads.
namespace tick_upper {

using word_record::Extent;

inline constexpr std::size_t count = 2;
inline constexpr std::array<Extent, count> spans{{
    tick_prefix::span(field::kick_speed, construction::rest_marker),
    {handling_base, handling_base + handling_bytes, 4},
}};
constexpr std::size_t words_of(const std::array<Extent, count>& all) {
  std::size_t n = 0;
  for (const Extent& e : all) n += (e.end - e.begin) / 4;
  return n;
}
inline constexpr std::size_t words = words_of(spans);

// Whole words past the lattice, in order and apart; the fields that the publication, the
// synchronisation and the handling write inside them, and the lattice's own fields outside.
static_assert(word_record::fits_bytes(spans, image_bytes) && word_record::disjoint(spans) &&
              spans[0].end % 4 == 0 && spans[0].end <= spans[1].begin &&
              lattice_base + lattice_nodes * lattice_stride <= spans[0].begin);
constexpr bool kept(Extent field) {
  return std::any_of(spans.begin(), spans.end(),
                     [&](const Extent& e) { return e.begin <= field.begin && field.end <= e.end; });
}
static_assert(kept(field::effect_marker.extent()) && kept(field::effect_timer.extent()) &&
              kept(field::impact_record.extent()) && kept(field::synchronized.extent()) &&
              kept(field::strained.extent()) && kept(field::settled_strain.extent()) &&
              kept(field::strain_ring.extent()) && kept(field::strain_index.extent()) &&
              kept(field::lattice_in_use.extent()) && kept(field::lattice_flag.extent()) &&
              kept(construction::rest_marker.extent()));
static_assert(!kept(field::lattice_dimensions.extent()) && !kept(field::lattice_origin.extent()) &&
              !kept(construction::deformation_owner.extent()));

}  // namespace tick_upper

}  // namespace quor_world::standard_image
