/*
 * Carries each wheel's mount and axis from body space through the pose, then slides the hub along
 * the turned axis by the travel. Inputs are checked for all four wheels before any frame is built.
 */
#include "quor_world/vehicle/wheel/wheel_frame.hpp"

#include "quor_world/vehicle/suspension/suspension_prepare.hpp"

namespace quor_world::wheel_frame {

Result<std::array<Frame, 4>> prepare(const Pose& basis, const std::array<Vec4, 4>& mounts,
                                     const std::array<Vec4, 4>& axes, const std::array<float, 4>& travel) {
  bool ok = finite(basis);
  for (std::size_t i = 0; i < 4; ++i) ok = ok && finite(mounts[i]) && finite(axes[i]) && finite(travel[i]);
  if (!ok) return fail("invalid wheel frame inputs");
  std::array<Frame, 4> out{};
  for (std::size_t i = 0; i < 4; ++i) {
    Frame& f = out[i];
    // The w of 1 marks a point, which takes the pose's position; the axis below has 0 and is just
    // turned.
    f.mount = suspension_prepare::transform(basis, Vec4{mounts[i].x, mounts[i].y, mounts[i].z, 1.0f});
    f.axis = suspension_prepare::transform(basis, Vec4{axes[i].x, axes[i].y, axes[i].z, 0.0f});
    f.hub = f.mount + f.axis * travel[i];
    // Finite inputs can still overflow in the products and sums.
    if (!finite(f.mount) || !finite(f.axis) || !finite(f.hub)) return fail("wheel frame exceeds finite range");
  }
  return out;
}

}  // namespace quor_world::wheel_frame
