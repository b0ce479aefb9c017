#include "quor_world/track/rectangle_cull.hpp"

#include "quor_world/core/vector.hpp"

namespace quor_world::rectangle_cull {

Result<bool> Cache::intersects(Point2 origin, Point2 displacement, Point2 centre, Point2 half) {
  bool ok = edge <= 3;
  for (std::size_t k = 0; k < 2; ++k) {
    ok = ok && finite(origin[k]) && finite(displacement[k]) && finite(centre[k]) && finite(half[k]) &&
         !(half[k] < 0.0f);
  }
  if (!ok) return fail("invalid rectangle-cull input");
  const Point2 r{origin[0] - centre[0], origin[1] - centre[1]};
  if (!finite(r[0]) || !finite(r[1])) return fail("rectangle-cull origin overflow");

  // Edge e keeps the half-plane p·τ ≥ q of the parameter τ; the interval [lo, hi] shrinks edge by
  // edge and the segment is rejected as soon as it empties.
  float lo = 0.0f;
  float hi = 1.0f;
  for (std::uint8_t i = 0; i < 4; ++i) {
    const std::uint8_t e = static_cast<std::uint8_t>((edge + i) & 3u);
    const std::size_t axis = e >> 1;
    const float sigma = (e & 1u) == 0 ? 1.0f : -1.0f;
    const float p = sigma * displacement[axis];
    const float q = -sigma * r[axis] - half[axis];
    bool reject = false;
    if (p > 0.0f) {
      if (hi * p < q) {
        reject = true;
      } else if (lo * p < q) {
        lo = q / p;
      }
    } else if (p < 0.0f) {
      if (lo * p < q) {
        reject = true;
      } else if (hi * p < q) {
        hi = q / p;
      }
    } else if (q > 0.0f) {
      reject = true;
    }
    if (reject) {
      edge = e;
      return false;
    }
  }
  return true;
}

}  // namespace quor_world::rectangle_cull
