#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "quor_world/collision/contact_manifold.hpp"
#include "quor_world/collision/convex_distance.hpp"
#include "quor_world/core/error.hpp"
#include "quor_world/collision/round_contacts.hpp"
#include "quor_world/core/vector.hpp"

// The contact set between a convex hull and an oriented box (prop boxes and box-shaped prop
// pieces): one witness contact from the distance and penetration queries, then the box face
// that faces the witness normal clipped against the hull's incident face, or handed to the round
// polygon routine for round and sphere hulls.
namespace quor_world::box_contacts {

struct BoxFace {
  std::array<Vec4, 4> corners{};
  Vec4 normal{};
  std::uint8_t flat = 0;
};

struct BoxShape {
  Pose pose = Pose::identity();  // axes (w = 0) and centre (w = 1), world space
  std::array<float, 3> half_extents{};
  float margin = 0.0f;  // 0..1

  bool valid() const;
  // Corner k takes the + sign of axis i when bit i is set.
  std::array<Vec4, 8> corners() const;
  BoxFace face(const Vec4& direction) const;
};

[[nodiscard]] Result<round_contacts::Witness> witness(convex_distance::Context& context, const convex_distance::Hull& hull,
                                                      const Pose& pose, const BoxShape& box,
                                                      const convex_distance::ContactDirections& directions, Vec4& cached_normal);

// The cached normal is the only state carried between calls.
[[nodiscard]] Result<std::vector<contact_manifold::Contact>> contacts_cached(const convex_distance::Hull& hull, const Pose& pose,
                                                                             const BoxShape& box,
                                                                             const convex_distance::ContactDirections& directions,
                                                                             std::uint64_t capacity, Vec4& cached_normal);

}  // namespace quor_world::box_contacts
