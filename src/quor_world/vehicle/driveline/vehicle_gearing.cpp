/*
 * Works out the ground speeds at which each gear shifts up and down, on a copy of the context, so
 * a failure hands back only an error. Gears are visited in ascending order because a gear's
 * down-shift speed comes from the up-shift speed of the gear below it. The last step scales all
 * nine pairs by the spread of the driven-wheel radii.
 */
#include "quor_world/vehicle/driveline/vehicle_gearing.hpp"

#include <algorithm>

#include "quor_world/vehicle/image/image_fields.hpp"
#include "quor_world/vehicle/image/stage_checks.hpp"
#include "quor_world/vehicle/driveline/vehicle_propulsion.hpp"

namespace quor_world::vehicle_gearing {

namespace {
namespace si = standard_image;
namespace f = standard_image::field;
namespace wf = standard_image::wheel_field;
}  // namespace

Result<Context> initialize(const Context& context) {
  const si::ConstView in(context.state);
  bool ok = vehicle_checks::valid_driven_wheels(context.driven_wheels);
  // The radii are read only once the wheel list has passed, since its entries index the image.
  for (std::size_t i = 0; i < context.driven_wheels.size() && ok; ++i) {
    ok = get(in, si::wheel(context.driven_wheels[i], wf::radius)) > 0.0f &&
         finite(get(in, si::wheel(context.driven_wheels[i], wf::radius)));
  }
  const float limit = get(in, f::engine_speed_limit);
  // The ceiling also bounds the curve search, which walks down by 1 from 98% of the limit: about
  // 19600 passes a gear at most.
  ok = ok && finite(limit) && limit >= 0.0f && limit <= 20000.0f &&
       si::all_finite(in, f::second_gear_downshift, f::power_curve, f::gear_ratios);
  for (std::size_t k = 1; k <= 9 && ok; ++k) {
    ok = si::all_finite(in, f::upshift_speeds[k], f::downshift_speeds[k]);
  }
  if (!ok) return fail("invalid shift-threshold initialization inputs");

  Context out = context;
  const si::View image(out.state);
  const auto curve = vehicle_propulsion::power_curve(image);
  const float radius = get(image, si::wheel(context.driven_wheels.front(), wf::radius));
  auto ratio = [&](std::size_t k) { return get(image, f::gear_ratios[k]); };
  // An up-shift at 20 gives the next gear a down-shift at 19, and that gap stops a fresh up-shift
  // from reversing at once.
  auto set_down = [&](std::size_t k) {
    set(image, f::downshift_speeds[k], k == 1 ? 0.0f : 0.95f * get(image, f::upshift_speeds[k - 1]));
  };

  const float top = search_share * limit;
  for (std::size_t k = 1; k <= 8; ++k) {
    if (!(ratio(k) > 0.0f)) continue;  // an absent gear keeps its old thresholds
    float up = no_upshift;
    if (top >= 1.0f && ratio(k + 1) > 0.0f) {
      // Shift up at the highest engine speed from which the next gear pulls at least 99% of the
      // power this one gives there.
      const float step = 1.0f / (ratio(k + 1) / ratio(k));
      if (!finite(step) || !finite(top * step)) return fail("unbounded shift-threshold curve lookup");
      for (float u = top; u >= 1.0f; u -= 1.0f) {
        // The walk ends at the first speed where this gear's power exceeds 99% of the next gear's:
        // 200 against 203 goes on (200.97), 200 against 202 stops (199.98).
        if (vehicle_propulsion::curve53(curve, step * u) * 0.99f < vehicle_propulsion::curve53(curve, u)) {
          up = ratio(k) * u * radius;
          break;
        }
      }
    }
    set(image, f::upshift_speeds[k], up);
    set_down(k);
  }
  set(image, f::downshift_speeds[2], get(image, f::downshift_speeds[2]) * get(image, f::second_gear_downshift));

  // Thresholds are ground speeds of the driven wheels: the smallest of them decides.
  float smallest = radius;
  float largest = radius;
  for (const std::uint64_t w : context.driven_wheels) {
    smallest = std::min(smallest, get(image, si::wheel(w, wf::radius)));
    largest = std::max(largest, get(image, si::wheel(w, wf::radius)));
  }
  const float share = smallest / largest;
  // Gears the search skipped are scaled too. Radii of 0.30 and 0.40 give a share of 0.75, so a
  // threshold of 20 becomes 15.
  for (std::size_t k = 1; k <= 9; ++k) {
    const float up = get(image, f::upshift_speeds[k]) * share;
    const float down = get(image, f::downshift_speeds[k]) * share;
    if (!finite(up) || !finite(down)) return fail("nonfinite shift-threshold result");
    set(image, f::upshift_speeds[k], up);
    set(image, f::downshift_speeds[k], down);
  }
  return out;
}

}  // namespace quor_world::vehicle_gearing
