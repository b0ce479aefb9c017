/*
 * Turns a block of vehicle properties and two axles' geometry into a word image that the physics
 * code reads, then adjusts that image in later set-up steps. The three initialize functions are
 * nested: the outer-wheel one calls the mutable-prelude one, which calls initialize_owned, where
 * the helpers run. The helpers share no state but the image and the Car's own members, and many
 * read back what an earlier one stored, so their order is part of the result. Steps that hand work
 * to the suspension, gearing or handling code pass a copy of part of the image and write the
 * answer back only when the call succeeds.
 */
#include "quor_tools/vehicle/standard_car.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "quor_base/result.hpp"
#include "quor_formats/vehicle/damage_boxes.hpp"
#include "quor_world/step/dynamics.hpp"
#include "quor_world/vehicle/steering/steering_control.hpp"
#include "quor_world/vehicle/steering/steering_geometry.hpp"
#include "quor_world/vehicle/suspension/suspension.hpp"
#include "quor_world/vehicle/suspension/suspension_context.hpp"
#include "quor_world/vehicle/driveline/vehicle_gearing.hpp"
#include "quor_world/vehicle/force/vehicle_handling.hpp"
#include "quor_world/vehicle/frame/vehicle_publication.hpp"

namespace quor_tools::standard_car {

namespace {

namespace si = quor_world::standard_image;
namespace f = si::field;
namespace wf = si::wheel_field;
namespace hb = si::handling_block;
namespace k = si::construction;
using quor_formats::vehicle::AxleGeometry;
using quor_formats::vehicle::WheelGeometry;
using quor_world::fail;
using quor_world::Vec4;

// The image is indexed in 32-bit words while the bases are byte offsets, hence the division by 4.
constexpr std::uint32_t properties_word = k::properties_base / 4;
constexpr std::uint32_t block_word = si::handling_base / 4;
// The driven wheels of each drive layout (1 rear, 2 all four, 3 front).
constexpr std::uint32_t rear_drive = 1;
constexpr std::uint32_t four_wheel_drive = 2;
constexpr std::uint32_t front_drive = 3;

bool front(std::size_t wheel) { return wheel < 2; }
// Wheels 0 and 1 take the front axle, 2 and 3 the rear.
const AxleGeometry& axle(const WheelGeometry& g, std::size_t wheel) { return front(wheel) ? g.front : g.rear; }
// Wheels 1 and 3 mirror the axle's lateral coordinate.
float side(std::size_t wheel, float x) { return wheel % 2 == 0 ? x : -x; }

// The mass has to pass this because engine_and_gearbox divides by it: a zero or extremely small
// mass would give an infinite inverse.
bool normal_positive(float v) { return quor_world::normal(v) && v > 0.0f; }

// The properties as the image holds them.
Properties properties_of(std::span<const std::uint32_t> words) {
  // The bytes are copied raw, so floats, integers and single bytes keep their exact bits, and the
  // result is a snapshot: later writes to the image do not change it.
  Properties p;
  std::memcpy(p.bytes.data(), words.data() + properties_word, k::properties_bytes);
  return p;
}

void store_properties(std::span<std::uint32_t> words, const Properties& p) {
  std::memcpy(words.data() + properties_word, p.bytes.data(), k::properties_bytes);
}

// Runs before any image exists, so a refused input costs nothing. Layouts outside 1 to 3 stop
// here, which is why drive() needs no final else. An axle radius may be 0, but an outer radius may
// not.
Result<void> check(const Properties& p, const WheelGeometry& g, const std::array<float, 4>& outer, float gravity) {
  const std::int32_t layout = p.i32(772);
  const float mass = p.f32(304);
  bool ok = p.i32(320) == 1 && p.u8(468) == 1 && p.u8(776) == 1 && layout >= 1 && layout <= 3 &&
            quor_world::finite(gravity) && gravity >= 0.0f && normal_positive(mass) && mass <= 1000000.0f;
  for (const float r : outer) ok = ok && normal_positive(r) && r <= 10.0f;
  for (const AxleGeometry* a : {&g.front, &g.rear}) {
    // Coordinates need only be finite. Their sign is left free because a file may give either side
    // of the car first.
    ok = ok && quor_world::finite(a->x) && quor_world::finite(a->y) && quor_world::finite(a->z) &&
         quor_world::finite(a->radius) && a->radius >= 0.0f && a->radius <= 10.0f;
  }
  if (!ok) return fail("unsupported cold Standard constructor input");
  return {};
}

// Writes only the values that are not zero, relying on the image having been zero-filled. It runs
// before the property tables are copied, so a table entry for the same field wins.
void fresh_defaults(si::View image, const Properties& p) {
  set(image, f::mass_scale, 1.0f);
  set(image, k::ride_height, p.f32(992));
  set(image, f::direct_gear_request, 10u);
  set(image, f::suspension_wheels, 4);
  set(image, f::publication_stage, si::PublicationStage::standard);
  set(image, f::collision_damage_enabled, std::uint8_t{1});
  set(image, f::collision_damage_applies, std::uint8_t{1});
  set(image, f::wheel_contact_enable, std::uint8_t{1});
  set(image, k::contact_flag, std::uint8_t{1});
  for (const auto unit : k::fresh_units) set(image, unit, 1.0f);
  set(image, f::lateral_axis, Vec4{1.0f, 0.0f, 0.0f, 0.0f});
  set(image, f::up_axis, Vec4{0.0f, 1.0f, 0.0f, 0.0f});
  set(image, f::forward_axis, Vec4{0.0f, 0.0f, 1.0f, 0.0f});
  set(image, f::position, Vec4{0.0f, 0.0f, 0.0f, 1.0f});
}

// Runs between the copies of table_a and table_b: it overrides the first where they meet and is
// overridden by the second. Part of what it sets is provisional and is written again at the end of
// initialize_owned.
void engine_and_gearbox(si::View image, const Properties& p) {
  set(image, f::inverse_mass, 1.0f / p.f32(304));
  set(image, f::second_ramp, 2.0f);
  for (const auto unit : {f::power_divisor, k::unit_8084, f::brake_scale, k::unit_7928, k::wear_rate,
                          k::grip_scales[0], k::downforce_scale, f::inertia_by_speed[10]}) {
    set(image, unit, 1.0f);
  }
  set(image, k::elapsed, 10.0f);
  set(image, f::engine_coupling, 2u);
  set(image, f::assisted_steering, std::uint8_t{1});

  // A zero flag selects power mode 3 and leaves the boost limit and boost gear untouched. Any
  // other value selects mode 1 and sets both to 8.
  const std::uint8_t boost = p.u8(1239);
  set(image, k::boost_flag, boost);
  set(image, k::boost_link, -1);
  if (boost != 0) {
    set(image, k::boost_limit, 8);
    set(image, k::boost_gear, 8);
    set(image, f::power_mode, 1);
  } else {
    set(image, f::power_mode, 3);
  }
  // The curve lies in the properties as consecutive floats from byte 500, so entry 2 comes from
  // byte 508. The floors start at byte 628 and are raised to at least 1. With 1.0f as the first
  // argument of std::max, a property that is not a number also gives 1.
  for (std::size_t j = 0; j < f::power_curve.size; ++j) set(image, f::power_curve[j], p.f32(500 + 4 * j));
  for (std::size_t j = 0; j < k::curve_floors.size; ++j) set(image, k::curve_floors[j], std::max(1.0f, p.f32(628 + 4 * j)));
  set(image, f::engine_inertia, p.f32(476));
  set(image, f::reference_speed, p.f32(480));
  set(image, f::drag_factor, p.f32(496));
  set(image, f::engine_speed_limit, p.f32(488));
  set(image, k::engine_layout, p.f32(740));
  set(image, k::engine_flag, p.u8(469));
  set(image, f::power_scale, 1.0f);
  set(image, f::power_setup, 1.0f);
  // Slot 0 is overwritten just below with the property of slot 1, so both hold P[796] during the
  // first gearing set-up. initialize_owned reloads all the ratios from the gear table before the
  // second one.
  for (std::size_t g = 0; g < f::gear_ratios.size; ++g) set(image, f::gear_ratios[g], p.f32(792 + 4 * g));
  set(image, f::gear_ratios[0], p.f32(796));
  set(image, k::gear_settings[0], p.f32(784));
  set(image, k::gear_settings[1], p.f32(780));
  set(image, k::gear_settings[2], p.f32(788));
  set(image, f::gear_index, 1u);
  set(image, f::time_since_shift, 1.0f);
  set(image, f::gearbox_settled, std::uint8_t{1});
  set(image, f::wheel_count, 4u);
}

// The value of the front or the rear property of a pair, the front's offset first.
float pair(const Properties& p, std::size_t wheel, std::size_t front_offset, std::size_t rear_offset) {
  return p.f32(front(wheel) ? front_offset : rear_offset);
}

// Works in two passes. The first fills each wheel's record and gathers raw positions; the second
// can only run once all four are known, since the shift that centres the car depends on every
// wheel.
void wheel_records(si::View image, const Properties& p, const WheelGeometry& g, const std::array<float, 4>& outer) {
  const float d = p.f32(992);
  std::array<Vec4, 4> positions{};
  for (std::size_t i = 0; i < 4; ++i) {
    const AxleGeometry& a = axle(g, i);
    // The height is lowered by d here, and the shift below takes d off again after averaging, so
    // the wheels end up d lower in total and not 2d.
    positions[i] = {side(i, a.x), a.y - d, a.z, 1.0f};
    // Binds a field to wheel i. The order of the writes matters for the cast top, which reads the
    // upper stop back from the image: a stop of 0.2 gives a cast top of 0.3, a stop of 0.45 stays
    // 0.45.
    const auto at = [i](auto field) { return si::wheel(i, field); };
    set(image, at(wf::body_link), static_cast<std::int32_t>(f::mass.offset));
    set(image, at(wf::heading_limit), p.f32(1068));
    set(image, at(wf::high_speed_factor), pair(p, i, 1084, 1080));
    set(image, at(wf::brake_capacity), pair(p, i, 1000, 996));
    set(image, at(wf::spin_inertia), pair(p, i, 1008, 1004));
    set(image, at(wf::upper_stop), pair(p, i, 1016, 1012));
    set(image, at(wf::cast_top), std::max(0.3f, get(image, at(wf::upper_stop))));
    set(image, at(wf::lower_stop), pair(p, i, 1024, 1020));
    set(image, at(wf::spring_rate), pair(p, i, 1040, 1036));
    set(image, at(wf::damping), pair(p, i, 1092, 1088));
    set(image, at(wf::anti_roll_gain), pair(p, i, 1048, 1044));
    set(image, at(wf::toe), pair(p, i, 1064, 1060));
    set(image, at(wf::rolling_drag), pair(p, i, 1460, 1464));
    set(image, at(wf::stop_travel), pair(p, i, 1056, 1052));
    set(image, at(wf::extension_factor), pair(p, i, 1108, 1104));
    set(image, at(wf::knee_speed), pair(p, i, 1100, 1096));
    set(image, at(wf::front), static_cast<std::uint8_t>(front(i) ? 1 : 0));
    set(image, at(wf::rolling_drag_relief), p.u8(front(i) ? 1468 : 1469));
    set(image, at(wf::load_grip_factor), 0.9f * pair(p, i, 1032, 1028));
    set(image, at(wf::steering_cos), 1.0f);
    set(image, at(wf::heading_cos), 1.0f);
    set(image, at(wf::grip_factor), 1.0f);
    set(image, at(wf::resolved_normal), Vec4{0.0f, 1.0f, 0.0f, 0.0f});
    set(image, at(wf::grip_scale), 1.0f);
    set(image, at(wf::brake_temperature), 293.15f);
    set(image, at(wf::radius), a.radius);
    set(image, at(wf::base_radius), a.radius);
    set(image, at(wf::outer_radius), outer[i]);
  }

  // Centred on the wheels' middle, on the ground, and along the car at the balance point.
  const float lateral = -(positions[0].x + positions[1].x + positions[2].x + positions[3].x) / 4.0f;
  // Sum over the wheels of the height of each tyre's lowest point, which is the centre minus the
  // radius. It is divided by 4 below to give the mean ground level.
  float ground = 0.0f;
  for (std::size_t i = 0; i < 4; ++i) ground = ground + (positions[i].y - axle(g, i).radius);
  // The lift scales with the two axles' track widths. A file gives the right wheels' lateral offset
  // with its sign (negative in the car frame, where the right side lies at negative x); the width
  // is the distance between the wheels of an axle whichever side the file puts first.
  const float tracks = std::fabs(positions[0].x - positions[1].x) + std::fabs(positions[2].x - positions[3].x);
  // Example: axle height 0.3, radius 0.3, d 0.1, P[336] 0.3 and two tracks of 1.5. The sum is 4 ×
  // (0.2 - 0.3) = -0.4, the shift is 0.1 - (0.1 + 0.45) = -0.45, and a wheel rests at 0.2 - 0.45 =
  // -0.25.
  const float vertical = -(1.0f / 4.0f) * ground - (d + 0.5f * p.f32(336) * tracks);
  const float front_z = (positions[0].z + positions[1].z) / 2.0f;
  const float rear_z = (positions[2].z + positions[3].z) / 2.0f;
  // P[340] places the origin between the axles: 0 puts it at the front axle, 1 at the rear. With
  // the axles at 1.4 and -1.2 and a value of 0.5 the reference is 0.1, and the wheels rest at 1.3
  // and -1.3.
  const float reference = front_z + (rear_z - front_z) * p.f32(340);
  for (std::size_t i = 0; i < 4; ++i) {
    // The same shift is stored below as reference_shift, so that geometry given in file
    // coordinates, such as the damage boxes, can be moved into this frame later.
    const Vec4& q = positions[i];
    set(image, si::wheel(i, wf::rest_position), Vec4{q.x + lateral, q.y + vertical, q.z - reference, 1.0f});
  }
  set(image, f::reference_shift, Vec4{lateral, vertical, -reference, 0.0f});
}

// The driven wheels of the drive layout, with each wheel's share of the torque.
std::vector<std::uint64_t> drive(si::View image, const Properties& p) {
  // The cast cannot produce a wrapped value, because check() has already limited the layout to 1,
  // 2 or 3.
  const std::uint32_t layout = static_cast<std::uint32_t>(p.i32(772));
  std::vector<std::uint64_t> driven;
  std::array<float, 4> share{};
  if (layout == rear_drive) {
    driven = {2, 3};
    share = {0.0f, 0.0f, 0.5f, 0.5f};
  } else if (layout == four_wheel_drive) {
    // The rear wheels come first here, and both the returned list and the records in the image
    // keep that order.
    driven = {2, 3, 0, 1};
    // P[1304] is the front axle's part of the torque, halved for each wheel. A value of 0.4 gives
    // 0.2 to each front wheel and 0.3 to each rear wheel, which adds up to 1.
    const float front_share = 0.5f * p.f32(1304);
    const float rear_share = 0.5f * (1.0f - p.f32(1304));
    share = {front_share, front_share, rear_share, rear_share};
  } else if (layout == front_drive) {
    driven = {0, 1};
    share = {0.5f, 0.5f, 0.0f, 0.0f};
  }
  for (std::size_t i = 0; i < 4; ++i) set(image, si::wheel(i, wf::drive_share), share[i]);
  // Stores record offsets and not wheel numbers. Slots past the driven count are not written, so a
  // reader has to go by the count.
  for (std::size_t j = 0; j < driven.size(); ++j) {
    set(image, k::driven_records[j], static_cast<std::int32_t>(si::wheel_record(driven[j])));
  }
  set(image, k::driven_count, static_cast<std::int32_t>(driven.size()));
  return driven;
}

// Reads the rest positions and spring rates back from the image, so it has to follow wheel_records
// and the table copies.
Result<void> rest_and_steering(si::View image, const Properties& p, float gravity) {
  std::array<float, 4> z{};
  std::array<float, 4> rates{};
  std::array<Vec4, 4> positions{};
  for (std::size_t i = 0; i < 4; ++i) {
    const Vec4 rest = get(image, si::wheel(i, wf::rest_position));
    z[i] = rest.z;
    rates[i] = get(image, si::wheel(i, wf::spring_rate));
    // The fourth component carries the spring rate here, not the 1 of a point, so these vectors
    // must not be passed through a transform.
    positions[i] = {rest.x, rest.y, rest.z, rates[i]};
  }
  QUOR_TRY(const auto preloads, quor_world::suspension::rest_preloads(z, rates, get(image, f::mass), gravity));
  for (std::size_t i = 0; i < 4; ++i) set(image, si::wheel(i, wf::spring_rest), preloads[i]);

  // The geometry names the two steered wheels by index. They are stored as record offsets, the
  // same form as the driven wheels.
  QUOR_TRY(const auto geometry, quor_world::steering_geometry::initialize(positions, p.f32(832)));
  set(image, f::steering_lock, geometry.lock);
  set(image, f::steered_b, static_cast<std::int32_t>(si::wheel_record(geometry.b)));
  set(image, f::steered_a, static_cast<std::int32_t>(si::wheel_record(geometry.a)));
  set(image, f::steering_track, geometry.track);
  set(image, f::wheelbase, geometry.wheelbase);
  return {};
}

// Starts by zeroing a range of the image, so whatever earlier steps left there is lost. The seed
// draws, the third property table and the duplicates therefore have to come afterwards.
void upper_defaults(si::View image, const Properties& p) {
  // The range is half open: the word at cleared_end is not cleared.
  std::fill(image.words().begin() + k::cleared_begin / 4, image.words().begin() + k::cleared_end / 4, 0u);
  set(image, f::lattice_spacing, 1.0f);
  set(image, k::lattice_limits[0], 0.75f);
  set(image, k::lattice_limits[1], 0.75f);
  set(image, k::lattice_unit, 1.0f);
  set(image, f::impact_record, -1);
  set(image, k::lattice_second_unit, 1.0f);
  set(image, f::effect_marker, -1.0f);
  set(image, f::effect_event, quor_world::vehicle_publication::published_event);
  set(image, k::lattice_word, 4);
  set(image, k::rest_marker, static_cast<std::int32_t>(k::cleared_end));
  set(image, f::publication_switch, std::uint8_t{1});
  set(image, k::wheel_health_link, -1);
  set(image, si::in_image(hb::last_gear), 0xFFFFFFFFu);
  set(image, si::in_image(hb::event_code), quor_world::vehicle_handling::no_event);
  set(image, si::in_image(hb::shake_output), quor_world::from_bits(0xFFC00000u));
  for (const auto unit : {hb::power_output, hb::driveshaft_output, hb::lock_outputs[0], hb::lock_outputs[1],
                          hb::spoiler_output}) {
    set(image, si::in_image(unit), 1.0f);
  }
  for (std::size_t i = 0; i < 4; ++i) {
    set(image, si::in_image(hb::wheel_outputs(i).spring), 1.0f);
    set(image, si::in_image(hb::wheel_outputs(i).brake), 1.0f);
  }
  // Each wheel owns ten consecutive floats, five pairs of 0 and its radius. Wheel 2, pair 3 goes
  // to entries 26 and 27.
  for (std::size_t i = 0; i < 4; ++i) {
    const float radius = get(image, si::wheel(i, wf::base_radius));
    set(image, si::wheel(i, wf::radius), radius);
    for (std::size_t s = 0; s < 5; ++s) {
      set(image, f::radius_samples[10 * i + 2 * s], 0.0f);
      set(image, f::radius_samples[10 * i + 2 * s + 1], radius);
    }
  }
  for (std::size_t j = 0; j < k::half_settings.size; ++j) set(image, k::half_settings[j], 0.5f);
  set(image, k::half_settings[k::front_brake_share], p.f32(996) / (p.f32(996) + p.f32(1000)));
  set(image, k::setup_toe[0], p.f32(1060));
  set(image, k::setup_toe[1], p.f32(1064));
  set(image, k::setup_camber[0], (p.f32(1332) + p.f32(1328)) / 2.0f);
  set(image, k::setup_camber[1], (p.f32(1324) + p.f32(1320)) / 2.0f);
  for (std::size_t j = 0; j < k::unset_words.size; ++j) set(image, k::unset_words[j], 0xFFFFFFFFu);
  // Starting from 0 keeps a negative ratio from ever being the largest. Ratios of -3.0, 3.5 and
  // 2.0 give 3.5, and the limit below becomes 1.15 × 3.5 = 4.025.
  float largest = 0.0f;
  for (std::size_t g = 0; g < k::gear_table.size; ++g) {
    set(image, k::gear_table[g], p.f32(792 + 4 * g));
    largest = std::max(largest, p.f32(792 + 4 * g));
  }
  set(image, k::first_gear_limit, 0.95f * p.f32(796));
  set(image, k::ratio_limit, 1.15f * largest);
}

// The first draws of the damage generator: the steering reset of a car without a handling record
// (no misalignment, lock factors in [0, 1]).
void damage_seed_draws(Car& car) {
  const si::View image(car.image);
  // The seed is stepped before it is used. On the path through initialize_with_mutable_prelude
  // this is the second step, since the identity was stepped once on the way in.
  car.damage_seed = identity_step(car.damage_seed);
  const auto draws = quor_base::must(quor_world::steering_control::reset(car.damage_seed, {}));
  for (std::size_t i = 0; i < 4; ++i) set(image, si::in_image(hb::misalignment[i]), draws.misalignment[i]);
  set(image, si::in_image(hb::lock_factors[0]), draws.factor_b);
  set(image, si::in_image(hb::lock_factors[1]), draws.factor_a);
  // Keeping the advanced seed lets configure_handling carry on the random sequence instead of
  // repeating these draws.
  car.damage_seed = draws.seed;
}

// Runs before the gear ratios are reloaded from the gear table, so the copy is of the ratios as
// the first gearing set-up left them. Moving it below that loop would change the copied values.
void duplicates(si::View image) {
  for (std::size_t g = 0; g < f::gear_ratios.size; ++g) set(image, k::gear_ratios_copy[g], get(image, f::gear_ratios[g]));
  for (std::size_t i = 0; i < 4; ++i) {
    set(image, k::wheel_heights[i], get(image, si::wheel(i, wf::rest_position)).y);
    set(image, k::wheel_cast_tops[i], get(image, si::wheel(i, wf::cast_top)));
  }
}

// How the body's ends move under a unit downward push at the downforce's balance point: the
// vertical velocities at the rear and the front axle, negated.
Result<void> pitch_response(si::View image) {
  namespace dyn = quor_world::dynamics;
  const float balance = get(image, k::downforce_balance);
  const float zf = get(image, si::wheel(0, wf::rest_position)).z;
  const float zr = get(image, si::wheel(2, wf::rest_position)).z;
  // The balance runs from 0 at the front axle to 1 at the rear. With axles at 1.3 and -1.3, a
  // balance of 0.25 puts the push at 0.65. The balance must already have had its default put in.
  const float za = zf * (1.0f - balance) + zr * balance;
  const dyn::MassView body{quor_world::Mat4::identity(), get(image, f::mass), get(image, f::inertia[0]),
                           get(image, f::inertia[1]), get(image, f::inertia[2])};
  // The body starts with no linear or angular velocity, so the outcome reflects only its mass, its
  // inertia and where the push lands.
  QUOR_TRY(const auto pushed, dyn::apply_impulse(body, Vec4{}, Vec4{}, Vec4{0.0f, -1.0f, 0.0f, 0.0f},
                                                 Vec4{0.0f, 0.0f, za, 0.0f}));
  const dyn::MotionView motion{pushed.linear, pushed.angular, Vec4{}};
  QUOR_TRY(const Vec4 rear, dyn::point_velocity(motion, Vec4{0.0f, 0.0f, zr, 0.0f}));
  QUOR_TRY(const Vec4 front_end, dyn::point_velocity(motion, Vec4{0.0f, 0.0f, zf, 0.0f}));
  set(image, k::pitch_response[0], -rear.y);
  set(image, k::pitch_response[1], -front_end.y);
  return {};
}

// The largest of the engine curve's 31 entries, and of each over its engine speed.
void curve_maxima(si::View image) {
  // k × 16000 / 31 revolutions per minute, in radians per second.
  constexpr float step = 54.0489044f;
  float peak = 0.0f;
  float ratio = 0.0f;
  // Entry 0 is left out of both maxima: it belongs to engine speed 0, and dividing by that would
  // give infinity or no number at all.
  for (std::size_t j = 1; j < f::power_curve.size; ++j) {
    const float c = get(image, f::power_curve[j]);
    peak = std::max(peak, c);
    // Example: a curve value of 540.489 at entry 10 is divided by 10 × 54.0489, which gives 1.0.
    ratio = std::max(ratio, c / (static_cast<float>(j) * step));
  }
  set(image, f::reverse_power, peak);
  set(image, k::curve_peak_ratio, ratio);
}

// S(h, v): v held to the set-up range whose upper end is P[h] and lower end P[h + 120]; the
// lower end when the range is empty, 0 when the range is not a number.
float setup(const Properties& p, std::size_t h, float v) {
  const float hi = p.f32(h);
  const float lo = p.f32(h + 120);
  // The test of hi against lo also guards the division. With a range of 2 to 10, v = 5 gives t =
  // 0.375 and returns 5, while v = 12 is held to 10, gives t = 1 and returns 10.
  const float t = hi > lo ? (std::min(std::max(v, lo), hi) - lo) / (hi - lo) : 0.0f;
  // Catches a v that is not a number: such a value passes through std::max and std::min unchanged
  // and would otherwise end up in the image.
  if (std::isnan(t)) return 0.0f;
  return lo + (hi - lo) * t;
}

// Where each axle's wheel set-up takes its values from: the set-up range (by its upper end) and
// the property of each row.
struct AxleSetup {
  // All members are byte offsets into the properties, not values. A range of 64 means an upper end
  // at P[64] and a lower end at P[184].
  std::size_t camber_range;
  std::array<std::size_t, 2> cambers;
  std::size_t toe_range;
  std::size_t toe;
  std::size_t spring_range;
  std::size_t spring;
  std::size_t damping_range;
  std::size_t damping;
  std::size_t high_speed_range;
  std::size_t high_speed;
  // The extension and the knee have no range of their own here. Their ranges, at 104 and 108, are
  // shared by both axles and are applied to the axles' mean in apply_default_wheel_setup.
  std::size_t extension;
  std::size_t anti_roll_range;
  std::size_t anti_roll;
  std::size_t knee;
};
// The initialisers go by position, so adding or moving a member of AxleSetup means changing both
// rows.
constexpr AxleSetup front_setup{64, {1328, 1332}, 72, 1060, 80, 1036, 88, 1088, 92, 1080, 1104, 176, 1044, 1096};
constexpr AxleSetup rear_setup{68, {1320, 1324}, 76, 1064, 84, 1040, 96, 1092, 100, 1084, 1108, 180, 1048, 1100};

}  // namespace

// A length of 1 copies one byte and leaves its neighbours alone; any other length copies one whole
// word. Words move as raw bits, so floats need no separate case.
void Car::copy(std::span<const k::PropertyCopy> table, const Properties& p) {
  const si::View view(image);
  for (const auto& c : table) {
    if (c.length == 1) {
      set(view, si::Field<std::uint8_t>{c.to}, p.u8(c.from));
    } else {
      set(view, si::Field<std::uint32_t>{c.to}, p.u32(c.from));
    }
  }
}

Result<void> Car::shift() {
  // Needs driven_wheels to be filled already. The work is done on a copy of the image's prefix, so
  // a failure leaves the image as it was.
  quor_world::vehicle_gearing::Context context{driven_wheels, {}};
  std::copy_n(image.begin(), si::prefix_words, context.state.begin());
  QUOR_TRY(const auto shifted, quor_world::vehicle_gearing::initialize(context));
  std::copy(shifted.state.begin(), shifted.state.end(), image.begin());
  return {};
}

Result<Car> initialize_owned(const Properties& p, const WheelGeometry& g, const std::array<float, 4>& outer,
                             std::uint32_t seed, bool fresh_image, float gravity) {
  QUOR_TRY(check(p, g, outer, gravity));
  // Zero-filling matters: the helpers set only some of the fields and count on the rest being 0.
  Car car{std::vector<std::uint32_t>(si::image_words, 0u), {}, seed};
  const si::View image(car.image);
  // The properties copy is stored only for a fresh image. The two default set-ups read their input
  // from that copy, so they need an image built with this flag on.
  if (fresh_image) {
    store_properties(car.image, p);
    fresh_defaults(image, p);
  }
  // The three table copies are placed between the helpers on purpose: where two steps write the
  // same field, the later one decides.
  car.copy(k::table_a, p);
  engine_and_gearbox(image, p);
  wheel_records(image, p, g, outer);
  car.copy(k::table_b, p);
  // Has to come before the first shift(), which hands this list to the gearing code.
  car.driven_wheels = drive(image, p);
  QUOR_TRY(rest_and_steering(image, p, gravity));
  QUOR_TRY(car.shift());

  upper_defaults(image, p);
  damage_seed_draws(car);
  car.copy(k::table_c, p);
  set(image, k::air_density_scale, 1.0f);
  set(image, k::grip_scales[1], 1.0f);
  // A balance of exactly 0 counts as not given and becomes the midpoint between the axles. This
  // has to precede pitch_response, which reads the balance.
  if (get(image, k::downforce_balance) == 0.0f) set(image, k::downforce_balance, 0.5f);
  duplicates(image);
  QUOR_TRY(pitch_response(image));
  curve_maxima(image);

  set(image, f::stall_guard_scale, p.f32(1336));
  set(image, f::standstill_hold, p.u8(1241));
  // Puts the real slot 0 back, which engine_and_gearbox had filled with the value of slot 1.
  for (std::size_t g2 = 0; g2 < f::gear_ratios.size; ++g2) set(image, f::gear_ratios[g2], get(image, k::gear_table[g2]));
  // These were already set to 1 early on. Writing them again makes the second gearing set-up start
  // from 1 whatever the steps in between wrote.
  for (const auto unit : {f::power_scale, k::unit_8084, f::brake_scale, k::unit_7928, k::wear_rate}) {
    set(image, unit, 1.0f);
  }
  // The thresholds are worked out a second time because the gear ratios and scales have changed
  // since the first call.
  QUOR_TRY(car.shift());
  return car;
}

Result<Car> initialize_with_mutable_prelude(const Properties& p, const WheelGeometry& g,
                                            const std::array<float, 4>& outer, std::uint32_t identity, float gravity) {
  // For identity 0 the seed passed on is 3180927174, the constant of the step.
  QUOR_TRY(auto car, initialize_owned(p, g, outer, identity_step(identity), true, gravity));
  const si::View image(car.image);
  // Only the fourth component changes: it is set to 1 so that each centre is a point, and the
  // coordinates stay as they are.
  for (std::size_t r = 0; r < hb::region_count; ++r) {
    Vec4 centre = get(image, si::in_image(hb::region_centre(r)));
    centre.w = 1.0f;
    set(image, si::in_image(hb::region_centre(r)), centre);
  }
  for (std::size_t s = 0; s < hb::wear_scales.size; ++s) set(image, si::in_image(hb::wear_scales[s]), 1.0f);
  set(image, si::in_image(hb::impact_scale), 1.0f);
  // Replaces only the bits under the mask and keeps the rest of the event word.
  const auto event = si::in_image(hb::event_word);
  set(image, event, (get(image, event) & ~quor_world::vehicle_handling::notifications_byte) |
                        quor_world::vehicle_handling::notifications_enabled);
  return car;
}

Result<Car> initialize_with_outer_wheels(const Properties& p, const WheelGeometry& g, const std::array<float, 4>& widths,
                                         std::uint32_t identity, float gravity) {
  for (const float w : widths) {
    // Written as !(w > 0.0f) so that zero, negative values and anything that is not a number are
    // all refused.
    if (!quor_world::finite(w) || !(w > 0.0f) || w > 10.0f) return fail("invalid outer wheel widths");
  }
  std::array<float, 4> outer{};
  // An axle radius of 0.35 gives an outer radius of 0.28. A radius of 0 gives 0, which check()
  // then refuses, so this path needs both axles to have a positive radius.
  for (std::size_t i = 0; i < 4; ++i) outer[i] = 0.8f * axle(g, i).radius;
  QUOR_TRY(auto car, initialize_with_mutable_prelude(p, g, outer, identity, gravity));
  const si::View image(car.image);
  for (std::size_t i = 0; i < 4; ++i) {
    // The mounts get the shifted rest positions for now; configure_suspension replaces them with
    // the unshifted axle coordinates.
    const Vec4 rest = get(image, si::wheel(i, wf::rest_position));
    const float radius = axle(g, i).radius;
    set(image, f::suspension_mounts[i], rest);
    set(image, si::in_image(hb::region_centre(i)), rest);
    set(image, k::axle_radii[i], radius);
    set(image, k::outer_radii[i], 0.8f * radius);
    set(image, k::outer_widths[i], widths[i]);
    // Regions 0 to 3 belong to the wheels in wheel order: the width goes across the car and the
    // radius along the other two axes. The enable flag is written as a single byte, which leaves
    // the other bytes of its word alone.
    const auto half = hb::region_half_extents(i);
    const float wheel_radius = get(image, si::wheel(i, wf::radius));
    set(image, si::in_image(half[0]), widths[i]);
    set(image, si::in_image(half[1]), wheel_radius);
    set(image, si::in_image(half[2]), wheel_radius);
    set(image, si::in_image(hb::region_shape(i)), 0.0f);
    set(image, si::Field<std::uint8_t>{si::in_image(hb::region_enable(i)).offset}, std::uint8_t{1});
  }
  return car;
}

Result<void> Car::configure_suspension(const WheelGeometry& g) {
  // The mounts are written into this copy and not into the image, so if the set-up fails, the old
  // mounts stay along with everything else.
  si::Prefix prefix{};
  std::copy_n(image.begin(), si::prefix_words, prefix.begin());
  const si::View view(prefix);
  for (std::size_t i = 0; i < 4; ++i) {
    const AxleGeometry& a = axle(g, i);
    set(view, f::suspension_mounts[i], Vec4{side(i, a.x), a.y, a.z, 1.0f});
  }
  QUOR_TRY(const auto configured, quor_world::suspension_context::initialize(prefix));
  std::copy(configured.begin(), configured.end(), image.begin());
  return {};
}

std::expected<void, quor_formats::Error> Car::configure_damage_regions(const quor_formats::binxml::Document& document) {
  namespace boxes = quor_formats::damage_boxes;
  QUOR_TRY(const boxes::Regions regions, boxes::read(document));
  const si::View view(image);
  // This is the shift wheel_records stored. Passing it to apply brings the boxes into the frame
  // the wheels already use. Its fourth component is 0.
  const Vec4 shift = get(view, f::reference_shift);
  const std::array<float, 4> offset{shift.x, shift.y, shift.z, shift.w};
  // The five slots, worked on a copy: an error leaves them as they were.
  std::array<boxes::AppliedRegion, 5> slots{};
  std::array<bool, 5> kept{};
  for (std::size_t s = 0; s < 5; ++s) {
    // The first absent region ends the list, so a present one after a gap is ignored. If regions
    // 0, 1 and 3 are present, only 0 and 1 are kept.
    if (regions[s].present == 0) break;
    const std::size_t r = hb::gearbox_region + s;
    // Each slot starts from the region's current contents, because apply works on an existing slot
    // and not on an empty one.
    const Vec4 centre = get(view, si::in_image(hb::region_centre(r)));
    boxes::AppliedRegion& slot = slots[s];
    slot.centre = {centre.x, centre.y, centre.z, centre.w};
    for (std::size_t a = 0; a < 3; ++a) slot.size[a] = get(view, si::in_image(hb::region_half_extents(r)[a]));
    slot.weights = {get(view, si::in_image(hb::region_shape(r))), get(view, si::in_image(hb::region_enable(r)))};
    QUOR_TRY(boxes::apply(regions[s], offset, slot));
    kept[s] = true;
  }
  // Writing starts only after every box has been applied, so an error cannot leave some regions
  // new and others old.
  for (std::size_t s = 0; s < 5; ++s) {
    const std::uint32_t at = si::handling_base + hb::region(hb::gearbox_region + s);
    if (!kept[s]) {
      // An unused slot is zeroed over its full stride. A kept slot has only its centre, extents,
      // shape and enable words replaced, and its other words stay.
      std::fill_n(image.begin() + at / 4, hb::region_stride / 4, 0u);
      continue;
    }
    const boxes::AppliedRegion& slot = slots[s];
    const std::size_t r = hb::gearbox_region + s;
    set(view, si::in_image(hb::region_centre(r)), Vec4{slot.centre[0], slot.centre[1], slot.centre[2], slot.centre[3]});
    for (std::size_t a = 0; a < 3; ++a) set(view, si::in_image(hb::region_half_extents(r)[a]), slot.size[a]);
    set(view, si::in_image(hb::region_shape(r)), slot.weights[0]);
    set(view, si::in_image(hb::region_enable(r)), slot.weights[1]);
  }
  return {};
}

Result<void> Car::configure_handling(const quor_formats::handling_damage::Configuration& record, bool flag) {
  quor_world::vehicle_handling::Block block{};
  // The reset gets a copy of the handling block. The block and the seed are replaced together
  // after success, so after a failure the two still match.
  std::copy_n(image.begin() + block_word, block.size(), block.begin());
  QUOR_TRY(const auto reset, quor_world::vehicle_handling::reset(block, record.slots, damage_seed,
                                                                 flag ? quor_world::vehicle_handling::notifications_on : 0));
  std::copy(reset.block.begin(), reset.block.end(), image.begin() + block_word);
  damage_seed = reset.seed;
  return {};
}

// Touches only engine fields and cannot fail. The starter is cleared through a 32-bit field at its
// offset, so the whole word becomes 0 whatever type the field itself has.
void Car::reset_engine() {
  const si::View view(image);
  for (const auto one : {f::drag_scale, f::drag_relief, f::power_setup, f::stall_guard_draw}) set(view, one, 1.0f);
  for (const auto zero : {f::over_revving, f::shake_offset, f::shake_velocity, f::drive_torque, k::previous_engine_speed,
                          f::engine_phase, f::misfire_timer, k::engine_rest, f::launch_phase}) {
    set(view, zero, 0.0f);
  }
  set(view, si::Field<std::uint32_t>{f::starter.offset}, 0u);
  set(view, f::foreign_engine, 0u);
  set(view, f::time_since_cut, 9999.0f);
}

void apply_default_downforce_setup(std::span<std::uint32_t> words) {
  const Properties p = properties_of(words);
  const si::View image(words);
  const float a = setup(p, 172, p.f32(344));
  set(image, k::downforce_coefficients[0], a);
  // The drag follows a fifth of the relative change in downforce. If P[344] is 2 and the range
  // holds it to 1.5, the factor is 0.2 × 0.75 + 0.8 = 0.95; an unchanged value gives 1. When
  // P[344] is 0 there is no ratio to form, and the drag stays as it was.
  if (p.f32(344) != 0.0f) set(image, k::air_drag[2], p.f32(332) * (0.2f * a / p.f32(344) + 0.8f));
}

void apply_default_wheel_setup(std::span<std::uint32_t> words) {
  const Properties p = properties_of(words);
  const si::View image(words);
  // The extension limit applies to the mean of the two axles' products of damping and extension,
  // not to each axle by itself.
  const float u = (p.f32(1092) * p.f32(1108) + p.f32(1088) * p.f32(1104)) / 2.0f;
  const float z = setup(p, 104, u);
  // Picks the end of the range away from the side where the mean overshoots, as the fixed point
  // for scaling both axles. For a range of 2 to 10 and a mean of 12, the mean is held to 10 and
  // the fixed end is 2.
  const float a = u <= z ? p.f32(104) : p.f32(224);
  // Here that gives 8 / 10 = 0.8, so products of 14 and 10 become 11.6 and 8.4, whose mean is the
  // allowed 10. A mean inside the range gives 1 and changes nothing. The threshold avoids dividing
  // by almost 0; the ratio 0 then puts both axles at the fixed end.
  const float ta = std::fabs(u - a) >= 0.001f ? (z - a) / (u - a) : 0.0f;
  const float y = (p.f32(1096) + p.f32(1100)) / 2.0f;
  // The same scheme for the knee speed. With a range of 5 to 8 and a mean of 4, the mean is held
  // to 5, the fixed end is 8 and the ratio is -3 / -4 = 0.75, so knees of 3 and 5 become 4.25 and
  // 5.75.
  const float x = setup(p, 108, y);
  const float b = y <= x ? p.f32(108) : p.f32(228);
  const float tb = std::fabs(y - b) >= 0.001f ? (x - b) / (y - b) : 0.0f;
  // The count comes from the image, so it is capped at the four wheel records; a count of 0
  // changes no wheel.
  const std::uint32_t count = std::min<std::uint32_t>(get(image, f::wheel_count), 4);
  for (std::size_t i = 0; i < count; ++i) {
    const auto at = [i](auto field) { return si::wheel(i, field); };
    // The row is chosen by the sign of the rest position along the car and not by the wheel's
    // index. A wheel at exactly 0 takes rear_setup.
    const AxleSetup& axle = get(image, at(wf::rest_position)).z > 0.0f ? front_setup : rear_setup;
    const float damping = p.f32(axle.damping);
    // The high-speed factor is limited as a product with the raw damping and then divided by this
    // limited gain. With damping 4 held to 3 and a factor of 0.5, the product 2 is in range and
    // the stored factor is 2 / 3, so gain times factor is still 2.
    const float gain = setup(p, axle.damping_range, damping);
    set(image, at(wf::camber), setup(p, axle.camber_range, (p.f32(axle.cambers[0]) + p.f32(axle.cambers[1])) / 2.0f));
    set(image, at(wf::toe), setup(p, axle.toe_range, p.f32(axle.toe)));
    set(image, at(wf::spring_rate), setup(p, axle.spring_range, p.f32(axle.spring)));
    set(image, at(wf::damping), gain);
    set(image, at(wf::high_speed_factor), setup(p, axle.high_speed_range, damping * p.f32(axle.high_speed)) / gain);
    set(image, at(wf::extension_factor), (a + (damping * p.f32(axle.extension) - a) * ta) / damping);
    set(image, at(wf::anti_roll_gain), setup(p, axle.anti_roll_range, p.f32(axle.anti_roll)));
    set(image, at(wf::knee_speed), b + tb * (p.f32(axle.knee) - b));
  }
}

}  // namespace quor_tools::standard_car
