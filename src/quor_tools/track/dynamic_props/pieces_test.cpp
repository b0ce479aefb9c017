/*
 * Checks how loose pieces get their hulls, mass, inertia and physical bodies, from single
 * primitives up to whole wheels and panels. The early tests compare shape, tensor and matrix
 * results with values worked out by hand. The later ones build a part through PieceSpec and turn
 * it into body words with piece_body. The tests of kept parts make parts both directly and through
 * WheelShapes or PanelPieces and demand equal bits, so that a kept part can stand in for a new
 * one. Matrices here hold one axis per row and the translation in elements 12 to 14.
 */
#include "quor_tools/track/dynamic_props/pieces.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <tuple>

#include <cmath>
#include <numbers>

namespace quor_tools::dynamic_props {
namespace {

// Points multiply from the left as row vectors, so a quarter turn sends +x to -z: the first row
// becomes 0, 0, -1. The signs expected further down rest on this.
Matrix turned_about_y(float angle, Vec3 at = {}) {
  const float c = std::cos(angle), s = std::sin(angle);
  return {c, 0, -s, 0, 0, 1, 0, 0, s, 0, c, 0, at[0], at[1], at[2], 1};
}

// Uses EXPECT and not ASSERT, so one failure still reports all sixteen elements.
void expect_matrix_near(const Matrix& a, const Matrix& b, float tolerance = 1e-5f) {
  for (std::size_t i = 0; i < 16; ++i) EXPECT_NEAR(a[i], b[i], tolerance) << "element " << i;
}

TEST(PieceShape, HullsOfThePrimitivesFaceOutwards) {
  // A closed hull made of triangles has 2V - 4 of them: 8 vertices give 12, 24 give 44 and 12 give
  // 20. A change to how finely a primitive is divided must change both counts together.
  const struct {
    Primitive primitive;
    std::size_t vertices;
    std::size_t triangles;
  } cases[] = {{Box{{1, 1, 1}}, 8, 12}, {Cylinder{0.5f, 2.0f}, 24, 44}, {Sphere{0.7f}, 12, 20}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.primitive.index());
    const auto shape = PieceShape::make(c.primitive, c.primitive.index() != 0, std::nullopt, 0.1f);
    // The checks below dereference the shape, so a failed make has to end the test here.
    ASSERT_TRUE(shape) << shape.error().text();
    EXPECT_EQ(shape->vertices.size(), c.vertices);
    EXPECT_EQ(shape->triangles.size(), c.triangles);
    EXPECT_EQ(shape->mesh.point_count(), c.vertices);
    EXPECT_EQ(shape->mesh.triangle_count(), c.triangles);
    EXPECT_EQ(shape->margin, 0.1f);
    for (const auto& v : shape->vertices) EXPECT_EQ(v[3], 1.0f);
    for (const auto& t : shape->triangles) {
      const auto& a = shape->vertices[t[0]];
      const auto& b = shape->vertices[t[1]];
      const auto& d = shape->vertices[t[2]];
      const Vec3 e1{b[0] - a[0], b[1] - a[1], b[2] - a[2]};
      const Vec3 e2{d[0] - a[0], d[1] - a[1], d[2] - a[2]};
      const Vec3 n{e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
      // The cross product of two edges is the triangle's normal, and the sum of the corners is
      // three times its centre. Each hull is convex and surrounds the origin, so a positive dot
      // product means the winding faces outwards; swapping two indices of a triangle would flip
      // the sign.
      EXPECT_GT(n[0] * (a[0] + b[0] + d[0]) + n[1] * (a[1] + b[1] + d[1]) + n[2] * (a[2] + b[2] + d[2]), 0.0f);
    }
  }
  // Box corner i takes + on the axes of its set bits.
  const auto box = PieceShape::make(Box{{2, 4, 6}}, false, std::nullopt, 0);
  ASSERT_TRUE(box);
  // The corners lie at half the side lengths 2, 4 and 6. Index 5 is binary 101, so x and z are
  // positive and y stays negative.
  EXPECT_EQ(box->vertices[0], (std::array<float, 4>{-1, -2, -3, 1}));
  EXPECT_EQ(box->vertices[5], (std::array<float, 4>{1, -2, 3, 1}));
}

TEST(PieceMass, PrimitivesAndMargins) {
  // The arguments after the primitive are density and margin. Mass is 2 * 2 * 2 = 8, and each
  // moment is 8 / 12 * (4 + 4) = 16 / 3.
  const MassProperties cube = mass_properties(Box{{2, 2, 2}}, 1.0f, 0.0f);
  EXPECT_EQ(cube.mass, 8.0f);
  for (const float m : cube.inertia) EXPECT_FLOAT_EQ(m, 16.0f / 3.0f);
  // The margin is added on both sides of the box, so each side is 2 + 2 * 0.5 = 3, the mass 27 and
  // each moment 27 / 12 * (9 + 9).
  const MassProperties grown = mass_properties(Box{{2, 2, 2}}, 1.0f, 0.5f);
  EXPECT_EQ(grown.mass, 27.0f);
  EXPECT_FLOAT_EQ(grown.inertia[0], 27.0f / 12.0f * 18.0f);
  const MassProperties can = mass_properties(Cylinder{1.0f, 2.0f}, 2.0f, 0.0f);
  // The constant is pi rounded to float and widened again, which keeps the expected mass within
  // float comparison of the result. Volume is pi * 1 * 1 * 2, then doubled by the density.
  const float can_mass = static_cast<float>(3.1415927410125732 * 2.0 * 2.0);
  EXPECT_FLOAT_EQ(can.mass, can_mass);
  // The cylinder's axis is y: the moment about it is m * r * r / 2, and the two across it are m *
  // (r * r / 4 + h * h / 12).
  EXPECT_FLOAT_EQ(can.inertia[0], can_mass * (0.25f + 4.0f / 12.0f));
  EXPECT_FLOAT_EQ(can.inertia[1], can_mass * 0.5f);
  EXPECT_EQ(can.inertia[0], can.inertia[2]);
  // Radius 0.5 grown by a margin of 0.5 is 1, so the volume is 4 / 3 * pi, about 4.18879, and the
  // moment is 2 / 5 of the mass.
  const MassProperties ball = mass_properties(Sphere{0.5f}, 8.0f, 0.5f);
  EXPECT_FLOAT_EQ(ball.mass, 4.1887903f * 8.0f);
  EXPECT_FLOAT_EQ(ball.inertia[1], 0.4f * 4.1887903f * 8.0f);
  // A box without thickness has no volume, so with no margin its mass is exactly zero.
  EXPECT_EQ(mass_properties(Box{{0, 1, 1}}, 1.0f, 0.0f).mass, 0.0f);
}

TEST(PieceMass, CompoundAboutTheCentreOfMass) {
  // An empty list must give plain zeros; dividing by the total mass to find a centre would
  // otherwise give NaN.
  EXPECT_EQ(compound_mass({}).mass, 0.0f);
  EXPECT_EQ(compound_mass({}).inertia, (Mat3{}));
  // Two unit point-like masses at x = 1 and x = 3: centre 2, each 1 m off it.
  const Matrix at1 = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 1, 0, 0, 1};
  const Matrix at3 = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 3, 0, 0, 1};
  const CompoundItem items[] = {{Sphere{0.1f}, 0, at1, 1.0f, {0.1f, 0.1f, 0.1f}}, {Sphere{0.1f}, 0, at3, 1.0f, {0.1f, 0.1f, 0.1f}}};
  const Compound pair = compound_mass(items);
  EXPECT_EQ(pair.mass, 2.0f);
  EXPECT_EQ(pair.centre, (Vec3{2, 0, 0}));
  // Moving the tensors to the shared centre adds nothing about x, as both offsets lie along it:
  // 0.1 + 0.1 = 0.2. About y and z each mass adds 1 * 1 * 1, which gives 2 * (0.1 + 1) = 2.2.
  EXPECT_NEAR(pair.inertia[0][0], 0.2f, 1e-5f);
  EXPECT_NEAR(pair.inertia[1][1], 2.2f, 1e-5f);
  EXPECT_NEAR(pair.inertia[2][2], 2.2f, 1e-5f);
  EXPECT_NEAR(pair.inertia[0][1], 0.0f, 1e-6f);
  // A turned shape contributes its tensor turned.
  const CompoundItem turned[] = {{Box{{1, 1, 1}}, 0, turned_about_y(std::numbers::pi_v<float> / 2), 1.0f, {1, 2, 3}}};
  const Compound one = compound_mass(turned);
  // A quarter turn about y swaps the x and z moments, so 1, 2, 3 reads 3, 2, 1 in the piece's
  // axes.
  EXPECT_NEAR(one.inertia[0][0], 3.0f, 1e-5f);
  EXPECT_NEAR(one.inertia[2][2], 1.0f, 1e-5f);
}

