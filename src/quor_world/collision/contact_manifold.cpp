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
bool xyz_within(const Vec4& p, float limit) {
  return within(p.x, limit) && within(p.y, limit) && within(p.z, limit);
}
bool margin_ok(float margin) { return finite(margin) && margin >= 0.0f && margin <= 1000000.0f; }

Vec4 direction_to_world(const Pose& pose, const Vec4& n) { return (pose[0] * n.x + pose[1] * n.y) + pose[2] * n.z; }

std::vector<Vec4> moved(const std::vector<Vec4>& points, const Vec4& by) {
  std::vector<Vec4> out;
  out.reserve(points.size());
  for (const Vec4& p : points) out.push_back(p + by);
  return out;
}

// X + X·(1 − r·X)·0.5 with r the table estimate of 1/√q and X = q·r: a length from its square.
float estimated_length(float q) {
  const float r = spawn::reference_seed(0, q);
  const float X = q * r;
  return X + (X * (1.0f - r * X)) * 0.5f;
}

}  // namespace

void merge_or_append(std::vector<Contact>& list, const Contact& c) {
  const Vec4 signed_normal = c.signed_normal();
  for (Contact& existing : list) {
    if (std::fabs(existing.point.x - c.point.x) < 0.01f && std::fabs(existing.point.y - c.point.y) < 0.01f &&
        std::fabs(existing.point.z - c.point.z) < 0.01f && dot(existing.signed_normal(), signed_normal) > 0.999f) {
      existing.depth = std::max(existing.depth, c.depth);
      return;
    }
  }
  list.push_back(c);
}

Result<Vec4> unit_feature_normal(const Vec4& n) {
  const float q = length_squared(n);
  if (q == 0.0f || !finite(q)) return fail("degenerate contact feature");
  const float r0 = spawn::reference_seed(0, q);
  const float r = ((r0 * 0.5f) * (1.0f - (q * r0) * r0)) + r0;
  const Vec4 unit = n * r;
  if (!finite(unit.x) || !finite(unit.y) || !finite(unit.z)) return fail("contact feature exceeds range");
  return unit;
}

Result<FaceFeature> mesh_feature(Context& context, const Hull& hull, const Pose& pose,
                                 const SelectedManifold& manifold) {
  const Vec4 towards = -manifold.normal;
  QUOR_TRY(const auto cache, context.feature_support(hull, pose, towards));
  context.cache = cache;
  const collision_mesh::Mesh& mesh = *hull.mesh;
  const auto vertex = static_cast<std::size_t>(cache[6]);
  const std::size_t faces = mesh.incident_count(vertex);
  if (faces == 0) return fail("mesh support has no incident feature");
  const Vec4 local = convex_distance::to_local_direction(pose, towards);
  std::size_t best = mesh.incident(vertex, 0);
  float best_score = dot(mesh.triangle_normal(best), local);
  for (std::size_t k = 1; k < faces; ++k) {
    const std::size_t t = mesh.incident(vertex, k);
    const float score = dot(mesh.triangle_normal(t), local);
    if (score > best_score) {
      best = t;
      best_score = score;
    }
  }
  FaceFeature face;
  for (const auto index : mesh.triangle_points(best)) {
    face.vertices.push_back(convex_distance::transform(pose, mesh.position(index)));
  }
  face.normal = direction_to_world(pose, mesh.triangle_normal(best));
  face.margin = manifold.hull_margin;
  face.flat = std::fabs(best_score) > 0.99f ? 1 : 0;
  return face;
}

Result<ManifoldFeatures> features(Context& context, const Hull& hull, const Pose& pose,
                                  const std::array<Vec4, 3>& triangle, const SelectedManifold& manifold) {
  QUOR_TRY(auto hull_face, mesh_feature(context, hull, pose, manifold));
  QUOR_TRY(const auto normal, unit_feature_normal(cross(triangle[1] - triangle[0], triangle[2] - triangle[0])));
  FaceFeature static_face;
  static_face.vertices.assign(triangle.begin(), triangle.end());
  static_face.normal = {normal.x, normal.y, normal.z, 0.0f};
  static_face.margin = manifold.static_margin;
  static_face.flat = std::fabs(dot(static_face.normal, manifold.normal)) > 0.99f ? 1 : 0;
  return ManifoldFeatures{std::move(hull_face), std::move(static_face)};
}

Result<std::vector<Vec4>> clip(std::span<const Vec4> polygon, const Vec4& point, const Vec4& normal) {
  std::vector<Vec4> out;
  for (std::size_t i = 0; i < polygon.size(); ++i) {
    const Vec4& c = polygon[i];
    const Vec4& e = polygon[(i + 1) % polygon.size()];
    const float dc = dot(normal, c - point);
    const float de = dot(normal, e - point);
    if ((dc >= 0.0f) != (de >= 0.0f)) out.push_back(c + (e - c) * ((-1.0f / (de - dc)) * dc));
    if (de >= 0.0f) out.push_back(e);
  }
  if (out.size() > 20) return fail("contact clipping exceeds range");
  for (const Vec4& p : out) {
    if (!finite(p)) return fail("contact clipping exceeds range");
  }
  return out;
}

