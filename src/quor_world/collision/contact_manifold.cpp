/*
 * Builds the contacts of one hull-triangle pair from a witness: it picks the hull triangle that
 * faces the witness normal, clips one face against the plane and sides of the other, and merges
 * the surviving points into the contacts already held. One form returns a new list with the chosen
 * faces, the other edits the caller's list, and both run the same checks, face choice and
 * assembly. They advance a copy of the context and write it back after success with nonzero
 * capacity. The oriented forms settle the sign of the normal first, because the choice of hull
 * face depends on it.
 */
#include "quor_world/collision/contact_manifold.hpp"

#include <algorithm>
#include <cmath>

#include "quor_base/result.hpp"
#include "quor_world/collision/collision_mesh.hpp"
#include "quor_world/core/spawn.hpp"

namespace quor_world::contact_manifold {
namespace {

using convex_distance::Context;
using convex_distance::Hull;

bool within(float value, float limit) { return finite(value) && std::fabs(value) <= limit; }
// Leaves w unchecked; callers test it themselves, 1 for points and 0 for directions.
bool xyz_within(const Vec4& p, float limit) {
  return within(p.x, limit) && within(p.y, limit) && within(p.z, limit);
}
bool margin_ok(float margin) { return finite(margin) && margin >= 0.0f && margin <= 1000000.0f; }

// Uses the three axes and not the translation, so a direction does not shift with the pose.
Vec4 direction_to_world(const Pose& pose, const Vec4& n) { return (pose[0] * n.x + pose[1] * n.y) + pose[2] * n.z; }

// A polygon's points in room of its own: a face has three or four, and a clip keeps at most 20,
// so they sit in a fixed array and only a larger face given from outside spills to the heap.
class Points {
 public:
  // Kept above the clip limit of 20 because clip_into counts its points after writing them, so a
  // polygon can pass the limit before it is refused.
  static constexpr std::size_t inline_room = 24;

  // The spill vector must be emptied too: push_back takes an empty one as the sign that the fixed
  // points have not been copied yet.
  void clear() noexcept {
    size_ = 0;
    more_.clear();
  }
  void push_back(const Vec4& p) {
    if (size_ < inline_room) {
      fixed_[size_++] = p;
      return;
    }
    // The 25th point copies the first 24 over, so data() can hand out one contiguous run. A
    // pointer or span taken earlier must not be used past this point.
    if (more_.empty()) more_.assign(fixed_.begin(), fixed_.end());
    more_.push_back(p);
    ++size_;
  }
  std::size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }
  const Vec4& operator[](std::size_t i) const noexcept { return data()[i]; }
  const Vec4* data() const noexcept { return size_ <= inline_room ? fixed_.data() : more_.data(); }
  const Vec4* begin() const noexcept { return data(); }
  const Vec4* end() const noexcept { return data() + size_; }
  std::span<const Vec4> span() const noexcept { return {data(), size_}; }

 private:
  std::array<Vec4, inline_room> fixed_{};
  std::vector<Vec4> more_;
  std::size_t size_ = 0;
};

// The source must not lie in `out`, which is cleared before the first read.
void moved_into(std::span<const Vec4> points, const Vec4& by, Points& out) {
  out.clear();
  for (const Vec4& p : points) out.push_back(p + by);
}

// A face as the assembly reads it: its points borrowed from a feature, a triangle or a fixed array.
struct FaceView {
  // Borrowed storage: whatever holds the points has to outlive the view.
  std::span<const Vec4> vertices;
  Vec4 normal{};
  float margin = 0.0f;
  std::uint8_t flat = 0;
};

FaceView view_of(const FaceFeature& face) { return {face.vertices, face.normal, face.margin, face.flat}; }

// X + X·(1 − r·X)·0.5 with r the table estimate of 1/√q and X = q·r: a length from its square.
float estimated_length(float q) {
  const float r = spawn::reference_seed(0, q);
  const float X = q * r;
  // With q = 4 and r = 0.49, X is 1.96 and the correction brings it to about 1.9988. Callers
  // handle q = 0 before coming here.
  return X + (X * (1.0f - r * X)) * 0.5f;
}

}  // namespace