TEST(PieceMass, PrincipalAxes) {
  // A tensor that is already diagonal must come back exactly, with unturned axes, hence EXPECT_EQ
  // and no tolerance.
  const Principal diagonal = principal_axes({{{1, 0, 0}, {0, 2, 0}, {0, 0, 3}}});
  EXPECT_EQ(diagonal.moments, (Vec3{1, 2, 3}));
  EXPECT_EQ(diagonal.axes, (Mat3{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}}));
  // A tensor with coupled x and z: the moments come back and the axes rebuild it.
  const Mat3 coupled{{{2, 0, 1}, {0, 5, 0}, {1, 0, 2}}};
  const Principal p = principal_axes(coupled);
  for (std::size_t i = 0; i < 3; ++i) {
    for (std::size_t k = 0; k < 3; ++k) {
      float sum = 0.0f;
      // Each row of axes is one principal axis. Summing moment times the axis's outer product with
      // itself gives the tensor back, whatever the order or sign of the axes.
      for (std::size_t a = 0; a < 3; ++a) sum += p.axes[a][i] * p.moments[a] * p.axes[a][k];
      EXPECT_NEAR(sum, coupled[i][k], 1e-5f) << i << "," << k;
    }
  }
  // The order of the moments is not part of the check, so they are sorted first. The x and z block
  // of 2 and 1 has the moments 1 and 3, and y keeps its 5.
  Vec3 sorted = p.moments;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_NEAR(sorted[0], 1.0f, 1e-6f);
  EXPECT_NEAR(sorted[1], 3.0f, 1e-6f);
  EXPECT_NEAR(sorted[2], 5.0f, 1e-6f);
  const Vec3 x = p.axes[0], y = p.axes[1], z = p.axes[2];
  // A determinant of +1 shows that the axes form a rotation. Three orthonormal axes can also form
  // a mirror image with -1, which would pass the rebuild check above but is no orientation for a
  // body.
  const float det = x[0] * (y[1] * z[2] - y[2] * z[1]) - x[1] * (y[0] * z[2] - y[2] * z[0]) + x[2] * (y[0] * z[1] - y[1] * z[0]);
  EXPECT_NEAR(det, 1.0f, 1e-5f);
}

