/*
 * Turns the closest points between a convex body and a round shape into a small list of contacts.
 * The query runs from a check of the inputs through a witness search in the body's own frame to a
 * choice of clipping routine. That choice rests on the feature each cylinder shows along the
 * contact normal: a cap, a side line or a side band. Cylinder pairs are reduced to one cylinder
 * against a polygon standing for the other, so both uses share the same clipping code. The
 * triangle entry point joins that path with a manifold found elsewhere and appends to contacts
 * already collected.
 */
#include "quor_world/collision/round_contacts.hpp"

#include <cmath>
#include <limits>

#include "quor_base/result.hpp"
#include "quor_world/core/spawn.hpp"

namespace quor_world::round_contacts {
namespace {

using contact_manifold::Contact;
using contact_manifold::FaceFeature;
using contact_manifold::SelectedManifold;
using convex_distance::Context;
using convex_distance::Hull;
using convex_distance::HullKind;

constexpr float infinity = std::numeric_limits<float>::infinity();

// Values that are not finite fail before the comparison, so a NaN in a pose cannot slip through.
bool within(float value, float limit) { return finite(value) && std::fabs(value) <= limit; }
// Zero, negative sizes and 1000 itself are all refused, as both comparisons are strict.
bool size_ok(float value) { return normal(value) && value > 0.0f && value < 1000.0f; }

// The last value, the reversed flag, is 0 here whichever of the two bodies is moving.
Contact witness_contact(const SelectedManifold& m) { return Contact{m.fallback_point, m.normal, m.depth, 0}; }

// Approximates the square root of q by one Newton step, with r as an estimate of 1/sqrt(q). For q
// = 4 and r = 0.49, X is 1.96, the correction is 1.96 * 0.0396 / 2 = 0.0388, and the result is
// 1.9988. A library square root would change the last bits of depths and normals.
float estimated_length(float q) {
  const float r = spawn::reference_seed(0, q);
  const float X = q * r;
  return X + (X * (1.0f - X * r)) * 0.5f;
}

// A two-point face standing for a cylinder's side line; its normal marks it as never flat.
FaceFeature segment_face(const Vec4& from, const Vec4& to, float margin) {
  FaceFeature face;
  face.vertices = {from, to};
  face.normal = {0.0f, 0.0f, 0.0f, 1.0f};
  face.margin = margin;
  // With flat at 0, cylinder_polygon makes the cap the reference, or leaves this branch
  // altogether, and never uses the polygon's placeholder normal as a contact direction.
  face.flat = 0;
  return face;
}

// The segment of a side feature: the side line itself, or the band's outer line.
FaceFeature side_segment(const CylinderFeature& f, float margin) {
  if (f.tag == FeatureTag::side_line) return segment_face(f.line[0], f.line[1], margin);
  // The reach of a band already contains the cylinder's margin, so the segment gets margin zero;
  // passing the margin on would count it twice. The side line sits at the bare radius and
  // therefore keeps it.
  const Vec4 from = f.base + f.b * f.reach;
  return segment_face(from, from + f.axle * f.length, 0.0f);
}

std::vector<Vec4> moved(const std::vector<Vec4>& points, const Vec4& by) {
  std::vector<Vec4> out;
  out.reserve(points.size());
  for (const Vec4& p : points) out.push_back(p + by);
  return out;
}

// Squared distance from the axle line through centre, in the cap plane.
float planar_squared(const Vec4& p, const Vec4& centre, const Vec4& axle) {
  // Removing the part along the axle leaves the in-plane offset, which holds only while the axle
  // has unit length.
  const Vec4 q = p - centre;
  return length_squared(q - axle * dot(axle, q));
}

// Points of the polygon strictly inside the cap circle, and crossings of its edges with the circle
// strictly inside the edge, in walk order.
std::vector<Vec4> inside_cap(const std::vector<Vec4>& polygon, const CylinderFeature& cap) {
  std::vector<Vec4> out;
  const float r2 = cap.radius * cap.radius;
  const std::size_t n = polygon.size();
  // Two points make one edge, not a closed loop of two, so a segment is not walked there and back.
  // One point or none has no edge.
  const std::size_t edges = n < 3 ? (n == 0 ? 0 : 1) : n;
  if (n == 1 && planar_squared(polygon[0], cap.cap_centre, cap.axle) < r2) out.push_back(polygon[0]);
  for (std::size_t i = 0; i < edges && n >= 2; ++i) {
    const Vec4& a = polygon[i];
    const Vec4& b = polygon[(i + 1) % n];
    // Adds the start of the edge and not its end, because the end is the start of the next edge. A
    // two-point segment has no next edge, so its second point is added after the crossings.
    if (planar_squared(a, cap.cap_centre, cap.axle) < r2) out.push_back(a);
    const Vec4 qa = a - cap.cap_centre;
    const Vec4 ra = qa - cap.axle * dot(cap.axle, qa);
    const Vec4 e = b - a;
    const Vec4 re = e - cap.axle * dot(cap.axle, e);
    const float A = length_squared(re);
    // An edge running along the axle has no length in the cap plane. It cannot cross the circle,
    // and A would be a divisor near zero.
    if (A > 1e-12f) {
      // Solves for where the edge meets the circle. For radius 1 and an edge from x = -2 to 2, A =
      // 16, B = -16 and C = 3, so the root is 8 and t is 0.25 and 0.75, the points x = -1 and x =
      // 1. The smaller t comes first because A is positive, which keeps the walk order.
      const float B = 2.0f * dot(ra, re);
      const float C = length_squared(ra) - r2;
      const float disc = B * B - 4.0f * A * C;
      if (disc >= 0.0f) {
        const float root = std::sqrt(disc);
        for (const float t : {(-B - root) / (2.0f * A), (-B + root) / (2.0f * A)}) {
          if (t > 0.0f && t < 1.0f) out.push_back(a + e * t);
        }
      }
    }
    if (n == 2 && planar_squared(b, cap.cap_centre, cap.axle) < r2) out.push_back(b);
  }
  return out;
}

}  // namespace

// Finds the farthest point of the bare cylinder along d, with the margin left out. The radial part
// is scaled to the radius and the sign along the axle picks the cap; with radius 2 and components
// 3 and 4, the terms are 1.2 and 1.6. When d is almost along the axle the radial terms stay zero
// and the cap centre is returned, which avoids dividing by a tiny length. The direction need not
// have unit length.
Vec4 CylinderShape::support(const Vec4& d) const {
  const float ux = dot(radial1, d);
  const float uy = dot(radial0, d);
  const float L = std::sqrt(ux * ux + uy * uy);
  Vec4 term0{};
  Vec4 term1{};
  if (L > 1e-6f) {
    term1 = radial1 * ((ux * radius) / L);
    term0 = radial0 * ((uy * radius) / L);
  }
  const Vec4 axial = axle * (dot(axle, d) >= 0.0f ? half_width : -half_width);
  return term0 + (term1 + (axial + centre));
}

Result<CylinderFeature> CylinderShape::feature(const Vec4& d) const {
  const float f = ((axle.w * d.w + axle.z * d.z) + axle.y * d.y) + axle.x * d.x;
  CylinderFeature out;
  out.axle = axle;
  if (std::fabs(f) > 0.707f) {
    out.tag = FeatureTag::cap;
    out.flat = std::fabs(f) > 0.99f ? 1 : 0;
    out.radial0 = radial0;
    out.cap_centre = centre + axle * (f > 0.0f ? half_width : -half_width);
    out.radius = radius;
    return out;
  }
  // The cap case has returned by now, so f is at most 0.707 in size and the remainder across the
  // axle is far from zero for a unit d.
  QUOR_TRY(const auto b, contact_manifold::unit_feature_normal(d - axle * f));
  if (!finite(b)) return fail("contact feature exceeds range");
  out.b = b;
  if (std::fabs(f) > 0.044f) {
    out.tag = FeatureTag::side_line;
    const Vec4 D = centre + out.b * radius;
    out.line = {D + axle * half_width, D - axle * half_width};
    return out;
  }
  out.tag = FeatureTag::side_band;
  // The band starts at the end opposite to the axle's direction and runs the full width along it.
  // Its reach includes the margin, unlike the side line, whose points lie on the bare surface.
  out.base = centre - axle * half_width;
  out.reach = radius + margin;
  out.length = 2.0f * half_width;
  return out;
}

// Stands in for a disk with an equilateral triangle on its rim. The first corner points along the
// given direction flattened into the disk, so the rim point farthest that way is kept. If that
// direction nearly matches the axle, or the caller asks for it, the fallback radial is used
// instead.
Result<std::array<Vec4, 3>> disk_triangle(float radius, const Vec4& axle, const Vec4& fallback_radial,
                                          const Vec4& centre, bool use_fallback, const Vec4& direction) {
  Vec4 u = fallback_radial;
  const float along = dot(direction, axle);
  if (!use_fallback && std::fabs(along) <= 0.9999f) {
    QUOR_TRY(const auto radial, contact_manifold::unit_feature_normal(direction - axle * along));
    if (!finite(radial)) return fail("contact feature exceeds range");
    u = radial;
  }
  // Rotates by 120 degrees about the axle, with sine 0.866, cosine -0.5 and one minus the cosine
  // 1.5. About z with radius 2, (2, 0, 0) goes to (-1, 1.732, 0) and then to (-1, -1.732, 0).
  const auto turn = [&axle](const Vec4& v) {
    return (cross(axle, v) * 0.8660254f - v * 0.50000006f) + (axle * dot(axle, v)) * 1.5f;
  };
  const Vec4 k0 = u * radius;
  const Vec4 k1 = turn(k0);
  const Vec4 k2 = turn(k1);
  return std::array<Vec4, 3>{centre + k0, centre + k1, centre + k2};
}

// Finds the part of the segment p + e * t, for t from 0 to 1, inside a cylinder of half height h
// and radius r. The frame supplies the centre and axes; its own sizes are not used. The codes tell
// what ends the interval: 2 or -2 for the cap on the positive or negative axle side, 1 for the
// round side, 0 for the segment's own end.
std::optional<Cut> cut(const Vec4& p, const Vec4& e, const CylinderShape& frame, float h, float r) {
  const Vec4 rel = p - frame.centre;
  const float L = dot(frame.axle, rel);
  const float K = dot(frame.axle, e);
  const float M = dot(frame.radial0, rel);
  const float N = dot(frame.radial1, rel);
  const float O = dot(frame.radial0, e);
  const float P = dot(frame.radial1, e);
  Cut c{-infinity, infinity, 0, 0};
  if (std::fabs(K) > 1e-6f) {
    // Where the line meets the two cap planes. With L = -3, K = 6 and h = 1, ta is 0.667 and tb is
    // 0.333, so the segment enters through the negative cap and leaves through the positive one.
    const float ta = (h - L) / K;
    const float tb = (-h - L) / K;
    if (ta < 0.0f && tb < 0.0f) return std::nullopt;
    if (ta < tb) {
      c = {ta, tb, 2, -2};
    } else {
      c = {tb, ta, -2, 2};
    }
  } else if (!(std::fabs(L) <= h)) {
    return std::nullopt;
  }
  const float A = O * O + P * P;
  // Across the axle the segment is cut with the circle, provided it has enough extent there to
  // divide by A. Otherwise it runs along the axle and its start alone decides.
  if (std::fabs(O) + std::fabs(P) > 1e-6f && A >= 1e-6f) {
    const float B = 2.0f * (M * O + N * P);
    const float C = (M * M + N * N) - r * r;
    const float disc = B * B - 4.0f * A * C;
    if (disc < 0.0f) return std::nullopt;
    const float root = std::sqrt(disc);
    const float t0 = (-B - root) / (2.0f * A);
    const float t1 = (-B + root) / (2.0f * A);
    // Narrows the cap interval by the circle's. On a tie the cap's code stays, because both
    // comparisons are strict.
    if (t0 > c.entry) {
      c.entry = t0;
      c.entry_code = 1;
    }
    if (t1 < c.exit) {
      c.exit = t1;
      c.exit_code = 1;
    }
  } else if (!(M * M + N * N <= r * r)) {
    return std::nullopt;
  }
  // Drops an empty interval and one wholly before the start or past the end of the segment. The
  // clamping below can then never turn the interval round.
  if (!(c.entry <= c.exit) || c.exit < 0.0f || c.entry > 1.0f) return std::nullopt;
  if (c.entry < 0.0f) {
    c.entry = 0.0f;
    c.entry_code = 0;
  }
  if (c.exit > 1.0f) {
    c.exit = 1.0f;
    c.exit_code = 0;
  }
  return c;
}

// Once the list has reached the limit nothing happens, not even a merge into a contact already
// there.
void fallback(std::vector<Contact>& contacts, const SelectedManifold& manifold, std::size_t limit) {
  if (contacts.size() < limit) contact_manifold::merge_or_append(contacts, witness_contact(manifold));
}

// Returns the existing contacts followed by those between a polygon and a cylinder. The moving
// flag says that the cylinder is the moving body; the polygon then belongs to the static one. The
// existing contacts do not use up capacity but do count when the list is tested for being empty or
// shorter than three. The capacity is capped at 64 for the new ones.
Result<std::vector<Contact>> cylinder_polygon(const FaceFeature& polygon, const CylinderShape& cylinder,
                                              const SelectedManifold& manifold, std::span<const Contact> existing,
                                              bool moving, bool empty_only) {
  std::vector<Contact> list(existing.begin(), existing.end());
  const std::size_t limit = existing.size() + static_cast<std::size_t>(std::min<std::uint64_t>(manifold.capacity, 64));
  // Looks from the cylinder towards the polygon. The manifold normal points to the moving body, so
  // it is turned round when that body is the cylinder.
  const Vec4 d = moving ? -manifold.normal : manifold.normal;
  QUOR_TRY(const auto feature, cylinder.feature(d));
  const CylinderFeature& F = feature;
  const std::uint8_t reversed = moving ? 0 : 1;

  // The moving body's face goes first and the static one's second. The result is built from the
  // existing contacts and not from the local list, which is still unchanged wherever this is
  // called.
  const auto pair_with = [&](const FaceFeature& own, bool empty) {
    return moving ? contact_manifold::assemble_rule(own, polygon, manifold, existing, empty)
                  : contact_manifold::assemble_rule(polygon, own, manifold, existing, empty);
  };

  if (F.tag == FeatureTag::cap) {
    // Two tilted faces touch at about a point, so the witness point is all there is to report.
    if (polygon.flat == 0 && F.flat == 0) {
      fallback(list, manifold, limit);
      return list;
    }
    // The cap is the reference if the polygon is not flat, or if both are flat and the cylinder is
    // static. In the remaining cases the polygon is flat and supplies the normal.
    const bool cap_reference = polygon.flat == 0 || (F.flat != 0 && !moving);
    Vec4 n = cap_reference ? F.axle : polygon.normal;
    if (dot(n, manifold.normal) < 0.0f) n = -n;
    // After the flip above, n agrees with the manifold normal; n_prime then points from the
    // polygon into the cylinder, whichever of them moves. The margins and depths below depend on
    // that.
    const Vec4 n_prime = moving ? n : -n;
    if (cap_reference) {
      const std::vector<Vec4> shifted = moved(polygon.vertices, n_prime * polygon.margin);
      const std::vector<Vec4> inside = inside_cap(shifted, F);
      // A single point inside the circle, or none, is too little to clip, so control goes on to
      // the triangle that stands for the disk.
      if (inside.size() >= 2) {
        // The plane is the cap pushed out by the cylinder's margin towards the polygon, and depth
        // is measured from it. With the cap at height 1, n_prime upwards and a margin of 0.1, the
        // plane is at 0.9 and a point at 0.95 has depth 0.05.
        const Vec4 plane = F.cap_centre - n_prime * cylinder.margin;
        QUOR_TRY(const auto points, contact_manifold::clip(inside, plane, n_prime));
        for (const Vec4& p : points) {
          if (list.size() >= limit) break;
          contact_manifold::merge_or_append(list, Contact{p, n, std::max(0.0f, dot(n_prime, p - plane)), reversed});
        }
        // The caller chooses when the witness point is added: to an empty list only, or to one
        // with fewer than three contacts.
        if (empty_only ? list.empty() : list.size() < 3) fallback(list, manifold, limit);
        return list;
      }
    }
    // As the reference, the triangle has a fixed place given by the cap's own radial. Otherwise
    // its first corner turns towards the polygon, so that the lowest part of the rim is among the
    // three corners.
    QUOR_TRY(const auto disk, disk_triangle(F.radius, F.axle, F.radial0, F.cap_centre, cap_reference, -n_prime));
    FaceFeature face;
    face.vertices.assign(disk.begin(), disk.end());
    face.normal = F.axle;
    face.margin = cylinder.margin;
    // Set from the choice of reference and not from the feature, so a flat cap that is not the
    // reference is passed on with 0.
    face.flat = cap_reference ? 1 : 0;
    return pair_with(face, empty_only);
  }

  if (polygon.flat != 0) {
    // A side line or a band against a flat polygon: the polygon is the reference face.
    return pair_with(side_segment(F, cylinder.margin), true);
  }
  // A line against a polygon that is not flat meets it at one place, so the witness point
  // suffices.
  if (F.tag == FeatureTag::side_line) {
    fallback(list, manifold, limit);
    return list;
  }

  // Side band against a polygon that is not flat: cut the polygon's edges with the cylinder.
  Vec4 m = F.b;
  if (dot(m, manifold.normal) < 0.0f) m = -m;
  const Vec4 m_prime = moving ? m : -m;
  const std::vector<Vec4> shifted = moved(polygon.vertices, m_prime * polygon.margin);
  CylinderShape volume = cylinder;
  volume.centre = F.base + F.axle * (F.length / 2.0f);
  const float half = F.length / 2.0f;
  // The chord runs one full diameter from a point towards the polygon's side. It leaves the
  // cylinder at the exit parameter, so the depth is that fraction of the diameter: with reach 0.5
  // and a point 0.4 below the axis, exit is 0.1 and so is the depth.
  const Vec4 chord = m_prime * (-2.0f * F.reach);
  const auto chord_depth = [&](const Vec4& x) -> std::optional<float> {
    const auto c = cut(x, chord, volume, F.length, F.reach);
    if (!c) return std::nullopt;
    return 2.0f * F.reach * c->exit;
  };
  const std::size_t n = shifted.size();
  // A two-point segment counts as one edge here too, so that its contacts are not produced twice.
  const std::size_t edges = n < 3 ? (n == 0 ? 0 : 1) : n;
  for (std::size_t i = 0; i < edges && list.size() < limit; ++i) {
    const Vec4& a = shifted[i];
    const Vec4 e = shifted[(i + 1) % n] - a;
    const auto hit = cut(a, e, volume, half, F.reach);
    if (!hit) continue;
    // The middle of the part inside goes in before its ends, so it is the one kept when the limit
    // leaves room for a single contact.
    const Vec4 middle = a + e * ((hit->entry + hit->exit) * 0.5f);
    if (const auto depth = chord_depth(middle)) contact_manifold::merge_or_append(list, Contact{middle, m, *depth, reversed});
    const std::pair<float, int> ends[2] = {{hit->entry, hit->entry_code}, {hit->exit, hit->exit_code}};
    for (const auto& [t, code] : ends) {
      if (list.size() >= limit) break;
      const Vec4 x = a + e * t;
      float depth = 0.0f;
      // An end where the edge passes through the round side lies on the surface and has depth
      // zero. Ends at a cap or at the polygon's own corner may be deeper inside and are measured
      // along the chord, with zero if the chord misses.
      if (!(code == 1 && t > 0.0f && t < 1.0f)) depth = chord_depth(x).value_or(0.0f);
      contact_manifold::merge_or_append(list, Contact{x, m, depth, reversed});
    }
  }
  if (list.size() < 3) fallback(list, manifold, limit);
  return list;
}

// Reduces two cylinders, H moving and V static, to one call of cylinder_polygon. One of them is
// replaced by its segment or cap triangle and the other keeps its shape. That call works out the
// other's feature again along the same direction, so it arrives at the one seen here.
Result<std::vector<Contact>> cylinder_pair(const CylinderShape& H, const CylinderShape& V,
                                           const SelectedManifold& manifold, bool pair_flag) {
  const Vec4 n = manifold.normal;
  QUOR_TRY(const auto fh, H.feature(-n));
  QUOR_TRY(const auto fv, V.feature(n));

  const auto segment_against = [&](const CylinderFeature& own, float own_margin, const CylinderShape& other,
                                   bool moving, bool empty_only) {
    return cylinder_polygon(side_segment(own, own_margin), other, manifold, {}, moving, empty_only);
  };
  // Keeps the cap's own flat flag, which later decides whether the triangle may act as the
  // reference. The direction leads to the other cylinder, so the first corner is the nearest part
  // of the rim.
  const auto cap_against = [&](const CylinderFeature& cap, float cap_margin, const Vec4& towards,
                               const CylinderShape& other, bool moving) -> Result<std::vector<Contact>> {
    QUOR_TRY(const auto disk, disk_triangle(cap.radius, cap.axle, cap.radial0, cap.cap_centre, false, towards));
    FaceFeature face;
    face.vertices.assign(disk.begin(), disk.end());
    face.normal = cap.axle;
    face.margin = cap_margin;
    face.flat = cap.flat;
    return cylinder_polygon(face, other, manifold, {}, moving, false);
  };
  const auto A = [&](bool empty_only) { return segment_against(fh, H.margin, V, false, empty_only); };
  const auto B = [&](bool empty_only) { return segment_against(fv, V.margin, H, true, empty_only); };
  const auto C = [&]() { return cap_against(fv, V.margin, n, H, true); };
  const auto D = [&]() { return cap_against(fh, H.margin, -n, V, false); };
  // Used where neither side offers a face or a line worth clipping. A capacity of zero still gives
  // an empty list.
  const auto E = [&]() -> Result<std::vector<Contact>> {
    std::vector<Contact> list;
    if (manifold.capacity > 0) list.push_back(witness_contact(manifold));
    return list;
  };

  const bool h_cap = fh.tag == FeatureTag::cap;
  const bool v_cap = fv.tag == FeatureTag::cap;
  // A tilted cap on H is clipped only against a flat cap on V; facing anything else it gives the
  // witness point.
  if (h_cap && fh.flat == 0) return v_cap && fv.flat != 0 ? D() : E();
  if (h_cap) {
    if (!v_cap) return B(true);
    if (fv.flat == 0) return C();
    if (!pair_flag) return D();
    // With two flat caps D is the normal choice. C is taken only if pair_flag is set and the axle
    // of H is closer to the normal than that of V, so a tie goes to D.
    return std::fabs(dot(n, H.axle)) <= std::fabs(dot(n, V.axle)) ? D() : C();
  }
  if (v_cap) return fv.flat != 0 ? A(true) : E();
  // Two side lines cross at a point and need no clipping. When one side is a band, the other is
  // passed as the segment and cut with it.
  if (fh.tag == FeatureTag::side_line) return fv.tag == FeatureTag::side_band ? A(false) : E();
  return B(false);
}

// Undoes a pose whose axes are orthonormal. The translation is scaled by w, so a point with w = 1
// is shifted and a direction with w = 0 is only rotated. For a pose moved by 5 along x, the point
// (7, 1, 0, 1) becomes (2, 1, 0, 1).
Vec4 to_local_point(const Pose& pose, const Vec4& p) noexcept {
  const Vec4 rel = p - pose[3] * p.w;
  return {dot(pose[0], rel), dot(pose[1], rel), dot(pose[2], rel), p.w};
}

// Searches in the hull's frame, where the hull stands at the identity, and maps the closest points
// back to the world. The witness tag is 0 when the search finds nothing, 1 when the points are too
// close to give a direction, and 2 when normal, depth and points are filled in.
Result<Witness> local_witness(Context& context, const Hull& hull, const Pose& pose,
                              const convex_distance::Static& local_shape,
                              const convex_distance::PenetrationAxes& local_axes,
                              const convex_distance::ContactDirections& directions, float margin,
                              const Vec4& first_centre, Vec4& cached_normal) {
  Vec4 d = cached_normal;
  // A cached normal that is nearly zero, as on a first call, gives no direction to start from, so
  // the x axis is used.
  if (length_squared(d) < 1e-6f) d = {1.0f, 0.0f, 0.0f, 0.0f};
  // A cached value with w other than zero is treated as a point, and the pose's translation is
  // taken off before rotating. Storing the normal below makes the same distinction.
  if (d.w != 0.0f) d = d - pose[3];
  const Vec4 local_direction = convex_distance::to_local_direction(pose, d);
  QUOR_TRY(const auto contact, context.contact_static(hull, Pose::identity(), local_shape, local_axes, local_direction,
                                                      directions, margin));
  const Vec4 ln = contact.normal;
  // Stored before the early returns below, so the next query can start from this direction even
  // when this one ends without a contact.
  cached_normal = ln.w != 0.0f ? convex_distance::transform(pose, ln)
                               : (pose[0] * ln.x + pose[1] * ln.y) + pose[2] * ln.z;
  Witness out;
  if (contact.tag == 0) return out;
  const Vec4 static_point = convex_distance::transform(pose, contact.static_point);
  const Vec4 hull_point = convex_distance::transform(pose, contact.hull_point);
  const Vec4 D = static_point - hull_point;
  const float q = length_squared(D);
  out.tag = 1;
  // Points that coincide have no direction between them, and the division by the length further
  // down would fail.
  if (q == 0.0f) return out;
  const float L = estimated_length(q);
  if (L <= 0.001f) return out;
  QUOR_TRY(const auto oriented, contact_manifold::orient(first_centre, pose[3], D * (1.0f / L), static_point, hull_point));
  out.tag = 2;
  out.depth = L;
  out.normal = oriented.normal;
  out.first = oriented.first;
  out.second = oriented.second;
  return out;
}

// Moves the round shape into the hull's frame and picks how to search for it. Its three axes also
// serve as candidate axes for penetration.
Result<Witness> witness(Context& context, const Hull& hull, const Pose& pose, const RoundShape& round,
                        const convex_distance::ContactDirections& directions, Vec4& cached_normal) {
  convex_distance::PenetrationAxes axes{1, {}};
  for (std::size_t i = 0; i < 3; ++i) axes.axes[i] = convex_distance::to_local_direction(pose, round.pose[i]);
  const Vec4 centre = to_local_point(pose, round.pose[3]);
  if (round.kind == RoundKind::disk) {
    // A disk is searched as a single point with its radius added to the margin, which makes it
    // behave as a ball; the cylinder below keeps its shape and uses the margin alone.
    const std::array<Vec4, 1> point{centre};
    return local_witness(context, hull, pose, convex_distance::Static::of_points(point), axes, directions,
                         round.radius + round.margin, round.pose[3], cached_normal);
  }
  const CylinderShape local{axes.axes[0], axes.axes[1], axes.axes[2], centre,
                            round.radius, round.half_width, round.margin};
  return local_witness(context, hull, pose, convex_distance::Static::of_cylinder(local), axes, directions,
                       round.margin, round.pose[3], cached_normal);
}

// Entry point for a body against a static round shape. Bad controls are refused even when no
// contacts are wanted. With a capacity of zero it returns before the search, so the cached normal
// stays as it was.
Result<std::vector<Contact>> shape_contacts(const Hull& hull, const Pose& pose, const RoundShape& round,
                                            const convex_distance::ContactDirections& directions,
                                            std::uint64_t capacity, bool pair_flag, Vec4& cached_normal) {
  bool ok = round.kind == RoundKind::cylinder || round.kind == RoundKind::disk;
  for (std::size_t i = 0; i < 4 && ok; ++i) {
    for (std::size_t k = 0; k < 4; ++k) ok = ok && within(round.pose[i][k], 100000.0f);
  }
  // The half width is checked for a cylinder only, since a disk does not use it. The three axes
  // need w = 0 and the position w = 1, which the transforms rely on.
  ok = ok && round.pose[0].w == 0.0f && round.pose[1].w == 0.0f && round.pose[2].w == 0.0f &&
       round.pose[3].w == 1.0f && size_ok(round.radius) &&
       (round.kind == RoundKind::disk || size_ok(round.half_width)) && finite(round.margin) &&
       round.margin >= 0.0f && round.margin <= 1.0f && capacity <= contact_manifold::max_contacts;
  if (!ok) return fail("invalid round contact controls");
  if (capacity == 0) return std::vector<Contact>{};

  Context context = Context::make();
  QUOR_TRY(const auto w, witness(context, hull, pose, round, directions, cached_normal));
  if (w.tag != 2) return std::vector<Contact>{};
  const SelectedManifold manifold{w.normal, w.second, capacity, directions.radius, round.margin, w.depth};
  // A ball touches at one point whatever it meets, so the witness contact is the whole answer.
  if (round.kind == RoundKind::disk || hull.kind == HullKind::sphere) {
    return std::vector<Contact>{witness_contact(manifold)};
  }
  const CylinderShape wheel = CylinderShape::of(round);
  if (hull.kind == HullKind::mesh) {
    QUOR_TRY(const auto face, contact_manifold::mesh_feature(context, hull, pose, manifold));
    return cylinder_polygon(face, wheel, manifold, {}, false, false);
  }
  // After spheres and meshes the body is handled as a cylinder. Its margin is the radius that
  // comes with the contact directions, the same value the manifold carries for the hull.
  const CylinderShape body{pose[0], pose[1], pose[2], pose[3], hull.radius, hull.half_height, directions.radius};
  return cylinder_pair(body, wheel, manifold, pair_flag);
}

// The polygon is static here and the body moves, so a round body goes to cylinder_polygon with the
// moving flag set. Another kind of hull adds at most its witness point to the existing contacts.
Result<std::vector<Contact>> moving_round_polygon(const Hull& hull, const Pose& pose, const FaceFeature& polygon,
                                                  const SelectedManifold& manifold,
                                                  std::span<const Contact> existing) {
  if (hull.kind == HullKind::round) {
    const CylinderShape body{pose[0], pose[1], pose[2], pose[3], hull.radius, hull.half_height, manifold.hull_margin};
    return cylinder_polygon(polygon, body, manifold, existing, true, false);
  }
  std::vector<Contact> list(existing.begin(), existing.end());
  if (manifold.capacity > 0) fallback(list, manifold, existing.size() + manifold.capacity);
  return list;
}

// Adds the contacts of one triangle to those already found. The normal is oriented again from the
// triangle's first corner to the body's position, and normal and fallback point are replaced
// together because they must describe the same direction; depth, margins and capacity are kept.
Result<std::vector<Contact>> round_triangle_append(const Hull& hull, const Pose& pose,
                                                   const std::array<Vec4, 3>& triangle,
                                                   const SelectedManifold& witness_manifold,
                                                   std::span<const Contact> existing, const Vec4& first_point) {
  QUOR_TRY(const auto oriented, contact_manifold::orient(triangle[0], pose[3], witness_manifold.normal, first_point,
                                                         witness_manifold.fallback_point));
  SelectedManifold manifold = witness_manifold;
  manifold.normal = oriented.normal;
  manifold.fallback_point = oriented.second;
  QUOR_TRY(const auto normal, contact_manifold::unit_feature_normal(cross(triangle[1] - triangle[0], triangle[2] - triangle[0])));
  FaceFeature face;
  face.vertices.assign(triangle.begin(), triangle.end());
  face.normal = normal;
  face.margin = manifold.static_margin;
  // The absolute value makes the triangle's winding irrelevant. A triangle counts as flat within
  // the same 0.99 that cylinder caps use.
  face.flat = std::fabs(dot(normal, manifold.normal)) > 0.99f ? 1 : 0;
  return moving_round_polygon(hull, pose, face, manifold, existing);
}

}  // namespace quor_world::round_contacts