void merge_or_append(std::vector<Contact>& list, const Contact& c) {
  const Vec4 signed_normal = c.signed_normal();
  for (Contact& existing : list) {
    // Signed normals are compared, so a reversed contact can match a plain one whose stored normal
    // is the opposite. Both bounds are strict.
    if (std::fabs(existing.point.x - c.point.x) < 0.01f && std::fabs(existing.point.y - c.point.y) < 0.01f &&
        std::fabs(existing.point.z - c.point.z) < 0.01f && dot(existing.signed_normal(), signed_normal) > 0.999f) {
      // Point, normal and reversed flag stay those of the earlier contact, and the search ends at
      // the first match.
      existing.depth = std::max(existing.depth, c.depth);
      return;
    }
  }
  list.push_back(c);
}

Result<Vec4> unit_feature_normal(const Vec4& n) {
  const float q = length_squared(n);
  // A tiny nonzero vector whose square underflows to zero is refused here as well.
  if (q == 0.0f || !finite(q)) return fail("degenerate contact feature");
  const float r0 = spawn::reference_seed(0, q);
  // One Newton step: for q = 4 and r0 = 0.49 the correction is 0.245 * 0.0396, giving about 0.4997
  // against the exact 0.5.
  const float r = ((r0 * 0.5f) * (1.0f - (q * r0) * r0)) + r0;
  const Vec4 unit = n * r;
  if (!finite(unit.x) || !finite(unit.y) || !finite(unit.z)) return fail("contact feature exceeds range");
  return unit;
}

namespace {

// The hull's face that best faces against the witness normal, its three points written to `points`.
Result<FaceView> mesh_face(Context& context, const Hull& hull, const Pose& pose, const SelectedManifold& manifold,
                           std::array<Vec4, 3>& points) {
  const Vec4 towards = -manifold.normal;
  QUOR_TRY(const auto cache, context.feature_support(hull, pose, towards));
  // Stored before the later steps can fail, which is why the calculate functions pass a copy of
  // the caller's context.
  context.cache = cache;
  const collision_mesh::Mesh& mesh = *hull.mesh;
  const auto vertex = static_cast<std::size_t>(cache[6]);
  const std::size_t faces = mesh.incident_count(vertex);
  if (faces == 0) return fail("mesh support has no incident feature");
  // Turning the one direction into the hull's space saves turning each candidate normal into the
  // world.
  const Vec4 local = convex_distance::to_local_direction(pose, towards);
  std::size_t best = mesh.incident(vertex, 0);
  float best_score = dot(mesh.triangle_normal(best), local);
  for (std::size_t k = 1; k < faces; ++k) {
    const std::size_t t = mesh.incident(vertex, k);
    const float score = dot(mesh.triangle_normal(t), local);
    // On a tie the earlier incident triangle stays, so the choice follows the mesh's incidence
    // order.
    if (score > best_score) {
      best = t;
      best_score = score;
    }
  }
  std::size_t n = 0;
  for (const auto index : mesh.triangle_points(best)) points[n++] = convex_distance::transform(pose, mesh.position(index));
  FaceView face;
  face.vertices = std::span<const Vec4>(points.data(), n);
  face.normal = direction_to_world(pose, mesh.triangle_normal(best));
  face.margin = manifold.hull_margin;
  // For unit normals the score is a cosine, and 0.99 is an angle of about 8 degrees. A face that
  // is not flat cannot serve as the reference in assemble_into.
  face.flat = std::fabs(best_score) > 0.99f ? 1 : 0;
  return face;
}

// The static triangle as a face; its points are the triangle's own.
Result<FaceView> triangle_face(const std::array<Vec4, 3>& triangle, const SelectedManifold& manifold) {
  // The winding decides the sign of this normal, but assemble_into turns it to agree with the
  // witness normal. Collinear or repeated corners fail here.
  QUOR_TRY(const auto normal, unit_feature_normal(cross(triangle[1] - triangle[0], triangle[2] - triangle[0])));
  FaceView face;
  face.vertices = triangle;
  // With w = 0, moving points along the normal by a margin leaves their w at 1.
  face.normal = {normal.x, normal.y, normal.z, 0.0f};
  face.margin = manifold.static_margin;
  face.flat = std::fabs(dot(face.normal, manifold.normal)) > 0.99f ? 1 : 0;
  return face;
}

FaceFeature feature_of(const FaceView& view) {
  FaceFeature face;
  face.vertices.assign(view.vertices.begin(), view.vertices.end());
  face.normal = view.normal;
  face.margin = view.margin;
  face.flat = view.flat;
  return face;
}

}  // namespace