TEST(PieceMatrices, ScaleInverseAndComposition) {
  Matrix flat = turned_about_y(0.3f, {4, 5, 6});
  flat[4] = flat[5] = flat[6] = 0.0f;
  // A zero axis has no length to divide by. The whole split then falls back: the turn is dropped
  // along with the flat axis, the scale is all ones, and only the translation 4, 5, 6 stays.
  const auto [rigid, scale] = split_scale(flat);
  EXPECT_EQ(rigid, (Matrix{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 4, 5, 6, 1}));
  EXPECT_EQ(scale, (Vec3{1, 1, 1}));
  Matrix stretched = turned_about_y(0.3f, {4, 5, 6});
  // The first three elements are the x axis, so doubling them stretches x alone and leaves the
  // translation as it was.
  for (std::size_t i = 0; i < 3; ++i) stretched[i] *= 2.0f;
  const auto [unit, lengths] = split_scale(stretched);
  EXPECT_NEAR(lengths[0], 2.0f, 1e-6f);
  EXPECT_NEAR(lengths[1], 1.0f, 1e-6f);
  expect_matrix_near(unit, turned_about_y(0.3f, {4, 5, 6}));

  const Vec3 uneven{2, 1, 3};
  // Uneven factors leave a sphere's radius alone, as a stretched sphere would be no sphere. A
  // cylinder gets radius 2, not the z factor 3, and its height follows y; a box takes one factor
  // per side.
  EXPECT_EQ(scaled_shape(identity, Sphere{1}, uneven).second, Primitive(Sphere{1}));
  EXPECT_EQ(scaled_shape(identity, Cylinder{1, 1}, uneven).second, Primitive(Cylinder{2, 1}));
  EXPECT_EQ(scaled_shape(identity, Box{{1, 1, 1}}, uneven).second, Primitive(Box{{2, 1, 3}}));
  // The shape's offset in the piece is scaled with it.
  const Matrix offset = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 1, 1, 1, 1};
  const auto [moved, box] = scaled_shape(offset, Box{{1, 1, 1}}, uneven);
  EXPECT_EQ(moved, (Matrix{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 2, 1, 3, 1}));

  const Matrix pose = turned_about_y(1.1f, {3, -2, 7});
  // The pose both turns and moves, so the inverse passes only if it also turns the negated
  // translation; a transpose of the turn alone would not do.
  expect_matrix_near(compose(pose, rigid_inverse(pose)), identity);
  // compose applies the inner matrix first: a turn, then a move.
  const Matrix move = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 10, 0, 0, 1};
  const Matrix turn = turned_about_y(std::numbers::pi_v<float> / 2);
  // The first argument acts first. Turn then move leaves the 10 along x untouched; in the other
  // order the 10 is turned as well and ends at -10 on z.
  const Matrix both = compose(turn, move);
  EXPECT_NEAR(both[12], 10.0f, 1e-6f);
  const Matrix other = compose(move, turn);
  EXPECT_NEAR(other[14], -10.0f, 1e-5f);
}

