#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "quor_world/collision/convex_distance.hpp"
#include "quor_world/core/error.hpp"
#include "quor_world/core/vector.hpp"

// Turns one contact witness (a normal, a point and a depth) into a small set of contact points by
// face clipping, merges them with the contacts already gathered for the same pair and orients
// normals consistently.
namespace quor_world::contact_manifold {

inline constexpr std::size_t max_contacts = 16;

struct Contact {
  Vec4 point{};   // w = 1
  Vec4 normal{};  // unit, w = 0
  float depth = 0.0f;
  // 1 when the reference face was on the static side: comparisons and sums use the negated normal.
  std::uint8_t reversed = 0;

  Vec4 signed_normal() const noexcept { return reversed == 1 ? -normal : normal; }
};

// The witness and limits given to manifold building. The normal points from the static shape into
// the hull; the hull's reference face is the one facing against it.
struct SelectedManifold {
  Vec4 normal{};
  Vec4 fallback_point{};
  std::uint64_t capacity = 0;
  float hull_margin = 0.0f;
  float static_margin = 0.0f;
  float depth = 0.0f;
};

struct FaceFeature {
  std::vector<Vec4> vertices;
  Vec4 normal{};
  float margin = 0.0f;
  std::uint8_t flat = 0;  // |normal · witness direction| > 0.99
};

struct ManifoldFeatures {
  FaceFeature hull;
  FaceFeature static_face;
};

struct OrientedPair {
  Vec4 normal{};
  Vec4 first{};
  Vec4 second{};
};

struct ManifoldResult {
  std::vector<Contact> contacts;
  ManifoldFeatures features;
  convex_distance::SupportCache cache{};
};

// Adds c to the list, or, when a contact lies within 0.01 on every axis with signed normals
// agreeing above 0.999, raises that contact's depth instead.
void merge_or_append(std::vector<Contact>& list, const Contact& c);

[[nodiscard]] Result<FaceFeature> mesh_feature(convex_distance::Context& context, const convex_distance::Hull& hull,
                                               const Pose& pose, const SelectedManifold& manifold);
[[nodiscard]] Result<ManifoldFeatures> features(convex_distance::Context& context, const convex_distance::Hull& hull,
                                                const Pose& pose, const std::array<Vec4, 3>& triangle,
                                                const SelectedManifold& manifold);
// Keeps the part of the polygon on the side the normal points to.
[[nodiscard]] Result<std::vector<Vec4>> clip(std::span<const Vec4> polygon, const Vec4& point, const Vec4& normal);

[[nodiscard]] Result<std::vector<Contact>> assemble_rule(const FaceFeature& first, const FaceFeature& second,
                                                         const SelectedManifold& manifold, std::span<const Contact> existing,
                                                         bool empty_only);
[[nodiscard]] Result<std::vector<Contact>> assemble_faces(const FaceFeature& first, const FaceFeature& second,
                                                          const SelectedManifold& manifold, std::span<const Contact> existing);
[[nodiscard]] Result<std::vector<Contact>> assemble(const ManifoldFeatures& features, const SelectedManifold& manifold,
                                                    std::span<const Contact> existing);

// One hull-triangle pair. The caller's context is updated only on success with capacity > 0.
[[nodiscard]] Result<ManifoldResult> calculate_append(convex_distance::Context& context, const convex_distance::Hull& hull,
                                                      const Pose& pose, const std::array<Vec4, 3>& triangle,
                                                      const SelectedManifold& manifold, std::span<const Contact> existing);

// As `calculate_append`, with the existing contacts in `list`, which takes the whole manifold on
// success; the faces and clipped polygons are worked in fixed room, so a list with room for
// `max_contacts` asks nothing of the heap. On failure the list may hold part of the manifold.
[[nodiscard]] Result<void> calculate_append_in_place(convex_distance::Context& context, const convex_distance::Hull& hull,
                                                     const Pose& pose, const std::array<Vec4, 3>& triangle,
                                                     const SelectedManifold& manifold, std::vector<Contact>& list);

[[nodiscard]] Result<OrientedPair> orient(const Vec4& first_centre, const Vec4& second_centre, const Vec4& normal,
                                          const Vec4& first_point, const Vec4& second_point);

[[nodiscard]] Result<ManifoldResult> calculate_oriented_append(convex_distance::Context& context,
                                                               const convex_distance::Hull& hull, const Pose& pose,
                                                               const std::array<Vec4, 3>& triangle,
                                                               const SelectedManifold& witness, std::span<const Contact> existing,
                                                               const Vec4& first_point);

// As `calculate_oriented_append`, on `list` as `calculate_append_in_place` works.
[[nodiscard]] Result<void> calculate_oriented_append_in_place(convex_distance::Context& context,
                                                              const convex_distance::Hull& hull, const Pose& pose,
                                                              const std::array<Vec4, 3>& triangle,
                                                              const SelectedManifold& witness, std::vector<Contact>& list,
                                                              const Vec4& first_point);

float witness_length(float squared_length);

// A unit normal from a table estimate of 1/|n| and one Newton step; zero or non-finite length is
// "degenerate contact feature", a non-finite result "contact feature exceeds range".
[[nodiscard]] Result<Vec4> unit_feature_normal(const Vec4& n);

}  // namespace quor_world::contact_manifold