Result<std::vector<Contact>> assemble_rule(const FaceFeature& first, const FaceFeature& second,
                                           const SelectedManifold& manifold, std::span<const Contact> existing,
                                           bool empty_only) {
  std::vector<Contact> list(existing.begin(), existing.end());
  if (manifold.capacity == 0) return list;
  const std::uint64_t limit = existing.size() + manifold.capacity;
  const Vec4 n = manifold.normal;

  const FaceFeature* reference = second.flat ? &second : first.flat ? &first : nullptr;
  if (reference != nullptr) {
    const bool second_is_reference = reference == &second;
    Vec4 nr = reference->normal;
    if (dot(nr, n) < 0.0f) nr = -nr;
    const std::vector<Vec4> first_points = moved(first.vertices, -(nr * first.margin));
    const std::vector<Vec4> second_points = moved(second.vertices, nr * second.margin);
    const std::vector<Vec4>& ref_points = second_is_reference ? second_points : first_points;
    const std::vector<Vec4>& incident = second_is_reference ? first_points : second_points;
    const Vec4 m = second_is_reference ? -nr : nr;
    if (!ref_points.empty()) {
      auto points = clip(incident, ref_points[0], m);
      if (!points) return std::unexpected(points.error());
      const std::size_t count = ref_points.size();
      for (std::size_t i = 0; i < count; ++i) {
        const Vec4& v0 = ref_points[i];
        const Vec4& v1 = ref_points[(i + 1) % count];
        const Vec4& v2 = ref_points[(i + 2) % count];
        Vec4 side = cross(v0 - v1, reference->normal);
        if (dot(side, v1 - v2) > 0.0f) side = -side;
        QUOR_TRY(const auto unit, unit_feature_normal(side));
        points = clip(*points, v0, unit);
        if (!points) return std::unexpected(points.error());
      }
      for (const Vec4& p : *points) {
        if (list.size() >= limit) break;
        const float depth = std::max(0.0f, dot(m, p - ref_points[0]));
        merge_or_append(list, Contact{p, nr, depth, static_cast<std::uint8_t>(second_is_reference ? 1 : 0)});
      }
    }
  }
  const bool want_witness = reference == nullptr || (empty_only ? list.empty() : list.size() < 3);
  if (list.size() < limit && want_witness) {
    merge_or_append(list, Contact{manifold.fallback_point, n, manifold.depth, 0});
  }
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

Result<ManifoldResult> calculate_append(Context& context, const Hull& hull, const Pose& pose,
                                        const std::array<Vec4, 3>& triangle, const SelectedManifold& manifold,
                                        std::span<const Contact> existing) {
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
  Context work = context;
  QUOR_TRY(auto f, features(work, hull, pose, triangle, manifold));
  QUOR_TRY(auto contacts, assemble(f, manifold, existing));
  if (manifold.capacity > 0) context = work;
  return ManifoldResult{std::move(contacts), std::move(f), work.cache};
}

Result<OrientedPair> orient(const Vec4& c1, const Vec4& c2, const Vec4& normal, const Vec4& p, const Vec4& q) {
  const auto point_ok = [](const Vec4& x) { return xyz_within(x, 100000.0f) && x.w == 1.0f; };
  if (!point_ok(c1) || !point_ok(c2) || !point_ok(p) || !point_ok(q) || !xyz_within(normal, 10000.0f) ||
      normal.w != 0.0f) {
    return fail("invalid manifold orientation controls");
  }
  const Vec4 d1 = p - c1;
  const Vec4 d2 = c2 - q;
  const float S1 = length_squared(d1);
  const float S2 = length_squared(d2);
  const float L1 = S1 == 0.0f ? 0.0f : estimated_length(S1);
  const float L2 = S2 == 0.0f ? 0.0f : estimated_length(S2);
  const auto tolerance = [](const Vec4& a, const Vec4& b) {
    float m = std::max({std::fabs(a.x), std::fabs(a.y), std::fabs(a.z), 1.0f, std::fabs(b.x), std::fabs(b.y),
                        std::fabs(b.z)});
    return std::max(m * 0x1p-18f, 1e-5f);
  };
  const float t1 = tolerance(p, c1);
  const float t2 = tolerance(q, c2);
  float sign = 0.0f;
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
    sign = std::fabs(s2) < std::fabs(s1) ? s1 : s2;
  }
  if (!finite(sign)) return fail("nonfinite manifold orientation result");
  if (sign < 0.0f) return OrientedPair{-normal, q, p};
  return OrientedPair{normal, p, q};
}

Result<ManifoldResult> calculate_oriented_append(Context& context, const Hull& hull, const Pose& pose,
                                                 const std::array<Vec4, 3>& triangle,
                                                 const SelectedManifold& witness, std::span<const Contact> existing,
                                                 const Vec4& first_point) {
  QUOR_TRY(const auto oriented, orient(triangle[0], pose[3], witness.normal, first_point, witness.fallback_point));
  SelectedManifold manifold = witness;
  manifold.normal = oriented.normal;
  manifold.fallback_point = oriented.second;
  return calculate_append(context, hull, pose, triangle, manifold, existing);
}

float witness_length(float x) {
  if (x == 0.0f) return 0.0f;
  return estimated_length(x);
}

}  // namespace quor_world::contact_manifold