TEST(LooseParts, WheelAndPanel) {
  const Matrix pose = turned_about_y(0.5f, {1, 2, 3});
  const auto wheel = PieceSpec::loose_wheel(pose, 0.3f, 0.2f, 20.0f);
  ASSERT_TRUE(wheel) << wheel.error();
  EXPECT_EQ(wheel->mass, 20.0f);
  // The wheel's moments use the bare radius and width: 20 * 0.3 * 0.3 / 2 = 0.9 and 20 * (0.0225 +
  // 0.04 / 12) = 0.5167. The margin of 0.02 does not count towards them, unlike for the panel
  // below.
  EXPECT_FLOAT_EQ(wheel->inertia[1], 0.9f);
  EXPECT_FLOAT_EQ(wheel->inertia[0], 0.51666666f);
  EXPECT_EQ(wheel->inertia[0], wheel->inertia[2]);
  EXPECT_EQ(wheel->pose, pose);
  EXPECT_TRUE(wheel->name.empty());
  ASSERT_EQ(wheel->shapes.size(), 1u);
  EXPECT_EQ(wheel->shapes[0].primitive, Primitive(Cylinder{0.3f, 0.2f}));
  EXPECT_FALSE(wheel->shapes[0].round);
  EXPECT_EQ(wheel->shapes[0].margin, 0.02f);
  const quor_formats::physparams::Body& body = wheel->settings.body;
  for (const float r : body.forward_air_res) EXPECT_FLOAT_EQ(r, 0.2f);
  EXPECT_EQ(body.backward_air_res, body.forward_air_res);
  EXPECT_EQ(body.ang_damping, (Vec3{0.2f, 0.2f, 0.2f}));
  EXPECT_EQ(body.max_ang_vel_y, unbounded);
  EXPECT_EQ(body.turn_off_time, 1.0f);
  EXPECT_EQ(wheel->settings.last, unbounded);
  // NaN is in the list because it fails every ordered comparison, so a test such as "x <= 0" alone
  // would let it through.
  for (const float bad : {0.0f, -1.0f, std::nanf(""), std::numeric_limits<float>::infinity()}) {
    EXPECT_EQ(PieceSpec::loose_wheel(pose, bad, 0.2f, 20).error(), "invalid loose wheel shape");
    EXPECT_EQ(PieceSpec::loose_wheel(pose, 0.3f, bad, 20).error(), "invalid loose wheel shape");
    EXPECT_EQ(PieceSpec::loose_wheel(pose, 0.3f, 0.2f, bad).error(), "invalid loose wheel shape");
  }

  const auto panel = PieceSpec::loose_panel({1, 0.1f, 2}, pose, 0.05f, 6.0f, 0.5f);
  ASSERT_TRUE(panel) << panel.error();
  ASSERT_EQ(panel->shapes.size(), 1u);
  EXPECT_EQ(panel->shapes[0].primitive, Primitive(Box{{1, 0.1f, 2}}));
  EXPECT_EQ(panel->shapes[0].margin, 0.05f);
  // The margin widens each side by 0.05 at both ends, so 1, 0.1, 2 counts as 1.1, 0.2, 2.1 in the
  // moments, while the primitive itself keeps the given size.
  EXPECT_FLOAT_EQ(panel->inertia[0], 6.0f / 12 * (0.2f * 0.2f + 2.1f * 2.1f));
  EXPECT_FLOAT_EQ(panel->inertia[1], 6.0f / 12 * (1.1f * 1.1f + 2.1f * 2.1f));
  EXPECT_EQ(panel->settings.body.ang_damping, (Vec3{0.5f, 0.5f, 0.5f}));
  EXPECT_EQ(PieceSpec::loose_panel({1, -0.1f, 2}, pose, 0.05f, 6, 0.5f).error(), "invalid loose panel shape");
  EXPECT_EQ(PieceSpec::loose_panel({1, 0.1f, 2}, pose, -1, 6, 0.5f).error(), "invalid loose panel shape");
  EXPECT_EQ(PieceSpec::loose_panel({1, 0.1f, 2}, pose, 0.05f, 0, 0.5f).error(), "invalid loose panel shape");
}

