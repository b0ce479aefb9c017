/*
 * Turns boxes, cylinders and spheres into convex triangle hulls, wraps them with mass, inertia and
 * damping as pieces, and writes a piece out as the settings from which a physics body is
 * constructed. PieceShape::make builds the hull and its collision mesh; the loose wheel and loose
 * panel makers validate their numbers, call it and add solid-body moments. WheelShapes and
 * PanelPieces sit in front of those makers and hand out shared immutable results, keyed on the
 * exact bits of the inputs. The matrix and inertia helpers below them keep no state: they merge
 * several shapes into one mass, find its principal axes and split scale from rotation. Matrices
 * are column-major throughout, so element i of column j is m[4 * j + i].
 */
#include "quor_tools/track/dynamic_props/pieces.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

#include "quor_base/result.hpp"
#include "quor_formats/render/scene.hpp"
#include "quor_tools/core/text_error.hpp"
#include "quor_world/body/body_record.hpp"
#include "quor_world/core/vector.hpp"

namespace quor_tools::dynamic_props {

namespace {

namespace qw = quor_world;
namespace pc = qw::physical_constructor;
namespace cs = qw::constructor_settings;

using Point4 = std::array<float, 4>;
using Triangle = std::array<std::uint32_t, 3>;

// This is pi rounded to single precision and written out as a double, so results differ in the
// last digits from those made with the double constant.
constexpr double pi = 3.1415927410125732;

Vec3 sub(const Point4& a, const Point4& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
float dot(const Vec3& a, const Vec3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
Vec3 cross(const Vec3& a, const Vec3& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

// The bits of the corner number choose the signs: bit 0 for x, bit 1 for y, bit 2 for z. Corner 5
// (binary 101) is therefore (+x, -y, +z). The index table below relies on this numbering.
std::vector<Point4> box_vertices(const Vec3& size) {
  std::vector<Point4> v;
  for (unsigned i = 0; i < 8; ++i) {
    v.push_back({(i & 1) ? size[0] / 2 : -size[0] / 2, (i & 2) ? size[1] / 2 : -size[1] / 2,
                 (i & 4) ? size[2] / 2 : -size[2] / 2, 1.0f});
  }
  return v;
}

// Two triangles to a face, in the order -z, +z, -y, +y, -x, +x. Corners 0, 2, 3 and 1, for
// example, all have bit 2 clear and so make up the -z face.
constexpr std::array<Triangle, 12> box_triangles{{{0, 2, 3}, {0, 3, 1}, {4, 5, 7}, {4, 7, 6}, {0, 1, 5}, {0, 5, 4},
                                                  {2, 6, 7}, {2, 7, 3}, {0, 4, 6}, {0, 6, 2}, {1, 3, 7}, {1, 7, 5}}};

// Two rings of 12 around the y axis, the lower first; the sides, then the two caps as fans.
void cylinder(float radius, float length, std::vector<Point4>& v, std::vector<Triangle>& t) {
  for (const float y : {-length / 2, length / 2}) {
    for (unsigned k = 0; k < 12; ++k) {
      const double angle = double(k) * 30.0 * pi / 180.0;
      v.push_back({radius * static_cast<float>(std::cos(angle)), y, radius * static_cast<float>(std::sin(angle)), 1.0f});
    }
  }
  // Vertex k + 12 stands straight above vertex k, so each side quad splits into two triangles. The
  // remainder closes the ring: for k = 11 the next vertex is 0, not 12, which belongs to the upper
  // ring.
  for (std::uint32_t k = 0; k < 12; ++k) {
    const std::uint32_t next = (k + 1) % 12;
    t.push_back({k, next, next + 12});
    t.push_back({k, next + 12, k + 12});
  }
  // Each cap is a fan of 10 triangles around the first vertex of its ring; the last are (0, 10,
  // 11) and (12, 23, 22). With the 24 side triangles a cylinder has 44.
  for (std::uint32_t k = 1; k <= 10; ++k) {
    t.push_back({0, k, k + 1});
    t.push_back({12, 13 + k, 12 + k});
  }
}

// The icosahedron of circumradius `radius`: faces are the triples of vertices at edge length.
void sphere(float radius, std::vector<Point4>& v, std::vector<Triangle>& t) {
  // The vertices are (0, ±a, ±b) and its two cyclic shifts, with b the golden ratio times a. Their
  // distance from the origin is a * sqrt(1 + 1.618²) = 1.9021 a, so this division puts them at
  // `radius`.
  const float a = radius / 1.9021131f;
  const float b = 1.618034f * a;
  for (const float s : {a, -a}) {
    for (const float u : {b, -b}) v.push_back({0.0f, s, u, 1.0f});
  }
  for (const float s : {a, -a}) {
    for (const float u : {b, -b}) v.push_back({s, u, 0.0f, 1.0f});
  }
  for (const float s : {b, -b}) {
    for (const float u : {a, -a}) v.push_back({s, 0.0f, u, 1.0f});
  }
  // Neighbours such as (0, a, b) and (0, -a, b) lie 2a apart. The next larger distance between
  // vertices is about 1.618 times that, so the tolerance of a thousandth absorbs rounding without
  // letting in a wrong pair.
  const float edge = 2.0f * a;
  const auto near_edge = [&](std::uint32_t i, std::uint32_t j) {
    const Vec3 d = sub(v[i], v[j]);
    return std::fabs(std::sqrt(dot(d, d)) - edge) < 0.001f * edge;
  };
  // Of the 220 triples, the 20 whose three sides are all edges are the faces. Their indices come
  // out in ascending order whatever the winding, which PieceShape::make then puts right.
  for (std::uint32_t i = 0; i < 12; ++i) {
    for (std::uint32_t j = i + 1; j < 12; ++j) {
      for (std::uint32_t k = j + 1; k < 12; ++k) {
        if (near_edge(i, j) && near_edge(j, k) && near_edge(i, k)) t.push_back({i, j, k});
      }
    }
  }
}

// The rotation rows R[i][j] = column j's component i of a column-major matrix.
Mat3 rotation_of(const Matrix& m) {
  // Rows and columns swap places in the indexing here: the source is stored by columns, while Mat3
  // is a table of rows.
  Mat3 r{};
  for (std::size_t i = 0; i < 3; ++i) {
    for (std::size_t j = 0; j < 3; ++j) r[i][j] = m[4 * j + i];
  }
  return r;
}

// The body of a loose part: no sphericalising, no speed limit, light angular damping and air
// resistance in proportion to its mass.
BodySettings loose_defaults(float mass) {
  quor_formats::physparams::Body b;
  b.sphericalise = 0.0f;
  b.spherical_radius = 1.0f;
  b.spherical_mass = 1.0f;
  b.max_ang_vel_x = b.max_ang_vel_y = b.max_ang_vel_z = unbounded;
  b.max_lin_speed = unbounded;
  b.ang_damping = {0.2f, 0.2f, 0.2f};
  b.lin_damping = 0.0f;
  // The resistance is the same along each axis and in both directions; a mass of 20 gives 0.2.
  b.forward_air_res = {0.01f * mass, 0.01f * mass, 0.01f * mass};
  b.backward_air_res = b.forward_air_res;
  b.linear_stationary = 0.1f;
  b.angular_stationary = 0.1f;
  b.wake_up_force = 0.0f;
  b.wake_up_torque = 0.0f;
  b.turn_off_time = 1.0f;
  b.gravity_scale = 1.0f;
  return {b, unbounded};
}

// NaN and infinity fail here along with zero and negative values, so they are refused before a
// mesh is built from them.
bool positive(float v) { return std::isfinite(v) && v > 0.0f; }

}  // namespace

qw::Result<PieceShape> PieceShape::make(const Primitive& primitive, bool round, std::optional<Matrix> frame,
                                        float margin) {
  std::vector<Point4> v;
  std::vector<Triangle> t;
  if (const auto* b = std::get_if<Box>(&primitive)) {
    v = box_vertices(b->size);
    t.assign(box_triangles.begin(), box_triangles.end());
  } else if (const auto* c = std::get_if<Cylinder>(&primitive)) {
    cylinder(c->radius, c->length, v, t);
  } else {
    sphere(std::get<Sphere>(primitive).radius, v, t);
  }
  for (Triangle& tri : t) {
    // The normal follows from the vertex order and the centre is measured from the origin. Since
    // the origin lies inside a hull of positive size, a normal pointing against the centre marks
    // an inward face, and swapping two indices turns it round.
    const Vec3 n = cross(sub(v[tri[1]], v[tri[0]]), sub(v[tri[2]], v[tri[0]]));
    const Vec3 centre{(v[tri[0]][0] + v[tri[1]][0] + v[tri[2]][0]) / 3, (v[tri[0]][1] + v[tri[1]][1] + v[tri[2]][1]) / 3,
                      (v[tri[0]][2] + v[tri[1]][2] + v[tri[2]][2]) / 3};
    if (dot(n, centre) <= 0.0f) std::swap(tri[1], tri[2]);
  }
  std::vector<qw::Vec4> points;
  for (const Point4& p : v) points.push_back({p[0], p[1], p[2], p[3]});
  // The mesh is built from the corrected triangles, so the winding loop has to come first. The
  // vertex and triangle lists are moved into the result only afterwards.
  QUOR_TRY(auto mesh, qw::collision_mesh::build(points, t, 0));
  return PieceShape{std::move(mesh), std::move(v), std::move(t), primitive, frame, margin, round};
}

namespace {

// This margin goes into the collision shape alone; wheel_piece works out the moments from the bare
// radius and width. A panel differs, as its margin counts towards its moments.
constexpr float wheel_margin = 0.02f;

qw::Result<PieceShape> wheel_shape(float radius, float width) {
  return PieceShape::make(Cylinder{radius, width}, false, std::nullopt, wheel_margin);
}

// A loose part of one shape.
PieceSpec loose_piece(PieceShape shape, const Matrix& pose, float mass, const Vec3& inertia) {
  // The name and anchor stay empty, and the inertia is taken as principal moments about the axes
  // of `pose`, so the caller must give both in the same frame.
  PieceSpec description;
  description.shapes.push_back(std::move(shape));
  description.pose = pose;
  description.mass = mass;
  description.inertia = inertia;
  description.settings = loose_defaults(mass);
  return description;
}

// A loose wheel's piece around its shape.
PieceSpec wheel_piece(PieceShape shape, const Matrix& pose, float radius, float width, float mass) {
  // The moments of a solid cylinder whose axis is local y, hence the odd one out in the middle.
  // Radius 0.3, width 0.2 and mass 20 give 20 * (0.27 + 0.04) / 12 = 0.517 across the axis and 20
  // * 0.09 / 2 = 0.9 about it.
  const float side = mass * (3.0f * radius * radius + width * width) / 12.0f;
  return loose_piece(std::move(shape), pose, mass, {side, mass * radius * radius / 2.0f, side});
}

}  // namespace

// The two maxima are taken separately and cover just the kept shapes, not those handed out once
// the list was full.
std::pair<std::size_t, std::size_t> WheelShapes::largest_mesh() const noexcept {
  std::pair<std::size_t, std::size_t> most_seen{0, 0};
  for (const Kept& k : kept_) {
    most_seen.first = std::max(most_seen.first, k.shape->triangles.size());
    most_seen.second = std::max(most_seen.second, k.shape->vertices.size());
  }
  return most_seen;
}

qw::Result<std::shared_ptr<const PieceShape>> WheelShapes::of(float radius, float width) {
  // Comparing bits makes the match exact: widths one rounding step apart are different sizes, and
  // so are 0.0 and -0.0. Nothing is validated here; PieceSpec::loose_wheel does that before it
  // asks for a shape.
  const std::uint32_t r = std::bit_cast<std::uint32_t>(radius);
  const std::uint32_t w = std::bit_cast<std::uint32_t>(width);
  for (const Kept& k : kept_) {
    if (k.radius == r && k.width == w) return k.shape;
  }
  QUOR_TRY(auto shape, wheel_shape(radius, width));
  auto made = std::make_shared<const PieceShape>(std::move(shape));
  // A failed mesh has already returned above, so only finished shapes are kept. Once the list is
  // full, an unknown size is built again on each call and lives as long as its caller holds it.
  if (kept_.size() < most) kept_.push_back({r, w, made});
  return made;
}

std::expected<std::shared_ptr<const PieceSpec>, std::string> WheelShapes::piece(float radius, float width, float mass) {
  const std::uint32_t r = std::bit_cast<std::uint32_t>(radius);
  const std::uint32_t w = std::bit_cast<std::uint32_t>(width);
  const std::uint32_t m = std::bit_cast<std::uint32_t>(mass);
  for (const KeptPiece& k : pieces_) {
    if (k.radius == r && k.width == w && k.mass == m) return k.piece;
  }
  // Passing *this leads back into `of`, so a known size at a new mass reuses its mesh. Asking for
  // one size at masses 20 and 25 leaves one kept shape and two kept pieces. Invalid values fail
  // here and are never kept.
  QUOR_TRY(auto made, PieceSpec::loose_wheel(identity, radius, width, mass, *this));
  auto piece = std::make_shared<const PieceSpec>(std::move(made));
  if (pieces_.size() < most) pieces_.push_back({r, w, m, piece});
  return piece;
}

std::expected<std::shared_ptr<const PieceSpec>, std::string> PanelPieces::piece(const Vec3& size, float margin,
                                                                                float mass, float coefficient) {
  // The values that decide the piece all belong in the key; one left out would make two different
  // panels share a piece. The pose is absent because kept pieces stand at the identity.
  const std::array<std::uint32_t, 6> key{std::bit_cast<std::uint32_t>(size[0]), std::bit_cast<std::uint32_t>(size[1]),
                                         std::bit_cast<std::uint32_t>(size[2]), std::bit_cast<std::uint32_t>(margin),
                                         std::bit_cast<std::uint32_t>(mass),    std::bit_cast<std::uint32_t>(coefficient)};
  for (const Kept& k : kept_) {
    if (k.key == key) return k.piece;
  }
  QUOR_TRY(auto made, PieceSpec::loose_panel(size, identity, margin, mass, coefficient));
  auto piece = std::make_shared<const PieceSpec>(std::move(made));
  if (kept_.size() < most) kept_.push_back({key, piece});
  return piece;
}

std::expected<PieceSpec, std::string> PieceSpec::loose_wheel(const Matrix& pose, float radius, float width, float mass) {
  if (!positive(radius) || !positive(width) || !positive(mass)) return std::unexpected("invalid loose wheel shape");
  QUOR_TRY(auto shape, text_error(wheel_shape(radius, width)));
  return wheel_piece(std::move(shape), pose, radius, width, mass);
}

std::expected<PieceSpec, std::string> PieceSpec::loose_wheel(const Matrix& pose, float radius, float width, float mass,
                                                             WheelShapes& shapes) {
  if (!positive(radius) || !positive(width) || !positive(mass)) return std::unexpected("invalid loose wheel shape");
  QUOR_TRY(const auto shape, text_error(shapes.of(radius, width)));
  // The piece holds its own copy of the shape, so the shared one stays untouched by whatever is
  // done to the piece.
  return wheel_piece(*shape, pose, radius, width, mass);
}

std::expected<PieceSpec, std::string> PieceSpec::loose_panel(const Vec3& size, const Matrix& pose, float margin,
                                                             float mass, float coefficient) {
  // Unlike a wheel's dimensions, a panel's edges may be zero; only negative and non-finite ones
  // are refused.
  const bool sized = std::all_of(size.begin(), size.end(), [](float s) { return std::isfinite(s) && s >= 0.0f; });
  if (!sized || !std::isfinite(margin) || margin < 0.0f || !positive(mass)) {
    return std::unexpected("invalid loose panel shape");
  }
  QUOR_TRY(auto shape, text_error(PieceShape::make(Box{size}, false, std::nullopt, margin)));
  // The moments are those of the box grown by the margin on both sides. Size (1, 0.02, 0.8) with
  // margin 0.02 becomes (1.04, 0.06, 0.84), and a mass of 12 then gives about (0.709, 1.787,
  // 1.085).
  const Vec3 e{size[0] + 2 * margin, size[1] + 2 * margin, size[2] + 2 * margin};
  PieceSpec description = loose_piece(std::move(shape), pose, mass,
                                      {mass / 12 * (e[1] * e[1] + e[2] * e[2]), mass / 12 * (e[0] * e[0] + e[2] * e[2]),
                                       mass / 12 * (e[0] * e[0] + e[1] * e[1])});
  // Replaces the 0.2 that loose_defaults put there, so it has to follow loose_piece.
  description.settings.body.ang_damping = {coefficient, coefficient, coefficient};
  return description;
}

MassProperties mass_properties(const Primitive& primitive, float density, float margin) {
  const double rho = density;
  const double grow = margin;
  if (const auto* b = std::get_if<Box>(&primitive)) {
    // These are half extents with the margin added, so the volume is 8 * hx * hy * hz and 4 * hy *
    // hy is a full edge squared. A unit box of density 6 without margin has mass 6 and moments of
    // 6 / 12 * 2 = 1.
    const double hx = b->size[0] / 2.0 + grow, hy = b->size[1] / 2.0 + grow, hz = b->size[2] / 2.0 + grow;
    const double mass = 8.0 * hx * hy * hz * rho;
    const double k = mass / 12.0;
    return {static_cast<float>(mass),
            {static_cast<float>(k * (4 * hy * hy + 4 * hz * hz)), static_cast<float>(k * (4 * hx * hx + 4 * hz * hz)),
             static_cast<float>(k * (4 * hx * hx + 4 * hy * hy))}};
  }
  if (const auto* c = std::get_if<Cylinder>(&primitive)) {
    // The margin widens the radius and lengthens both ends; h is half the grown length, which is
    // why 2 * h and 4 * h * h appear below.
    const double r = c->radius + grow, h = c->length / 2.0 + grow;
    const double mass = pi * r * r * 2.0 * h * rho;
    const double side = mass * (r * r / 4.0 + 4.0 * h * h / 12.0);
    return {static_cast<float>(mass), {static_cast<float>(side), static_cast<float>(mass * r * r / 2.0), static_cast<float>(side)}};
  }
  // The volume factor is 4/3 pi and the moment 2/5 m r², those of a solid ball.
  const double r = std::get<Sphere>(primitive).radius + grow;
  const double mass = 4.1887903 * r * r * r * rho;
  const auto moment = static_cast<float>(0.4 * mass * r * r);
  return {static_cast<float>(mass), {moment, moment, moment}};
}

// Sums the inertia about the piece's origin first, since the common centre is not known until the
// last item, and then moves the total to that centre. Two point masses of 1 at x = 0 and x = 2
// give 4 about y at the origin; taking off 2 * 1² for the centre at x = 1 leaves 2. The placements
// must be rigid, as their rotation is used without removing any scale.
Compound compound_mass(std::span<const CompoundItem> items) {
  Compound out;
  Vec3 weighted{};
  for (const CompoundItem& item : items) {
    const Mat3 r = rotation_of(item.placement);
    const Vec3 c{item.placement[12], item.placement[13], item.placement[14]};
    const float cc = dot(c, c);
    for (std::size_t i = 0; i < 3; ++i) {
      for (std::size_t k = 0; k < 3; ++k) {
        float rotated = 0.0f;
        // (R_ij R_kj) I_j: the same products in both halves, so the tensor stays exactly symmetric.
        for (std::size_t j = 0; j < 3; ++j) rotated += (r[i][j] * r[k][j]) * item.inertia[j];
        // The parallel axis theorem: a mass at offset c adds m * (|c|² - c_i²) on the diagonal and
        // -m * c_i * c_k off it.
        const float shifted = item.mass * ((i == k ? cc : 0.0f) - c[i] * c[k]);
        out.inertia[i][k] += rotated + shifted;
      }
    }
    out.mass += item.mass;
    for (std::size_t k = 0; k < 3; ++k) {
      weighted[k] += item.mass * c[k];
      // Worked out anew from the running sums after each item, so the last pass leaves the final
      // centre. An empty list never reaches the division and keeps its zeros.
      out.centre[k] = weighted[k] / out.mass;
    }
  }
  const Vec3& centre = out.centre;
  if (centre[0] != 0.0f || centre[1] != 0.0f || centre[2] != 0.0f) {
    const float cc = dot(centre, centre);
    for (std::size_t i = 0; i < 3; ++i) {
      for (std::size_t k = 0; k < 3; ++k) out.inertia[i][k] -= out.mass * ((i == k ? cc : 0.0f) - centre[i] * centre[k]);
    }
  }
  return out;
}

// Each rotation zeroes one off-diagonal pair and may disturb the others, so sweeps repeat until
// what remains is negligible. The input must be symmetric, since the angle is read from the upper
// half alone.
Principal principal_axes(const Mat3& inertia) {
  std::array<std::array<double, 3>, 3> a{};
  std::array<std::array<double, 3>, 3> v{};
  for (std::size_t i = 0; i < 3; ++i) {
    for (std::size_t k = 0; k < 3; ++k) a[i][k] = inertia[i][k];
    v[i][i] = 1.0;
  }
  constexpr std::array<std::pair<std::size_t, std::size_t>, 3> pairs{{{0, 1}, {0, 2}, {1, 2}}};
  for (int sweep = 0; sweep < 32; ++sweep) {
    const double off = std::fabs(a[0][1]) + std::fabs(a[0][2]) + std::fabs(a[1][2]);
    // The limit is relative to the diagonal, so it suits tiny and huge tensors alike. A zero
    // tensor or one already diagonal stops at once with the identity axes.
    if (off <= 1e-15 * (std::fabs(a[0][0]) + std::fabs(a[1][1]) + std::fabs(a[2][2]))) break;
    for (const auto& [p, q] : pairs) {
      // An entry already at zero needs no turn, and the division below could not take it.
      if (a[p][q] == 0.0) continue;
      const double theta = (a[q][q] - a[p][p]) / (2.0 * a[p][q]);
      // t is the tangent of the smaller of the two angles that clear the entry, at most 45
      // degrees. With 2 and 2 on the diagonal and 1 beside them, theta is 0 and t is 1, and the
      // diagonal becomes 1 and 3.
      const double t = theta == 0.0 ? 1.0 : std::copysign(1.0, theta) / (std::fabs(theta) + std::sqrt(theta * theta + 1.0));
      const double c = 1.0 / std::sqrt(t * t + 1.0);
      const double s = t * c;
      // a' = Jᵀ a J with J the rotation by (c, s) in the p-q plane; the axes turn with it.
      for (std::size_t k = 0; k < 3; ++k) {
        // Both old values are read before either is written, because each new one depends on the
        // two together. The row pass below must work on the result of this column pass.
        const double kp = a[k][p], kq = a[k][q];
        a[k][p] = c * kp - s * kq;
        a[k][q] = s * kp + c * kq;
      }
      for (std::size_t k = 0; k < 3; ++k) {
        const double pk = a[p][k], qk = a[q][k];
        a[p][k] = c * pk - s * qk;
        a[q][k] = s * pk + c * qk;
      }
      for (std::size_t k = 0; k < 3; ++k) {
        const double kp = v[k][p], kq = v[k][q];
        v[k][p] = c * kp - s * kq;
        v[k][q] = s * kp + c * kq;
      }
    }
  }
  Principal out;
  for (std::size_t k = 0; k < 3; ++k) {
    // The moments keep the order in which they end up on the diagonal and are not sorted; moment k
    // belongs to axis k. The axes are the columns of v, copied out as rows.
    out.moments[k] = static_cast<float>(a[k][k]);
    for (std::size_t i = 0; i < 3; ++i) out.axes[k][i] = static_cast<float>(v[i][k]);
  }
  // Reversing an axis does not change its moment, so turning the third one is enough to make the
  // table a proper rotation.
  if (dot(cross(out.axes[0], out.axes[1]), out.axes[2]) < 0.0f) {
    for (float& x : out.axes[2]) x = -x;
  }
  return out;
}

std::pair<Matrix, Vec3> split_scale(const Matrix& m) {
  Vec3 scale{};
  for (std::size_t j = 0; j < 3; ++j) {
    // Lengths carry no sign, so a mirroring matrix keeps its reflection in the returned matrix and
    // the scale stays positive.
    scale[j] = std::sqrt(m[4 * j] * m[4 * j] + m[4 * j + 1] * m[4 * j + 1] + m[4 * j + 2] * m[4 * j + 2]);
  }
  // Written as a negated comparison so that a NaN length is caught as well. One bad column is
  // enough to drop the whole rotation and scale; only the translation survives.
  if (std::any_of(scale.begin(), scale.end(), [](float s) { return !(s >= 1e-5f); })) {
    Matrix out = identity;
    out[12] = m[12];
    out[13] = m[13];
    out[14] = m[14];
    return {out, {1.0f, 1.0f, 1.0f}};
  }
  Matrix out = m;
  for (std::size_t j = 0; j < 3; ++j) {
    for (std::size_t i = 0; i < 3; ++i) out[4 * j + i] = m[4 * j + i] / scale[j];
  }
  return {out, scale};
}

std::pair<Matrix, Primitive> scaled_shape(const Matrix& pose, const Primitive& primitive, const Vec3& scale) {
  Matrix scaled = pose;
  for (std::size_t j = 0; j < 4; ++j) {
    // Multiplies by rows, since the scale acts along the piece's axes and not the shape's; the
    // fourth column is included so that the shape's offset stretches too.
    for (std::size_t i = 0; i < 3; ++i) scaled[4 * j + i] = pose[4 * j + i] * scale[i];
  }
  // The column lengths now say how far each of the shape's own axes was stretched. If its local x
  // lies along the piece's y, a scale of (1, 3, 1) yields k[0] = 3 and triples the box's x edge.
  const auto [placement, k] = split_scale(scaled);
  if (const auto* b = std::get_if<Box>(&primitive)) {
    return {placement, Box{{b->size[0] * k[0], b->size[1] * k[1], b->size[2] * k[2]}}};
  }
  if (const auto* c = std::get_if<Cylinder>(&primitive)) {
    // A cylinder must stay round, so the smaller of the two cross stretches sets its radius:
    // radius 0.5 with k = (2, 1, 3) becomes 1.0. The sphere below takes the smallest of all three
    // for the same reason.
    return {placement, Cylinder{c->radius * std::min(k[0], k[2]), c->length * k[1]}};
  }
  return {placement, Sphere{std::get<Sphere>(primitive).radius * std::min({k[0], k[1], k[2]})}};
}

// The inverse rotation is the transpose, and the translation becomes minus the old one seen along
// the old axes. This holds for rigid matrices alone; scale has to be taken out first, as
// split_scale does.
Matrix rigid_inverse(const Matrix& m) {
  Matrix out = identity;
  for (std::size_t i = 0; i < 3; ++i) {
    for (std::size_t j = 0; j < 3; ++j) out[4 * j + i] = m[4 * i + j];
  }
  for (std::size_t i = 0; i < 3; ++i) {
    out[12 + i] = -(m[4 * i] * m[12] + m[4 * i + 1] * m[13] + m[4 * i + 2] * m[14]);
  }
  return out;
}

Matrix compose(const Matrix& inner, const Matrix& outer) { return quor_formats::scene::compose(inner, outer); }

Matrix body_pose(std::span<const std::uint32_t> body) {
  // The published pose of a body record: rows x, y, z axis and position, which is the column
  // order of these matrices.
  const qw::Mat4 pose = get(body, qw::body_record::published_pose);
  Matrix out{};
  for (std::size_t i = 0; i < 4; ++i) {
    for (std::size_t k = 0; k < 4; ++k) out[4 * i + k] = pose[i][k];
  }
  return out;
}

qw::Result<pc::State> piece_body(const PieceSpec& description, const Vec3& linear_velocity, const Vec3& angular_velocity) {
  return piece_body(description, description.pose, linear_velocity, angular_velocity);
}

// Only mass, moments, settings, pose and velocities are used; the piece's shapes are not read, so
// collision has to be set up separately by the caller.
qw::Result<pc::State> piece_body(const PieceSpec& description, const Matrix& pose, const Vec3& linear_velocity,
                                 const Vec3& angular_velocity) {
  pc::Settings w{};
  // An infinite or NaN speed limit becomes the largest finite float, which in effect means no
  // limit.
  const auto limit = [](float v) { return std::isfinite(v) ? v : unbounded; };
  const quor_formats::physparams::Body& s = description.settings.body;
  set(w, cs::mass, description.mass);
  // The sphere stand-in's three values ride in the words the constructor carries unchanged.
  w[cs::carried_1[0]] = qw::bits(s.sphericalise);
  w[cs::carried_1[1]] = qw::bits(s.spherical_radius);
  w[cs::carried_1[2]] = qw::bits(s.spherical_mass);
  // Only the diagonal is filled because the moments are principal ones; `pose` must therefore have
  // its axes along the piece's principal axes.
  for (std::size_t k = 0; k < 3; ++k) set(w, cs::inertia.element(k, k), description.inertia[k]);
  set(w, cs::inertia.element(3, 3), 1.0f);
  set(w, cs::format, 1u);
  set(w, cs::sleep_force, s.wake_up_force);
  set(w, cs::sleep_torque, s.wake_up_torque);
  set(w, cs::sleep_linear, s.linear_stationary);
  set(w, cs::sleep_angular, s.angular_stationary);
  set(w, cs::sleep_time, s.turn_off_time);
  set(w, cs::max_angular[0], limit(s.max_ang_vel_x));
  set(w, cs::max_angular[1], limit(s.max_ang_vel_y));
  set(w, cs::max_angular[2], limit(s.max_ang_vel_z));
  set(w, cs::max_linear, limit(s.max_lin_speed));
  for (std::size_t k = 0; k < 3; ++k) {
    set(w, cs::angular_damping[k], s.ang_damping[k]);
    set(w, cs::drag_positive[k], s.forward_air_res[k]);
    set(w, cs::drag_negative[k], s.backward_air_res[k]);
  }
  set(w, cs::linear_damping, s.lin_damping);
  set(w, cs::gravity_scale, s.gravity_scale);
  set(w, cs::wake_distance, description.settings.last);
  // The initial pose: axes and position as rows of four.
  for (std::size_t j = 0; j < 4; ++j) {
    // Column j of the matrix becomes row j of the setting, so row 3 holds the position.
    for (std::size_t i = 0; i < 3; ++i) set(w, cs::initial_pose.element(j, i), pose[4 * j + i]);
  }
  set(w, cs::use_initial_pose, std::uint8_t{1});
  set(w, cs::start_awake, std::uint8_t{1});
  for (std::size_t k = 0; k < 3; ++k) {
    set(w, cs::angular_velocity.lane(k), angular_velocity[k]);
    set(w, cs::linear_velocity.lane(k), linear_velocity[k]);
  }
  return pc::initialize(w, 0, 0);
}

}  // namespace quor_tools::dynamic_props