Result<FaceFeature> mesh_feature(Context& context, const Hull& hull, const Pose& pose,
                                 const SelectedManifold& manifold) {
  // Backs the span inside the view; feature_of copies the points out before this array goes away.
  std::array<Vec4, 3> points{};
  QUOR_TRY(const auto face, mesh_face(context, hull, pose, manifold, points));
  return feature_of(face);
}

Result<ManifoldFeatures> features(Context& context, const Hull& hull, const Pose& pose,
                                  const std::array<Vec4, 3>& triangle, const SelectedManifold& manifold) {
  std::array<Vec4, 3> points{};
  // The hull face comes first, so its error is the one reported when both faces fail, and the
  // context has already moved on if the triangle then proves degenerate.
  QUOR_TRY(const auto hull_face, mesh_face(context, hull, pose, manifold, points));
  QUOR_TRY(const auto static_face, triangle_face(triangle, manifold));
  return ManifoldFeatures{feature_of(hull_face), feature_of(static_face)};
}

namespace {

// Cuts the polygon by one half-plane, walking its edges in order. `polygon` must not view `out`,
// which is cleared at the start.
Result<void> clip_into(std::span<const Vec4> polygon, const Vec4& point, const Vec4& normal, Points& out) {
  out.clear();
  for (std::size_t i = 0; i < polygon.size(); ++i) {
    const Vec4& c = polygon[i];
    const Vec4& e = polygon[(i + 1) % polygon.size()];
    const float dc = dot(normal, c - point);
    const float de = dot(normal, e - point);
    // The two signs differ, so the divisor is not zero. With dc = -1 and de = 1 the factor is 0.5,
    // the middle of the edge.
    if ((dc >= 0.0f) != (de >= 0.0f)) out.push_back(c + (e - c) * ((-1.0f / (de - dc)) * dc));
    // Just the end point is written, so a kept corner comes from the edge that ends at it. A
    // corner lying on the plane counts as inside and can appear again as a crossing;
    // merge_or_append later folds such doubles together.
    if (de >= 0.0f) out.push_back(e);
  }
  if (out.size() > 20) return fail("contact clipping exceeds range");
  for (const Vec4& p : out) {
    if (!finite(p)) return fail("contact clipping exceeds range");
  }
  return {};
}

// The assembly of `assemble_rule` on `list`, which holds the existing contacts on entry and the
// whole manifold on success.
Result<void> assemble_into(const FaceView& first, const FaceView& second, const SelectedManifold& manifold,
                           std::vector<Contact>& list, bool empty_only) {
  if (manifold.capacity == 0) return {};
  // Capacity counts contacts added to those held on entry; a point that merges uses none of it.
  const std::uint64_t limit = list.size() + manifold.capacity;
  const Vec4 n = manifold.normal;

  // The second face wins when both are flat, which in the hull-triangle path is the static
  // triangle. With neither flat there is no clipping and the witness alone is offered.
  const FaceView* reference = second.flat ? &second : first.flat ? &first : nullptr;
  if (reference != nullptr) {
    const bool second_is_reference = reference == &second;
    Vec4 nr = reference->normal;
    // The margin shifts and the depth sign below rely on this normal pointing from the second
    // shape towards the first.
    if (dot(nr, n) < 0.0f) nr = -nr;
    Points first_points;
    Points second_points;
    // The margins move the faces towards each other: 0.02 on the hull and 0.01 on the static side
    // add 0.03 to the depth of parallel faces.
    moved_into(first.vertices, -(nr * first.margin), first_points);
    moved_into(second.vertices, nr * second.margin, second_points);
    const Points& ref_points = second_is_reference ? second_points : first_points;
    const Points& incident = second_is_reference ? first_points : second_points;
    // Points to the penetrating side of the reference plane, so the first clip drops incident
    // points that do not reach it and the depth comes out positive.
    const Vec4 m = second_is_reference ? -nr : nr;
    if (!ref_points.empty()) {
      // Two buffers take turns because clip_into cannot read from the one it writes.
      Points clipped[2];
      std::size_t now = 0;
      QUOR_TRY(clip_into(incident.span(), ref_points[0], m, clipped[now]));
      const std::size_t count = ref_points.size();
      for (std::size_t i = 0; i < count; ++i) {
        const Vec4& v0 = ref_points[i];
        const Vec4& v1 = ref_points[(i + 1) % count];
        const Vec4& v2 = ref_points[(i + 2) % count];
        Vec4 side = cross(v0 - v1, reference->normal);
        // The side normal must point into the face. Testing it against the next corner makes this
        // hold for either winding of a convex face.
        if (dot(side, v1 - v2) > 0.0f) side = -side;
        QUOR_TRY(const auto unit, unit_feature_normal(side));
        QUOR_TRY(clip_into(clipped[now].span(), v0, unit, clipped[1 - now]));
        now = 1 - now;
      }
      for (const Vec4& p : clipped[now]) {
        if (list.size() >= limit) break;
        // Kept points lie on or past the plane, so the clamp takes off rounding below zero.
        const float depth = std::max(0.0f, dot(m, p - ref_points[0]));
        merge_or_append(list, Contact{p, nr, depth, static_cast<std::uint8_t>(second_is_reference ? 1 : 0)});
      }
    }
  }
  // The count includes contacts held on entry, so three old ones are enough to leave the witness
  // out when a reference face exists.
  const bool want_witness = reference == nullptr || (empty_only ? list.empty() : list.size() < 3);
  if (list.size() < limit && want_witness) {
    merge_or_append(list, Contact{manifold.fallback_point, n, manifold.depth, 0});
  }
  return {};
}

}  // namespace