// A wheel whose shape comes from kept shapes is the wheel made afresh, to the bit, and a second
// wheel of the same size shares the kept shape; another size gets one of its own.
TEST(LooseParts, AWheelFromKeptShapesIsTheWheelMadeAfresh) {
  const Matrix pose = turned_about_y(0.5f, {1, 2, 3});
  WheelShapes shapes;
  // The second row changes only the mass, the third only the radius, and the fourth repeats the
  // first, so both a shared shape and a new one are compared with a fresh wheel.
  for (const auto& [radius, width, mass] : {std::tuple{0.3f, 0.2f, 20.0f}, std::tuple{0.3f, 0.2f, 7.5f},
                                           std::tuple{0.31f, 0.2f, 20.0f}, std::tuple{0.3f, 0.2f, 20.0f}}) {
    const auto fresh = PieceSpec::loose_wheel(pose, radius, width, mass);
    const auto kept = PieceSpec::loose_wheel(pose, radius, width, mass, shapes);
    ASSERT_TRUE(fresh && kept);
    EXPECT_EQ(kept->pose, fresh->pose);
    EXPECT_EQ(kept->mass, fresh->mass);
    EXPECT_EQ(kept->inertia, fresh->inertia);
    // Comparing bytes is stricter than comparing floats: 0 and -0 differ, and equal NaN bits
    // match.
    EXPECT_EQ(std::memcmp(&kept->settings, &fresh->settings, sizeof(BodySettings)), 0);
    ASSERT_EQ(kept->shapes.size(), 1u);
    const PieceShape& a = kept->shapes[0];
    const PieceShape& b = fresh->shapes[0];
    EXPECT_EQ(a.mesh.buffer(), b.mesh.buffer());
    EXPECT_EQ(a.vertices, b.vertices);
    EXPECT_EQ(a.triangles, b.triangles);
    EXPECT_EQ(a.primitive, b.primitive);
    EXPECT_EQ(a.frame, b.frame);
    EXPECT_EQ(a.margin, b.margin);
    EXPECT_EQ(a.round, b.round);
  }
  // Three of the four wheels measure 0.3 by 0.2 and one 0.31 by 0.2, which makes two shapes; mass
  // is no part of the key.
  EXPECT_EQ(shapes.size(), 2u);
  const auto first = shapes.of(0.3f, 0.2f);
  const auto again = shapes.of(0.3f, 0.2f);
  ASSERT_TRUE(first && again);
  // Equal addresses prove that the shape is shared and not merely equal.
  EXPECT_EQ(first->get(), again->get());
  // A copy shares them.
  WheelShapes copy = shapes;
  EXPECT_EQ(copy.of(0.3f, 0.2f)->get(), first->get());
  for (const float bad : {0.0f, -1.0f, std::nanf("")}) {
    EXPECT_EQ(PieceSpec::loose_wheel(pose, bad, 0.2f, 20, shapes).error(), "invalid loose wheel shape");
    EXPECT_EQ(PieceSpec::loose_wheel(pose, 0.3f, 0.2f, bad, shapes).error(), "invalid loose wheel shape");
  }
  EXPECT_EQ(shapes.size(), 2u);
  // The whole piece is kept by size and mass at the identity, and is the wheel made afresh there;
  // its body at a launch pose is the body of the wheel made at that pose.
  const auto piece = shapes.piece(0.3f, 0.2f, 20.0f);
  const auto fresh = PieceSpec::loose_wheel(identity, 0.3f, 0.2f, 20.0f);
  ASSERT_TRUE(piece && fresh);
  EXPECT_EQ((*piece)->pose, identity);
  EXPECT_EQ((*piece)->mass, fresh->mass);
  EXPECT_EQ((*piece)->inertia, fresh->inertia);
  EXPECT_EQ(std::memcmp(&(*piece)->settings, &fresh->settings, sizeof(BodySettings)), 0);
  ASSERT_EQ((*piece)->shapes.size(), 1u);
  EXPECT_EQ((*piece)->shapes[0].mesh.buffer(), fresh->shapes[0].mesh.buffer());
  EXPECT_EQ(shapes.piece(0.3f, 0.2f, 20.0f)->get(), piece->get());
  // Another mass needs its own piece but not its own shape, so there are two pieces while the
  // shape count stays at 2.
  EXPECT_NE(shapes.piece(0.3f, 0.2f, 7.5f)->get(), piece->get());
  EXPECT_EQ(shapes.pieces(), 2u);
  EXPECT_EQ(shapes.size(), 2u);
  const auto placed = PieceSpec::loose_wheel(pose, 0.3f, 0.2f, 20.0f);
  // The kept piece stays at the identity and takes the launch pose as an argument, while the
  // placed one carries it inside. Equal words show that the two routes may be swapped.
  const auto at_pose = piece_body(**piece, pose, {1, 0, 0}, {0, 2, 0});
  const auto made_there = piece_body(*placed, {1, 0, 0}, {0, 2, 0});
  ASSERT_TRUE(at_pose && made_there);
  EXPECT_EQ(at_pose->words, made_there->words);
  EXPECT_EQ(shapes.piece(0.0f, 0.2f, 20.0f).error(), "invalid loose wheel shape");
  EXPECT_EQ(shapes.pieces(), 2u);
}

