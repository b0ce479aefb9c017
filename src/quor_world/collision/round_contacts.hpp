#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "quor_world/collision/contact_manifold.hpp"
#include "quor_world/collision/convex_distance.hpp"
#include "quor_world/core/error.hpp"
#include "quor_world/core/vector.hpp"

// Contact sets for round bodies: wheel cylinders and disks against convex hulls, and round hulls
// or wheels against polygons. A cylinder is first classified by the part of it that faces the
// contact normal (cap, side line or side band); the contact points then come from clipping that
// feature against the polygon, intersecting the polygon with the cap disk or with the cylinder
// volume, or from the face-clipping rule of the manifold builder.
namespace quor_world::round_contacts {

enum class RoundKind : std::uint32_t { cylinder = 0, disk = 1 };

// World space. Axis1 of the pose is the axle; axis0 and axis2 span the wheel plane.
struct RoundShape {
  RoundKind kind = RoundKind::cylinder;
  Pose pose = Pose::identity();
  float radius = 0.0f;
  float half_width = 0.0f;  // cylinder only
  float margin = 0.0f;
};

enum class FeatureTag : std::uint8_t { cap = 0, side_line = 1, side_band = 2 };

struct CylinderFeature {
  FeatureTag tag = FeatureTag::cap;
  // cap
  std::uint8_t flat = 0;
  Vec4 axle{};
  Vec4 radial0{};
  Vec4 cap_centre{};
  float radius = 0.0f;
  // side line
  std::array<Vec4, 2> line{};
  // side band
  Vec4 b{};
  Vec4 base{};
  float reach = 0.0f;
  float length = 0.0f;
};

// A cylinder in some frame.
struct CylinderShape {
  Vec4 radial0{};
  Vec4 axle{};
  Vec4 radial1{};
  Vec4 centre{};
  float radius = 0.0f;
  float half_width = 0.0f;
  float margin = 0.0f;

  static CylinderShape of(const RoundShape& round) noexcept {
    return {round.pose[0], round.pose[1], round.pose[2], round.pose[3], round.radius, round.half_width, round.margin};
  }

  Vec4 support(const Vec4& direction) const;
  [[nodiscard]] Result<CylinderFeature> feature(const Vec4& direction) const;
};

// Entry and exit codes of `cut`: ±2 for the end faces (the sign names the face), 1 for the side,
// 0 where the interval was clamped to an end of the segment.
struct Cut {
  float entry = 0.0f;
  float exit = 0.0f;
  int entry_code = 0;
  int exit_code = 0;
};

// Tag -1 of the witness record is an Error here.
struct Witness {
  std::int32_t tag = 0;  // 0 = no contact, 1 = contact without usable depth, 2 = contact
  float depth = 0.0f;
  Vec4 normal{};
  Vec4 first{};
  Vec4 second{};
};

[[nodiscard]] Result<std::array<Vec4, 3>> disk_triangle(float radius, const Vec4& axle, const Vec4& fallback_radial,
                                                        const Vec4& centre, bool use_fallback, const Vec4& direction);

// The segment p + t·e, t in [0, 1], against the cylinder with the given frame, half-length and
// radius; none when it misses.
std::optional<Cut> cut(const Vec4& start, const Vec4& segment, const CylinderShape& frame, float half_length,
                       float radius);

[[nodiscard]] Result<std::vector<contact_manifold::Contact>> cylinder_polygon(const contact_manifold::FaceFeature& polygon,
                                                                              const CylinderShape& cylinder,
                                                                              const contact_manifold::SelectedManifold& manifold,
                                                                              std::span<const contact_manifold::Contact> existing,
                                                                              bool moving, bool empty_only);

[[nodiscard]] Result<std::vector<contact_manifold::Contact>> cylinder_pair(const CylinderShape& hull, const CylinderShape& wheel,
                                                                           const contact_manifold::SelectedManifold& manifold,
                                                                           bool pair_flag);

// The witness of a hull against a static shape given in the hull's frame: the contact search runs
// there with the identity pose, and the result comes back to world space, oriented with
// first_centre (the static shape's centre) and the hull's position. The cached normal (world
// space) is read as the starting direction and overwritten with the latest normal.
[[nodiscard]] Result<Witness> local_witness(convex_distance::Context& context, const convex_distance::Hull& hull, const Pose& pose,
                                            const convex_distance::Static& local_shape,
                                            const convex_distance::PenetrationAxes& local_axes,
                                            const convex_distance::ContactDirections& directions, float margin,
                                            const Vec4& first_centre, Vec4& cached_normal);

// Takes a world point or direction into the pose's frame (rotation transposed, translation removed
// from points).
Vec4 to_local_point(const Pose& pose, const Vec4& p) noexcept;

[[nodiscard]] Result<Witness> witness(convex_distance::Context& context, const convex_distance::Hull& hull, const Pose& pose,
                                      const RoundShape& round, const convex_distance::ContactDirections& directions,
                                      Vec4& cached_normal);

[[nodiscard]] Result<std::vector<contact_manifold::Contact>> shape_contacts(const convex_distance::Hull& hull, const Pose& pose,
                                                                            const RoundShape& round,
                                                                            const convex_distance::ContactDirections& directions,
                                                                            std::uint64_t capacity, bool pair_flag,
                                                                            Vec4& cached_normal);

[[nodiscard]] Result<std::vector<contact_manifold::Contact>> moving_round_polygon(
    const convex_distance::Hull& hull, const Pose& pose, const contact_manifold::FaceFeature& polygon,
    const contact_manifold::SelectedManifold& manifold, std::span<const contact_manifold::Contact> existing);

[[nodiscard]] Result<std::vector<contact_manifold::Contact>> round_triangle_append(
    const convex_distance::Hull& hull, const Pose& pose, const std::array<Vec4, 3>& triangle,
    const contact_manifold::SelectedManifold& witness, std::span<const contact_manifold::Contact> existing,
    const Vec4& first_point);

// Adds the manifold's witness contact by the merge rule while the list is below the limit.
void fallback(std::vector<contact_manifold::Contact>& contacts, const contact_manifold::SelectedManifold& manifold,
              std::size_t limit);

}  // namespace quor_world::round_contacts