Result<std::vector<Vec4>> clip(std::span<const Vec4> polygon, const Vec4& point, const Vec4& normal) {
  Points out;
  QUOR_TRY(clip_into(polygon, point, normal, out));
  return std::vector<Vec4>(out.begin(), out.end());
}

// Works on a copy of the existing contacts, so a failure leaves the caller's untouched.
Result<std::vector<Contact>> assemble_rule(const FaceFeature& first, const FaceFeature& second,
                                           const SelectedManifold& manifold, std::span<const Contact> existing,
                                           bool empty_only) {
  std::vector<Contact> list(existing.begin(), existing.end());
  QUOR_TRY(assemble_into(view_of(first), view_of(second), manifold, list, empty_only));
  return list;
}

Result<std::vector<Contact>> assemble_faces(const FaceFeature& first, const FaceFeature& second,
                                            const SelectedManifold& manifold, std::span<const Contact> existing) {
  return assemble_rule(first, second, manifold, existing, false);
}

Result<std::vector<Contact>> assemble(const ManifoldFeatures& f, const SelectedManifold& manifold,
                                      std::span<const Contact> existing) {
  return assemble_rule(f.hull, f.static_face, manifold, existing, false);
}

namespace {

Result<void> check_append(const Pose& pose, const std::array<Vec4, 3>& triangle, const SelectedManifold& manifold,
                          std::span<const Contact> existing) {
  // The size test comes first so that the unsigned subtraction cannot wrap. Fifteen held contacts
  // with capacity 2 are refused, since just one place is left.
  if (existing.size() > max_contacts || manifold.capacity > max_contacts - existing.size()) {
    return fail("invalid selected manifold capacity");
  }
  for (const Contact& c : existing) {
    if (!within(c.depth, 1000000.0f) || !xyz_within(c.point, 100000.0f) || c.point.w != 1.0f ||
        !finite(c.normal.x) || !finite(c.normal.y) || !finite(c.normal.z) || c.normal.w != 0.0f) {
      return fail("invalid selected manifold existing contacts");
    }
  }
  if (!margin_ok(manifold.hull_margin) || !margin_ok(manifold.static_margin) || !within(manifold.depth, 10000.0f)) {
    return fail("invalid selected manifold margins or depth");
  }
  if (!finite(manifold.normal) || !xyz_within(manifold.normal, 10000.0f) || manifold.normal.w != 0.0f) {
    return fail("invalid selected manifold normal");
  }
  if (!finite(manifold.fallback_point) || !xyz_within(manifold.fallback_point, 100000.0f) ||
      manifold.fallback_point.w != 1.0f) {
    return fail("invalid selected manifold fallback point");
  }
  if (!finite(pose)) return fail("invalid selected manifold matrix");
  for (const Vec4& p : triangle) {
    if (!finite(p) || p.w != 1.0f) return fail("invalid selected manifold triangle");
  }
  return {};
}

}  // namespace

