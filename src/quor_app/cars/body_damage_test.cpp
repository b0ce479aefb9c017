#include "quor_app/cars/body_damage.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "quor_app/testing/dents.hpp"

namespace quor_app::body_damage {
namespace {

using quor_engine::render::mesh::Mesh;
using quor_world::Mat4;

// A lattice cell of spacing 2 from (-1, 0, -1) moved by `push`.
quor_tools::body_deformation::Field field_of(quor_world::Vec4 push) {
  auto field = quor_tools::body_deformation::Field::read(test::dented_image({-1.0f, 0.0f, -1.0f, 1.0f}, 2.0f, push));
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
  Mat4 flat = Mat4::identity();
  flat[1] = {0.0f, 0.0f, 0.0f, 0.0f};
  Mat4 nan = Mat4::identity();
  nan[0].x = std::nanf("");
  Mesh empty = source;
  empty.attributes.at(0).bytes.clear();
  Mesh none;
  Mesh huge = source;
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

}  // namespace
}  // namespace quor_app::body_damage