// A panel's kept piece is the panel made afresh at the identity, to the bit, and its body at a
// launch pose the body of the panel made at that pose; the same values share one piece, a
// change of any of them gets its own, and a refused panel keeps nothing.
TEST(LooseParts, APanelFromKeptPiecesIsThePanelMadeAfresh) {
  const Matrix pose = turned_about_y(0.5f, {1, 2, 3});
  PanelPieces pieces;
  const Vec3 size{1, 0.1f, 2};
  const auto piece = pieces.piece(size, 0.05f, 6.0f, 0.5f);
  const auto fresh = PieceSpec::loose_panel(size, identity, 0.05f, 6.0f, 0.5f);
  ASSERT_TRUE(piece && fresh);
  EXPECT_EQ((*piece)->pose, identity);
  EXPECT_EQ((*piece)->mass, fresh->mass);
  EXPECT_EQ((*piece)->inertia, fresh->inertia);
  EXPECT_EQ(std::memcmp(&(*piece)->settings, &fresh->settings, sizeof(BodySettings)), 0);
  ASSERT_EQ((*piece)->shapes.size(), 1u);
  const PieceShape& a = (*piece)->shapes[0];
  const PieceShape& b = fresh->shapes[0];
  EXPECT_EQ(a.mesh.buffer(), b.mesh.buffer());
  EXPECT_EQ(a.vertices, b.vertices);
  EXPECT_EQ(a.triangles, b.triangles);
  EXPECT_EQ(a.primitive, b.primitive);
  EXPECT_EQ(a.margin, b.margin);
  const auto placed = PieceSpec::loose_panel(size, pose, 0.05f, 6.0f, 0.5f);
  ASSERT_TRUE(placed);
  const auto at_pose = piece_body(**piece, pose, {1, 0, 0}, {0, 2, 0});
  const auto made_there = piece_body(*placed, {1, 0, 0}, {0, 2, 0});
  ASSERT_TRUE(at_pose && made_there);
  EXPECT_EQ(at_pose->words, made_there->words);

  EXPECT_EQ(pieces.piece(size, 0.05f, 6.0f, 0.5f)->get(), piece->get());
  // Each row changes one value of the key: size, margin, mass, then damping. With the first panel
  // that makes the five pieces counted below.
  for (const auto& [s, margin, mass, damping] :
       {std::tuple{Vec3{1, 0.1f, 2.01f}, 0.05f, 6.0f, 0.5f}, std::tuple{size, 0.06f, 6.0f, 0.5f},
        std::tuple{size, 0.05f, 6.5f, 0.5f}, std::tuple{size, 0.05f, 6.0f, 0.2f}}) {
    const auto other = pieces.piece(s, margin, mass, damping);
    ASSERT_TRUE(other);
    EXPECT_NE(other->get(), piece->get());
  }
  EXPECT_EQ(pieces.size(), 5u);
  EXPECT_EQ(pieces.piece({1, -0.1f, 2}, 0.05f, 6.0f, 0.5f).error(), "invalid loose panel shape");
  EXPECT_EQ(pieces.piece(size, 0.05f, 0.0f, 0.5f).error(), "invalid loose panel shape");
  EXPECT_EQ(pieces.size(), 5u);
  // A copy shares them.
  PanelPieces copy = pieces;
  EXPECT_EQ(copy.piece(size, 0.05f, 6.0f, 0.5f)->get(), piece->get());
}

TEST(PieceBody, BuildsTheBodyAtThePiecePose) {
  const Matrix pose = turned_about_y(0.5f, {1, 2, 3});
  const auto wheel = PieceSpec::loose_wheel(pose, 0.3f, 0.2f, 20.0f);
  ASSERT_TRUE(wheel);
  // The linear velocity comes before the angular one.
  const auto body = piece_body(*wheel, {1, 0, 0}, {0, 2, 0});
  ASSERT_TRUE(body) << body.error().text();
  expect_matrix_near(body_pose(body->words), pose, 1e-6f);
  // Infinite limits are made the largest float; other bad values are the constructor's to refuse.
  PieceSpec odd = *wheel;
  odd.settings.body.max_lin_speed = std::numeric_limits<float>::infinity();
  EXPECT_TRUE(piece_body(odd, {}, {}));
  // The infinite speed limit is still set but passed just before, so this refusal can only come
  // from the mass.
  odd.mass = 0.0f;
  EXPECT_FALSE(piece_body(odd, {}, {}));
}

}  // namespace
}  // namespace quor_tools::dynamic_props