Result<ManifoldResult> calculate_append(Context& context, const Hull& hull, const Pose& pose,
                                        const std::array<Vec4, 3>& triangle, const SelectedManifold& manifold,
                                        std::span<const Contact> existing) {
  QUOR_TRY(check_append(pose, triangle, manifold, existing));
  Context work = context;
  QUOR_TRY(auto f, features(work, hull, pose, triangle, manifold));
  QUOR_TRY(auto contacts, assemble(f, manifold, existing));
  // With zero capacity the faces are still computed and returned, with the cache they produced,
  // while the caller's context stays as it was.
  if (manifold.capacity > 0) context = work;
  return ManifoldResult{std::move(contacts), std::move(f), work.cache};
}

Result<void> calculate_append_in_place(Context& context, const Hull& hull, const Pose& pose,
                                       const std::array<Vec4, 3>& triangle, const SelectedManifold& manifold,
                                       std::vector<Contact>& list) {
  QUOR_TRY(check_append(pose, triangle, manifold, list));
  Context work = context;
  std::array<Vec4, 3> points{};
  // Both faces are found before the list is touched, so a failure in either leaves it unchanged.
  QUOR_TRY(const auto hull_face, mesh_face(work, hull, pose, manifold, points));
  QUOR_TRY(const auto static_face, triangle_face(triangle, manifold));
  QUOR_TRY(assemble_into(hull_face, static_face, manifold, list, false));
  if (manifold.capacity > 0) context = work;
  return {};
}

