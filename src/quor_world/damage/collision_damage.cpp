/*
 * Turns one impact into damage of a car's handling block. `check` refuses cars and impacts outside
 * the supported ranges, and `apply` relies on those checks, so it has to run second; both
 * `calculate` functions keep that order. `apply` compares the impact with thresholds scaled by
 * mass, then judges the regions one after another on a local copy of the block. The random state
 * returned by one region feeds the next, so the order of the regions is part of the result. The
 * copy goes back into the car only after every region and the handling effects have succeeded, so
 * a refusal leaves the image as it was.
 */
#include "quor_world/damage/collision_damage.hpp"

#include <algorithm>

#include "quor_base/result.hpp"
#include "quor_world/damage/damage_region.hpp"
#include "quor_world/vehicle/image/image_fields.hpp"

namespace quor_world::collision_damage {

namespace {

namespace si = standard_image;
namespace f = standard_image::field;
namespace hb = standard_image::handling_block;
using si::HandlingField;

// The handling base is a byte offset, while the image is addressed in 32-bit words.
constexpr std::uint32_t block_word = si::handling_base / 4;

// The regions an impact reaches, in the order they are judged: each with its level and the damage
// group of its system.
struct Walk {
  HandlingField<float> level;
  // Selects the region's enable flag, centre, half extents and shape in the block.
  std::size_t region;
  hb::DamageGroup group;
};
constexpr std::array<Walk, 4> wheel_regions{{
    {hb::suspension_damage[0], 0, hb::suspension_group},
    {hb::suspension_damage[1], 1, hb::suspension_group},
    {hb::suspension_damage[2], 2, hb::suspension_group},
    {hb::suspension_damage[3], 3, hb::suspension_group},
}};
constexpr Walk driveshaft{hb::driveshaft_damage, hb::driveshaft_region, hb::driveshaft_group};
constexpr Walk turbo{hb::turbo_damage, hb::turbo_region, hb::turbo_group};
constexpr Walk radiator{hb::radiator_damage, hb::radiator_region, hb::radiator_group};
constexpr Walk exhaust{hb::exhaust_damage, hb::exhaust_region, hb::exhaust_group};
constexpr Walk gearbox{hb::gearbox_damage, hb::gearbox_region, hb::gearbox_group};

// Both bounds are per unit of mass: `apply` multiplies them by the car's mass before comparing
// them with the impact.
HandlingField<float> side_min(Side side) { return side == Side::collision ? hb::collision_min : hb::landing_min; }
HandlingField<float> side_max(Side side) { return side == Side::collision ? hb::collision_max : hb::landing_max; }

// The regions' strength: the damage model's scale times the two other wear scales.
float region_strength(si::ConstView car) {
  return get(car, si::in_image(hb::wear_scales[2])) * get(car, si::in_image(hb::wear_scales[0])) *
         get(car, si::in_image(hb::wear_scales[1]));
}

// The impact point in the car's frame.
Vec4 car_point(si::ConstView car, Vec4 point) {
  // Projecting the offset on the three axes gives x lateral, y up and z forward. For an unrotated
  // car at height 0.5, world (0, 0.5, 1.6) becomes (0, 0, 1.6). The result's w is 1 because the
  // region calculation refuses any other value.
  const Vec4 d = point - get(car, f::position);
  return {dot(d, get(car, f::lateral_axis)), dot(d, get(car, f::up_axis)), dot(d, get(car, f::forward_axis)), 1.0f};
}

// The enable flag of a region: 0 or 1 as a float, or a byte of 1 (which reads as the smallest float).
Result<std::uint8_t> enabled(si::ConstHandlingView block, std::size_t region) {
  const float e = get(block, hb::region_enable(region));
  // Written as a negated range so that a NaN is refused too.
  if (!(e >= 0.0f && e <= 1.0f)) return fail("invalid collision damage region enable");
  return static_cast<std::uint8_t>(e != 0.0f ? 1 : 0);
}

struct Judged {
  float fraction;
  float strength;
  Vec4 point;
};

// Gathers one region's inputs from the block, stores its new level there and returns the random
// state for the next region. On a refusal the level is not written.
Result<std::uint32_t> judge(si::HandlingView block, const Walk& walk, const Judged& j, std::uint32_t random) {
  QUOR_TRY(const std::uint8_t on, enabled(block, walk.region));
  damage_region::Input in;
  in.level = get(block, walk.level);
  in.point = j.point;
  in.fraction = j.fraction;
  in.gain = get(block, walk.group.scale);
  // The group's minor chance and scale are the calculation's second pair, its major ones the
  // first.
  in.second_chance = get(block, walk.group.minor_chance);
  in.first_chance = get(block, walk.group.major_chance);
  in.strength = j.strength;
  in.centre = get(block, hb::region_centre(walk.region));
  for (std::size_t a = 0; a < 3; ++a) in.half_extents[a] = get(block, hb::region_half_extents(walk.region)[a]);
  in.shape = get(block, hb::region_shape(walk.region));
  in.radius = get(block, hb::impact_radius);
  in.first_multiplier = get(block, hb::major_scale);
  in.second_multiplier = get(block, hb::minor_scale);
  in.random = random;
  in.enabled = on;
  QUOR_TRY(const auto out, damage_region::calculate(in));
  set(block, walk.level, out.level);
  return out.random;
}

}  // namespace

Result<void> check(si::ConstView car, const Impact& impact, Side side) {
  if (impact.point.w != 1.0f) return fail("invalid collision damage framing");
  // The size is tested first, so no field is read from an image of another length.
  if (car.words().size() != si::image_words || get(car, f::wheel_count) != 4 ||
      get(car, si::in_image(hb::second_owner)) != 0 || !positive(get(car, f::mass)) ||
      !all_finite(car, f::position, f::lateral_axis, f::up_axis, f::forward_axis)) {
    return fail("unsupported collision damage owner");
  }
  const float e = region_strength(car);
  if (!(e >= 0.0f && e <= 1000.0f)) return fail("unsupported collision damage gain");
  const float low = get(car, si::in_image(side_min(side)));
  const float high = get(car, si::in_image(side_max(side)));
  // The upper bound need only be finite here: a zero or negative one matters only once the lower
  // threshold is passed, and `apply` refuses it then.
  if (!finite(impact.strength) || !(impact.strength >= 0.0f) || !finite(low) || !(low >= 0.0f) || !finite(high) ||
      !finite(impact.point)) {
    return fail("unsupported collision damage threshold");
  }
  return {};
}

Result<Outcome> apply(si::View car, const Impact& impact, Side side, vehicle_handling::Queries queries) {
  const float mass = get(car, f::mass);
  // An impact exactly at the threshold does nothing: with mass 1200 and a lower bound of 1, a
  // strength of 1200 returns the random state undrawn.
  if (mass * get(car, si::in_image(side_min(side))) >= impact.strength) return Outcome{impact.random, false};
  const float divisor = mass * get(car, si::in_image(side_max(side)));
  if (!(divisor > 0.0f)) return fail("invalid active collision damage divisor");

  // The fraction is measured from zero, not from the lower threshold: strength 14400 with mass
  // 1200 and an upper bound of 20 gives 14400 / 24000 = 0.6. It is capped at 1, the most a region
  // accepts.
  const Judged j{std::min(impact.strength / divisor, 1.0f), region_strength(car), car_point(car, impact.point)};
  vehicle_handling::Block block{};
  std::copy_n(car.words().begin() + block_word, block.size(), block.begin());
  const si::HandlingView b(block);
  std::uint32_t random = impact.random;
  for (const Walk& w : wheel_regions) {
    QUOR_TRY(random, judge(b, w, j, random));
  }
  QUOR_TRY(random, judge(b, driveshaft, j, random));
  if (side == Side::collision) {
    // Only a car that has a turbo (its turbo box is there) can damage it.
    if (get(b, hb::region_enable(hb::turbo_region)) != 0.0f) {
      // When the flag is 0 the turbo is not judged at all, so out-of-range values in its other
      // fields cannot refuse the impact.
      QUOR_TRY(random, judge(b, turbo, j, random));
    }
    QUOR_TRY(random, judge(b, radiator, j, random));
  }
  QUOR_TRY(random, judge(b, exhaust, j, random));
  // The gearbox is vulnerable only just after a gear change.
  if (get(b, hb::gear_window_timer) > 0.0f) {
    QUOR_TRY(random, judge(b, gearbox, j, random));
  }

  // The effects follow the last region so that they see all the new levels; a damaged turbo lowers
  // the power output in the same call.
  QUOR_TRY(vehicle_handling::effects(block, queries, vehicle_handling::notifications_on));
  std::copy(block.begin(), block.end(), car.words().begin() + block_word);
  // Applied means that the threshold was passed, even if the impact reached no region.
  return Outcome{random, true};
}

Result<Outcome> calculate_in_place(si::View car, const Impact& impact, Side side, vehicle_handling::Queries queries) {
  QUOR_TRY(check(car, impact, side));
  return apply(car, impact, side, queries);
}

Result<Calculated> calculate_with_queries(std::span<const std::uint32_t> car, const Impact& impact, Side side,
                                          vehicle_handling::Queries queries) {
  QUOR_TRY(check(si::ConstView(car), impact, side));
  // The checks come before this copy, and the caller's words are only read.
  Calculated out{std::vector<std::uint32_t>(car.begin(), car.end()), impact.random, false};
  QUOR_TRY(const Outcome outcome, apply(si::View(out.image), impact, side, queries));
  out.random = outcome.random;
  out.applied = outcome.applied;
  return out;
}

}  // namespace quor_world::collision_damage
