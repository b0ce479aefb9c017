/*
 * Applies one impact to a car image in place and builds the event records for it. The inputs go
 * through the local range checks and then the collision damage's own check before the first write.
 * The damage step then runs on the scaled strength and may advance the random state, while the
 * timer, the handling cap and the events use the strength as it was given. The returned random
 * state is the one the caller must carry on with.
 */
#include "quor_world/damage/body_impact.hpp"

#include <algorithm>
#include <cmath>

#include "quor_base/result.hpp"
#include "quor_world/damage/collision_damage.hpp"
#include "quor_world/vehicle/image/image_fields.hpp"
#include "quor_world/vehicle/image/standard_image.hpp"

namespace quor_world::body_impact {

namespace {

namespace si = standard_image;
namespace f = standard_image::field;

// Every refusal by the local checks carries this one text; a refusal by the collision damage keeps
// its own.
constexpr std::string_view unsupported = "unsupported body impact context";

bool within(float value, float low, float high) { return value >= low && value <= high; }
// Finite and of magnitude at most `limit`; a NaN fails both comparisons.
bool bounded(float value, float limit) { return finite(value) && std::fabs(value) <= limit; }
bool bounded(const Vec4& v, float limit) {
  return bounded(v.x, limit) && bounded(v.y, limit) && bounded(v.z, limit) && bounded(v.w, limit);
}

bool valid_parameters(const Parameters& p) {
  return within(p.damage_multiplier, 0.0f, 1000.0f) && within(p.strong_impact, 0.0f, 1000.0f) &&
         within(p.slow_speed, 0.0f, 1e9f) && within(p.cap_slope, 0.0f, 1000.0f) && within(p.cap_span, 0.0f, 1000.0f) &&
         within(p.cap_floor, 0.0f, 1000.0f);
}

// The checks on the car and the impact that come before the collision damage's own.
bool valid(si::ConstView car, Vec4 velocity, const Impact& impact, std::uint32_t side, const Parameters& p) {
  // The length is checked first because the reads below use fixed offsets into the image.
  if (car.words().size() != si::image_words || side > 1) return false;
  // The word at 2832 must stay below 2^25: its top byte, the damage switch at 2835, is 0 or 1.
  if (get(car, f::deforming_frame) != 0 || get(car, f::impact_guard) != 0 || get(car, f::collision_damage_enabled) > 1 ||
      get(car, f::collision_damage_applies) > 1) {
    return false;
  }
  if (!finite(impact.point) || impact.point.w != 1.0f || !bounded(impact.vector, 1000.0f)) return false;
  // The marker for no strength is matched exactly; any other value must lie in 0 to 1e9, so even
  // the float just below the marker is refused.
  if (!finite(impact.strength) || !(impact.strength == no_strength || within(impact.strength, 0.0f, 1e9f))) return false;
  if (!within(impact.spread, 0.0f, 0.1f) || !valid_parameters(p)) return false;
  if (!within(get(car, f::mass), 0.0f, 1e9f) || !within(get(car, f::inverse_mass), 0.0f, 1000.0f)) return false;
  return bounded(get(car, f::rest_hold_timer), 1000.0f) && bounded(get(car, f::suspension_scale), 1000.0f) &&
         bounded(velocity, 10000.0f);
}

Event event(std::uint32_t kind, const Impact& impact, std::uint32_t side) {
  // Negation covers all four lanes, so a w of 0 is reported to the second body as -0, which has
  // different bits.
  const Vec4 v = side == 1 ? -impact.vector : impact.vector;
  return {1u,
          kind,
          impact.first_tag,
          bits(impact.point.x),
          bits(impact.point.y),
          bits(impact.point.z),
          bits(impact.point.w),
          bits(v.x),
          bits(v.y),
          bits(v.z),
          bits(v.w),
          impact.second_tag,
          bits(impact.strength),
          bits(impact.spread)};
}

}  // namespace

Result<Outcome> calculate_in_place(std::span<std::uint32_t> image, Vec4 velocity, const Impact& impact,
                                   std::uint32_t side, const Parameters& parameters, const EventKinds& kinds,
                                   std::uint32_t random) {
  if (!valid(si::ConstView(image), velocity, impact, side, parameters)) return fail(unsupported);
  const si::View car(image);
  // Checked with strength 0 ahead of the writes below, so a refusal here leaves the image as it
  // was.
  QUOR_TRY(collision_damage::check(car, {impact.point, 0.0f, random}, collision_damage::Side::collision));
  // Leaves before the marks are cleared: the random state comes back unchanged and no events are
  // made, even if kinds were given.
  if (impact.strength == no_strength) return Outcome{random, {}};

  set(car, f::impact_mark, 0u);
  set(car, f::impact_result, get(car, f::impact_result) & ~0xFF00u);
  if (get(car, f::collision_damage_enabled) != 0 && get(car, f::collision_damage_applies) != 0) {
    QUOR_TRY(const auto damage,
             collision_damage::calculate_in_place(
                 car, {impact.point, impact.strength * parameters.damage_multiplier, random},
                 collision_damage::Side::collision));
    // Bits 8 to 15 were cleared above, so the OR leaves exactly 0 or 1 in that byte: 0x12345678
    // becomes 0x12340078, then 0x12340178 if damage was applied.
    random = damage.random;
    set(car, f::impact_result, get(car, f::impact_result) | (std::uint32_t{damage.applied ? 1u : 0u} << 8));
  }

  // The timer is only ever raised here: with a parameter of 0.75, 0.2 becomes 0.75 and 0.9 stays.
  if (impact.strength > get(car, f::mass) && get(car, f::rest_hold_timer) < parameters.strong_impact) {
    set(car, f::rest_hold_timer, parameters.strong_impact);
  }
  // Both sides are squared speeds, so no root is taken; a speed exactly at the limit is not slow.
  if (length_squared(velocity) < parameters.slow_speed) {
    // The handling value is held down after a slow hit: the harder the hit for the car's mass, the
    // closer to the floor.
    const float current = get(car, f::suspension_scale);
    // std::max would return a NaN passed as its first argument, so NaN is turned into 0
    // separately.
    const float held = std::isnan(current) ? 0.0f : std::max(current, 0.0f);
    // With slope 0.5 and a strength equal to the mass the share is 0.5; a floor of 0.1 and a span
    // of 0.4 then cap the value at 0.3. The clamp keeps the cap between the floor and floor +
    // span.
    const float share =
        std::clamp(1.0f - parameters.cap_slope * impact.strength * get(car, f::inverse_mass), 0.0f, 1.0f);
    set(car, f::suspension_scale, std::min(held, parameters.cap_floor + parameters.cap_span * share));
  }

  Outcome out{random, {}};
  for (const auto& kind : kinds) {
    if (kind) out.events.push_back(event(*kind, impact, side));
  }
  return out;
}

}  // namespace quor_world::body_impact
