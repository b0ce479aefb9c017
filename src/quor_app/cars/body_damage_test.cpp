/*
 * Checks `project` against small fields built from one lattice cell: a move carried through a
 * scaled bind, the errors for refused input, the accepted edge of the determinant and vertex
 * limits, and the copy made when nothing moves. `field_of` supplies the fields, and the push it is
 * given decides which path `project` takes: zero ends at the early copy, while a push that moves
 * the triangle goes on to new positions.
 */
#include "quor_app/cars/body_damage.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <vector>

#include "quor_app/testing/dents.hpp"

namespace quor_app::body_damage {
namespace {

using quor_engine::render::mesh::Mesh;
using quor_world::Mat4;

// A lattice cell of spacing 2 from (-1, 0, -1) moved by `push`.
quor_tools::body_deformation::Field field_of(quor_world::Vec4 push) {
  auto field = quor_tools::body_deformation::Field::read(test::dented_image({-1.0f, 0.0f, -1.0f, 1.0f}, 2.0f, push));
  // EXPECT and not ASSERT, because ASSERT returns void and cannot stand in a function with a
  // result.
  EXPECT_TRUE(field) << field.error();
  return *field;
}

TEST(BodyDamage, ProjectsDisplacementsIntoTheMeshsSpace) {
  const auto field = field_of({0.0f, -0.2f, 0.0f, 0.0f});
  Mat4 scale2 = Mat4::identity();
  for (std::size_t i = 0; i < 3; ++i) scale2[i] = scale2[i] * 2.0f;
  const Mesh source = test::triangle();
  const auto dented = project(source, scale2, field);
  ASSERT_TRUE(dented) << dented.error();
  // The bind doubles lengths, so the field's -0.2 is -0.1 in the mesh: 1 - 0.1 = 0.9. Adding the
  // field's value unconverted would give 0.8.
  EXPECT_NEAR((*positions(*dented))[0].y, 0.9f, 1e-6f);
  EXPECT_NE(dented->attributes.find(quor_engine::render::mesh::attribute::normal), dented->attributes.end());

  // An undeformed field gives the source back as it was.
  const auto still = field_of({0.0f, 0.0f, 0.0f, 0.0f});
  const auto copy = project(source, test::translated(10.0f, 0.0f, 5.0f), still);
  ASSERT_TRUE(copy) << copy.error();
  EXPECT_EQ(copy->attributes.at(0).bytes, source.attributes.at(0).bytes);

  struct Case {
    Mat4 bind;
    Mesh mesh;
    const char* error;
  };
  // A zero row makes the determinant 0; the NaN matrix is stopped earlier, by the test of its
  // elements.
  Mat4 flat = Mat4::identity();
  flat[1] = {0.0f, 0.0f, 0.0f, 0.0f};
  Mat4 nan = Mat4::identity();
  nan[0].x = std::nanf("");
  // Clearing the bytes keeps the attribute, so the positions count as invalid; a mesh without the
  // attribute reports them missing.
  Mesh empty = source;
  empty.attributes.at(0).bytes.clear();
  Mesh none;
  Mesh huge = source;
  // One vertex above the limit, with the bytes still a multiple of 12, so the count and not the
  // layout is refused.
  huge.attributes.at(0).bytes.assign((max_vertices + 1) * 3 * sizeof(float), 0);
  for (const Case& c : {Case{flat, source, "invalid body damage bind transform"},
                        Case{nan, source, "invalid body damage bind transform"},
                        Case{Mat4::identity(), none, "missing body damage source positions"},
                        Case{Mat4::identity(), empty, "invalid body damage source positions"},
                        Case{Mat4::identity(), huge, "invalid body damage source positions"}}) {
    const auto r = project(c.mesh, c.bind, field);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error);
  }
}

TEST(BodyDamage, LimitsAreInclusive) {
  const auto field = field_of({0.0f, -0.2f, 0.0f, 0.0f});
  // A determinant of exactly the smallest accepted size passes; just below it does not.
  Mat4 thin = Mat4::identity();
  // The other diagonal elements are 1, so this element alone is the determinant.
  thin[0].x = 1e-8f;
  EXPECT_TRUE(project(test::triangle(), thin, field));
  thin[0].x = 0.99e-8f;
  EXPECT_EQ(project(test::triangle(), thin, field).error(), "invalid body damage bind transform");

  // Exactly the most vertices a body mesh may have, all at one point of the cell.
  std::vector<float> xyz;
  xyz.reserve(max_vertices * 3);
  for (std::uint32_t i = 0; i < max_vertices; ++i) xyz.insert(xyz.end(), {0.25f, 1.0f, 0.25f});
  // The field is still, so `project` returns before normals are needed, though the triangle's
  // corners coincide.
  const auto many = project(test::mesh_of(xyz, {0, 1, 2}), Mat4::identity(), field_of({0.0f, 0.0f, 0.0f, 0.0f}));
  ASSERT_TRUE(many) << many.error();
  EXPECT_EQ(positions(*many)->size(), max_vertices);
}

TEST(BodyDamage, AnUndentedBodyIsCopiedBitForBitAndARunawayDentIsRefused) {
  Mesh source = test::triangle();
  quor_engine::render::mesh::Attribute normals;
  normals.format = quor_engine::gpu::VertexFormat::f32x3;
  const std::array<float, 9> tilted{0.0f, 0.6f, 0.8f, 0.0f, 0.6f, 0.8f, 0.0f, 0.6f, 0.8f};
  normals.bytes.resize(sizeof(tilted));
  std::memcpy(normals.bytes.data(), tilted.data(), sizeof(tilted));
  source.attributes[quor_engine::render::mesh::attribute::normal] = normals;
  const auto copy = project(source, Mat4::identity(), field_of({0.0f, 0.0f, 0.0f, 0.0f}));
  ASSERT_TRUE(copy) << copy.error();
  EXPECT_EQ(copy->attributes.at(quor_engine::render::mesh::attribute::normal).bytes, normals.bytes)
      << "no vertex moved: the normals are not recomputed";

  // 2e6 is finite but over max_coordinate, 1e6: the result is an error, not a clamped position.
  const auto runaway = project(source, Mat4::identity(), field_of({0.0f, 2e6f, 0.0f, 0.0f}));
  ASSERT_FALSE(runaway);
  EXPECT_EQ(runaway.error(), "body damage positions exceed bounds");
}

}  // namespace
}  // namespace quor_app::body_damage