Result<OrientedPair> orient(const Vec4& c1, const Vec4& c2, const Vec4& normal, const Vec4& p, const Vec4& q) {
  const auto point_ok = [](const Vec4& x) { return xyz_within(x, 100000.0f) && x.w == 1.0f; };
  if (!point_ok(c1) || !point_ok(c2) || !point_ok(p) || !point_ok(q) || !xyz_within(normal, 10000.0f) ||
      normal.w != 0.0f) {
    return fail("invalid manifold orientation controls");
  }
  // Both offsets run the same way, from the first centre to its point and from the second point to
  // its centre, so either can tell which way the normal should go.
  const Vec4 d1 = p - c1;
  const Vec4 d2 = c2 - q;
  const float S1 = length_squared(d1);
  const float S2 = length_squared(d2);
  const float L1 = S1 == 0.0f ? 0.0f : estimated_length(S1);
  const float L2 = S2 == 0.0f ? 0.0f : estimated_length(S2);
  const auto tolerance = [](const Vec4& a, const Vec4& b) {
    float m = std::max({std::fabs(a.x), std::fabs(a.y), std::fabs(a.z), 1.0f, std::fabs(b.x), std::fabs(b.y),
                        std::fabs(b.z)});
    // The tolerance grows with the coordinates: at 1000 it is about 0.0038, while near the origin
    // the floor of 1e-5 applies.
    return std::max(m * 0x1p-18f, 1e-5f);
  };
  const float t1 = tolerance(p, c1);
  const float t2 = tolerance(q, c2);
  float sign = 0.0f;
  // Offsets this short carry no usable direction, so the normal is kept; when one is short, the
  // other decides alone.
  if (L1 <= t1 && L2 <= t2) return OrientedPair{normal, p, q};
  if (L1 <= t1) {
    sign = dot(d2, normal);
  } else if (L2 <= t2) {
    sign = dot(d1, normal);
  } else {
    const float r1 = spawn::reference_seed(1, L1);
    const float r2 = spawn::reference_seed(1, L2);
    const Vec4 u1 = d1 * r1 + (d1 * r1) * (1.0f - r1 * L1);
    const Vec4 u2 = d2 * r2 + (d2 * r2) * (1.0f - r2 * L2);
    const float s1 = dot(normal, u1);
    const float s2 = dot(normal, u2);
    // The offset more nearly parallel to the normal decides, and a tie goes to the second.
    sign = std::fabs(s2) < std::fabs(s1) ? s1 : s2;
  }
  if (!finite(sign)) return fail("nonfinite manifold orientation result");
  // The points swap together with the normal, so each keeps its role relative to it. A sign of
  // exactly zero changes nothing.
  if (sign < 0.0f) return OrientedPair{-normal, q, p};
  return OrientedPair{normal, p, q};
}

Result<ManifoldResult> calculate_oriented_append(Context& context, const Hull& hull, const Pose& pose,
                                                 const std::array<Vec4, 3>& triangle,
                                                 const SelectedManifold& witness, std::span<const Contact> existing,
                                                 const Vec4& first_point) {
  // The triangle's first corner stands as the first centre and the pose's translation as the
  // second, so a kept normal runs from the triangle to the hull.
  QUOR_TRY(const auto oriented, orient(triangle[0], pose[3], witness.normal, first_point, witness.fallback_point));
  SelectedManifold manifold = witness;
  manifold.normal = oriented.normal;
  // After a flip this is `first_point`, not the witness's own fallback point.
  manifold.fallback_point = oriented.second;
  return calculate_append(context, hull, pose, triangle, manifold, existing);
}

Result<void> calculate_oriented_append_in_place(Context& context, const Hull& hull, const Pose& pose,
                                                const std::array<Vec4, 3>& triangle, const SelectedManifold& witness,
                                                std::vector<Contact>& list, const Vec4& first_point) {
  // Runs before the list is touched, so an orientation failure leaves it as it was.
  QUOR_TRY(const auto oriented, orient(triangle[0], pose[3], witness.normal, first_point, witness.fallback_point));
  SelectedManifold manifold = witness;
  manifold.normal = oriented.normal;
  manifold.fallback_point = oriented.second;
  return calculate_append_in_place(context, hull, pose, triangle, manifold, list);
}

float witness_length(float x) {
  // Zero never reaches the table estimate.
  if (x == 0.0f) return 0.0f;
  return estimated_length(x);
}

}  // namespace quor_world::contact_manifold
