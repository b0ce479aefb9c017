/*
 * Builds the inverse of a pose directly from its axes and translation, which holds when those axes
 * are orthonormal.
 */
#include "quor_world/collision/contact_inverse.hpp"

namespace quor_world::contact_inverse {

Result<Inverse> calculate(const Mat4& pose) {
  if (!finite(pose)) return fail("invalid contact inverse pose");
  const Vec4& r0 = pose[0];
  const Vec4& r1 = pose[1];
  const Vec4& r2 = pose[2];
  const Vec4& t = pose[3];
  Inverse out;
  out.pose[0] = Vec4{r0.x, r1.x, r2.x, 0.0f};
  out.pose[1] = Vec4{r0.y, r1.y, r2.y, 0.0f};
  out.pose[2] = Vec4{r0.z, r1.z, r2.z, 0.0f};
  out.pose[3] = Vec4{((-(t.x * r0.x)) - r0.y * t.y) - r0.z * t.z, ((-(t.x * r1.x)) - r1.y * t.y) - r1.z * t.z,
                     ((-(t.x * r2.x)) - r2.y * t.y) - r2.z * t.z, 1.0f};
  // Finite input can still overflow in the products above. Identity axes with translation (1, 2,
  // 3) give (-1, -2, -3).
  if (!finite(out.pose[3])) return fail("nonfinite contact inverse result");
  return out;
}

}  // namespace quor_world::contact_inverse
