/*
 * Averages the contact points without weights and sums the normals scaled by weight, after
 * refusing an empty or oversized list and nonfinite fields.
 */
#include "quor_world/deformation/callback/contact_reduction.hpp"

namespace quor_world::contact_reduction {

Result<std::pair<Vec4, Vec4>> reduce(std::span<const Record> records) {
  if (records.empty() || records.size() > max_records) return fail("invalid contact reduction input");
  for (const Record& r : records) {
    if (!finite(r.point) || !finite(r.normal) || !finite(r.weight)) return fail("invalid contact reduction input");
  }
  Vec4 points{};
  Vec4 normal{};
  for (const Record& r : records) {
    points = points + r.point;
    // The sum is not normalised: normal (1, 0, 0) with weight 2 and a reversed one with weight 0.5
    // give (1.5, 0, 0).
    normal = normal + (r.reversed != 0 ? -r.normal : r.normal) * r.weight;
  }
  const Vec4 mean = points * (1.0f / static_cast<float>(records.size()));
  if (!finite(mean) || !finite(normal)) return fail("nonfinite contact reduction result");
  return std::pair{mean, normal};
}

}  // namespace quor_world::contact_reduction
