/*
 * Sorts four wheels into front and rear by z and the front ones into A and B by x, in one pass,
 * then derives track and wheelbase.
 */
#include "quor_world/vehicle/steering/steering_geometry.hpp"

namespace quor_world::steering_geometry {

Result<Geometry> initialize(const std::array<Vec4, 4>& p, float lock) {
  bool finite_input = finite(lock);
  for (const Vec4& v : p) finite_input = finite_input && finite(v);
  if (!finite_input) return fail("nonfinite steering geometry input");

  const float mx = (p[0].x + p[1].x + p[2].x + p[3].x) * 0.25f;
  const float mz = (p[0].z + p[1].z + p[2].z + p[3].z) * 0.25f;
  float sum_x = 0.0f;
  float sum_z = 0.0f;
  float front = 0.0f;
  float rear = 0.0f;
  std::size_t a = 0;
  std::size_t b = 0;
  std::size_t a_count = 0;
  std::size_t b_count = 0;
  for (std::size_t k = 0; k < 4; ++k) {
    // The thresholds are the mean plus a quarter of the wheels already visited, so they depend on
    // wheel order. For z of 1.4, 1.4, -1.2, -1.2 the z threshold runs 0.1, 0.45, 0.8, 0.5.
    const float tx = mx + 0.25f * sum_x;
    const float tz = mz + 0.25f * sum_z;
    if (p[k].z > tz) {
      front = front + p[k].z / 2.0f;
      if (p[k].x > tx) {
        a = k;
        ++a_count;
      } else {
        b = k;
        ++b_count;
      }
    } else {
      rear = rear + p[k].z / 2.0f;
    }
    sum_x = sum_x + p[k].x;
    sum_z = sum_z + p[k].z;
  }
  // One A and one B also mean two rear wheels, which makes the summed halves true averages.
  if (a_count != 1 || b_count != 1) return fail("steering geometry lacks paired wheels");
  const float track = p[a].x - p[b].x;
  const float wheelbase = front - rear;
  if (!finite(track) || !finite(wheelbase)) return fail("nonfinite steering geometry output");
  return Geometry{b, a, lock, track, wheelbase};
}

}  // namespace quor_world::steering_geometry
