/*
 * Finds contacts between a convex hull and an oriented box by reducing the box to eight hull-local
 * points for the witness query and to one four-corner face for the manifold. The entry point
 * validates its input, runs the witness query and returns an empty list unless the witness tag is
 * 2. It then takes the box face that best matches the witness normal and follows one of two paths,
 * depending on whether the hull is a mesh. The cached normal belongs to the caller and passes by
 * reference down to the witness query.
 */
#include "quor_world/collision/box_contacts.hpp"

#include <algorithm>
#include <cmath>

#include "quor_base/result.hpp"

namespace quor_world::box_contacts {
namespace {

using contact_manifold::Contact;
using contact_manifold::SelectedManifold;
using convex_distance::Context;
using convex_distance::Hull;
using convex_distance::HullKind;

bool within(float value, float limit) { return finite(value) && std::fabs(value) <= limit; }

}  // namespace

bool BoxShape::valid() const {
  for (std::size_t i = 0; i < 4; ++i) {
    for (std::size_t k = 0; k < 4; ++k) {
      if (!within(pose[i][k], 100000.0f)) return false;
    }
  }
  if (pose[0].w != 0.0f || pose[1].w != 0.0f || pose[2].w != 0.0f || pose[3].w != 1.0f) return false;
  for (const float h : half_extents) {
    // A flat box, with a half extent of 0, is refused, and 1000 itself is already out of range.
    if (!positive(h) || !(h < 1000.0f)) return false;
  }
  return finite(margin) && margin >= 0.0f && margin <= 1.0f;
}

std::array<Vec4, 8> BoxShape::corners() const {
  std::array<Vec4, 8> out{};
  for (std::size_t k = 0; k < 8; ++k) {
    const float s0 = (k & 1) ? half_extents[0] : -half_extents[0];
    const float s1 = (k & 2) ? half_extents[1] : -half_extents[1];
    const float s2 = (k & 4) ? half_extents[2] : -half_extents[2];
    Vec4 c = ((pose[3] + pose[0] * s0) + pose[1] * s1) + pose[2] * s2;
    c.w = 1.0f;
    out[k] = c;
  }
  return out;
}

BoxFace BoxShape::face(const Vec4& d) const {
  const std::array<float, 3> s{dot(d, pose[0]), dot(d, pose[1]), dot(d, pose[2])};
  std::size_t k = 0;
  // Ties go to the lower axis. With |s| = (0.6, 0.6, 0.1) neither strict test holds and k stays 0;
  // with (0.1, 0.6, 0.6) the >= below picks axis 1.
  if (std::fabs(s[0]) < std::fabs(s[1]) || std::fabs(s[0]) < std::fabs(s[2])) {
    k = std::fabs(s[1]) >= std::fabs(s[2]) ? 1 : 2;
  }
  const float sigma = s[k] <= 0.0f ? -1.0f : 1.0f;
  const std::size_t t = k == 0 ? 1 : 0;
  const std::size_t u = k == 2 ? 1 : 2;
  // Successive pairs differ in one sign, so the corners run around the face and neighbours in the
  // list share an edge. Another order could make the polygon cross itself.
  constexpr float signs[4][2] = {{1, 1}, {1, -1}, {-1, -1}, {-1, 1}};
  BoxFace out;
  for (std::size_t i = 0; i < 4; ++i) {
    Vec4 c = ((pose[3] + pose[k] * (sigma * half_extents[k])) + pose[t] * (signs[i][0] * half_extents[t])) +
             pose[u] * (signs[i][1] * half_extents[u]);
    c.w = 1.0f;
    out.corners[i] = c;
  }
  out.normal = pose[k] * sigma;
  // For a unit direction this means within about 8 degrees of the face normal.
  out.flat = std::fabs(s[k]) > 0.99f ? 1 : 0;
  return out;
}

Result<round_contacts::Witness> witness(Context& context, const Hull& hull, const Pose& pose, const BoxShape& box,
                                        const convex_distance::ContactDirections& directions, Vec4& cached_normal) {
  std::array<Vec4, 8> corners = box.corners();
  // Corners and axes both move into the hull's local space, while the box centre is handed over in
  // world space.
  for (Vec4& c : corners) c = round_contacts::to_local_point(pose, c);
  convex_distance::PenetrationAxes axes{1, {}};
  for (std::size_t i = 0; i < 3; ++i) axes.axes[i] = convex_distance::to_local_direction(pose, box.pose[i]);
  return round_contacts::local_witness(context, hull, pose, convex_distance::Static::of_points(corners), axes,
                                       directions, box.margin, box.pose[3], cached_normal);
}

Result<std::vector<Contact>> contacts_cached(const Hull& hull, const Pose& pose, const BoxShape& box,
                                             const convex_distance::ContactDirections& directions,
                                             std::uint64_t capacity, Vec4& cached_normal) {
  // Tested before the zero-capacity return, so a bad box fails even when no contacts are asked
  // for. Neither return touches cached_normal.
  if (capacity > contact_manifold::max_contacts || !box.valid()) return fail("invalid box contact controls");
  if (capacity == 0) return std::vector<Contact>{};
  Context context = Context::make();
  QUOR_TRY(const auto w, witness(context, hull, pose, box, directions, cached_normal));
  if (w.tag != 2) return std::vector<Contact>{};
  SelectedManifold manifold{w.normal, w.second, capacity, directions.radius, box.margin, w.depth};
  const BoxFace f = box.face(w.normal);
  contact_manifold::FaceFeature face;
  face.vertices.assign(f.corners.begin(), f.corners.end());
  face.normal = f.normal;
  face.margin = box.margin;
  face.flat = f.flat;
  if (hull.kind != HullKind::mesh) {
    // A round or sphere hull against a box face: at most the four corners' worth of contacts.
    manifold.capacity = std::min<std::uint64_t>(capacity, 4);
    return round_contacts::moving_round_polygon(hull, pose, face, manifold, {});
  }
  QUOR_TRY(const auto hull_face, contact_manifold::mesh_feature(context, hull, pose, manifold));
  return contact_manifold::assemble_faces(hull_face, face, manifold, {});
}

}  // namespace quor_world::box_contacts
