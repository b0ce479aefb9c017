/*
 * Sets up the suspension part of a car's image: a unit axis for each wheel from its axle's lean
 * and tilt, cleared running values and the link to the wheel's record. It works on a copy, so an
 * error leaves the caller's state unchanged.
 */
#include "quor_world/vehicle/suspension/suspension_context.hpp"

#include <cmath>

#include "quor_world/core/spawn.hpp"
#include "quor_world/vehicle/image/image_fields.hpp"

namespace quor_world::suspension_context {

namespace {
namespace si = standard_image;
namespace f = standard_image::field;
namespace sf = standard_image::suspension_field;
}  // namespace

Result<si::Prefix> initialize(const si::Prefix& state) {
  const si::ConstView in(state);
  bool ok = get(in, f::suspension_source) == 0 && get(in, f::suspension_wheels) == 4;
  // The limit of 1 keeps the tangent below away from its pole at a quarter turn; tan(1) is about
  // 1.56.
  for (const auto angle : {f::front_tilt, f::rear_tilt, f::front_lean, f::rear_lean}) {
    ok = ok && si::finite(in, angle) && std::fabs(get(in, angle)) <= 1.0f;
  }
  ok = ok && si::finite(in, f::suspension_mounts);
  if (!ok) return fail("invalid source suspension context");

  si::Prefix out = state;
  const si::View image(out);
  for (std::size_t i = 0; i < 4; ++i) {
    const Vec4 mount = get(in, f::suspension_mounts[i]);
    // The mount's position decides the axle, not the index i. A mount at exactly z = 0 counts as
    // rear.
    const bool front = mount.z > 0.0f;
    const float lean = get(in, front ? f::front_lean : f::rear_lean);
    const float tilt = get(in, front ? f::front_tilt : f::rear_tilt);
    // Wheels lean outwards on either side, so the lateral part mirrors with the mount's side.
    const float t = mount.x > 0.0f ? 2.0f * lean : -2.0f * lean;
    const float u = std::tan(tilt);
    const float q = u * u + t * t + 1.0f;
    const float e = spawn::reference_seed(0, q);
    // One Newton step towards 1 / sqrt(q), starting from the seed e. For q = 4 and e = 0.49 it
    // gives 0.49 + 0.245 * 0.0396, about 0.4997. q is at least 1, so the root is never taken of
    // zero.
    const float n = e + 0.5f * e * (1.0f - q * (e * e));
    const Vec4 axis{t * n, n, u * n, 0.0f};
    if (!finite(axis)) return fail("nonfinite source suspension axis");

    set(image, si::suspension(i, sf::axis), axis);
    set(image, si::suspension(i, sf::previous_ground), 0.0f);
    set(image, si::suspension(i, sf::current_ground), 0.0f);
    set(image, si::suspension(i, sf::previous_bump), 0.0f);
    set(image, si::suspension(i, sf::load_cell), 0.0f);
    set(image, si::suspension(i, sf::wheel_link), static_cast<std::int32_t>(si::wheel_record(i)));
  }
  set(image, f::suspension_ready, std::uint8_t{0});
  return out;
}

}  // namespace quor_world::suspension_context
