#include "quor_app/cars/body_damage.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "quor_app/cars/matrix4.hpp"
#include "quor_app/cars/mesh_streams.hpp"
#include "quor_app/testing/dent_fields.hpp"
#include "quor_formats/render/scene.hpp"

namespace quor_app::body_damage {
namespace {

namespace mesh = quor_engine::render::mesh;
using quor_app::dent_test::dent_field;
using quor_world::Vec4;
using V3 = std::array<float, 3>;

// One triangle in the x-z plane whose stored normals point along +z (so a recomputation shows),
// with a colour stream that the projection carries over.
mesh::Mesh panel() {
  mesh::Mesh m;
  const std::vector<V3> positions{{0.0f, 0.5f, 0.0f}, {0.0f, 0.5f, 0.5f}, {0.5f, 0.5f, 0.0f}};
  const std::vector<V3> normals(3, V3{0.0f, 0.0f, 1.0f});
  mesh_streams::write<3>(m, mesh::attribute::position, std::span<const V3>(positions));
  mesh_streams::write<3>(m, mesh::attribute::normal, std::span<const V3>(normals));
  mesh_streams::write<4>(m, mesh::attribute::colour,
                         std::span<const std::array<float, 4>>(std::vector<std::array<float, 4>>(3, {1, 0, 0, 1})));
  m.indices = std::vector<std::uint16_t>{0, 1, 2};
  return m;
}

Matrix4 scaled(float x, float y, float z) {
  Matrix4 m = quor_formats::scene::identity;
  m[0] = x;
  m[5] = y;
  m[10] = z;
  return m;
}

TEST(Matrix4, TheInverseUndoesTheMatrixAndASingularOneHasNone) {
  // An affine placement, and a matrix with a projective bottom row.
  const Matrix4 affine{2.0f, 0.5f, 0.0f, 0.0f, -0.5f, 1.5f, 0.25f, 0.0f, 0.0f, 0.1f, 3.0f, 0.0f, 4.0f, -2.0f, 7.0f, 1.0f};
  const Matrix4 general{2.0f, 0.5f, 0.0f, 0.1f, -0.5f, 1.5f, 0.25f, -0.2f, 0.0f, 0.1f, 3.0f, 0.3f, 4.0f, -2.0f, 7.0f, 1.5f};
  for (const Matrix4& m : {affine, general}) {
    const auto inverse = matrix4::inverse(m);
    ASSERT_TRUE(inverse);
    for (const Matrix4& product : {matrix4::multiply(m, *inverse), matrix4::multiply(*inverse, m)}) {
      for (std::size_t i = 0; i < 16; ++i) EXPECT_NEAR(product[i], quor_formats::scene::identity[i], 1e-5f) << i;
    }
  }
  EXPECT_NEAR(matrix4::determinant(scaled(2.0f, 3.0f, 4.0f)), 24.0f, 1e-6f);
  EXPECT_FALSE(matrix4::inverse(scaled(1.0f, 0.0f, 1.0f)));
}

TEST(BodyDamage, ADisplacementIsCarriedBackToTheMeshAsADirection) {
  // Uniform scale 2 into the field's space: a dent of -0.2 there is -0.1 in the mesh's space,
  // and a translation of the bind changes nothing of it.
  for (const float tx : {0.0f, 10.0f}) {
    Matrix4 bind = scaled(2.0f, 2.0f, 2.0f);
    bind[12] = tx;
    bind[14] = tx / 2.0f;
    const auto dented = project(panel(), bind, dent_field(Vec4{0.0f, -0.2f, 0.0f, 0.0f}));
    ASSERT_TRUE(dented) << dented.error();
    const auto p = *mesh_streams::read<3>(*dented, mesh::attribute::position);
    EXPECT_NEAR(p[1][1], 0.4f, 1e-6f);
    EXPECT_NEAR(p[1][2], 0.5f, 1e-6f);
    // The normals are recomputed from the moved triangle; the other streams come along.
    const auto n = *mesh_streams::read<3>(*dented, mesh::attribute::normal);
    EXPECT_NEAR(std::fabs(n[0][1]), 1.0f, 1e-6f);
    EXPECT_EQ(dented->attributes.at(mesh::attribute::colour).bytes, panel().attributes.at(mesh::attribute::colour).bytes);
    EXPECT_EQ(dented->indices, panel().indices);
  }
}

TEST(BodyDamage, AFieldWithoutDentsGivesTheRestMeshBitForBit) {
  const mesh::Mesh rest = panel();
  for (const std::uint8_t deformed : {std::uint8_t{0}, std::uint8_t{1}}) {
    const auto copy = project(rest, quor_formats::scene::identity, dent_field(Vec4{}, deformed));
    ASSERT_TRUE(copy) << copy.error();
    EXPECT_EQ(copy->attributes.at(mesh::attribute::position).bytes, rest.attributes.at(mesh::attribute::position).bytes);
    EXPECT_EQ(copy->attributes.at(mesh::attribute::normal).bytes, rest.attributes.at(mesh::attribute::normal).bytes);
  }
  // Not deformed: the nodes' offsets are not applied at all.
  const auto still = project(rest, quor_formats::scene::identity, dent_field(Vec4{0.0f, -0.2f, 0.0f, 0.0f}, 0));
  EXPECT_EQ(still->attributes.at(mesh::attribute::position).bytes, rest.attributes.at(mesh::attribute::position).bytes);
}

TEST(BodyDamage, RefusalsKeepTheirMessages) {
  const auto field = dent_field(Vec4{0.0f, -0.2f, 0.0f, 0.0f});
  const auto error_of = [&](const mesh::Mesh& m, const Matrix4& bind, const quor_tools::body_deformation::Field& f) {
    const auto r = project(m, bind, f);
    return r ? std::string("(accepted)") : r.error();
  };
  const Matrix4 identity = quor_formats::scene::identity;
  Matrix4 nan_bind = identity;
  nan_bind[13] = std::numeric_limits<float>::quiet_NaN();
  EXPECT_EQ(error_of(panel(), scaled(1.0f, 0.0f, 1.0f), field), "invalid body damage bind transform");
  EXPECT_EQ(error_of(panel(), nan_bind, field), "invalid body damage bind transform");
  // 1e-8 itself passes.
  EXPECT_EQ(error_of(panel(), scaled(1e-8f, 1.0f, 1.0f), field), "(accepted)");
  EXPECT_EQ(error_of(panel(), scaled(0.99e-8f, 1.0f, 1.0f), field), "invalid body damage bind transform");

  mesh::Mesh none = panel();
  none.attributes.erase(mesh::attribute::position);
  EXPECT_EQ(error_of(none, identity, field), "missing body damage source positions");
  mesh::Mesh wide = panel();
  wide.attributes[mesh::attribute::position].format = quor_engine::gpu::VertexFormat::f32x4;
  EXPECT_EQ(error_of(wide, identity, field), "missing body damage source positions");
  mesh::Mesh empty = panel();
  mesh_streams::write<3>(empty, mesh::attribute::position, std::span<const V3>());
  EXPECT_EQ(error_of(empty, identity, field), "invalid body damage source positions");
  mesh::Mesh infinite = panel();
  mesh_streams::write<3>(infinite, mesh::attribute::position,
                         std::span<const V3>(std::vector<V3>{{0, std::numeric_limits<float>::infinity(), 0}}));
  EXPECT_EQ(error_of(infinite, identity, field), "invalid body damage source positions");

  // A query the field refuses (carried to infinity by the bind) gives the field's message.
  mesh::Mesh far = panel();
  mesh_streams::write<3>(far, mesh::attribute::position, std::span<const V3>(std::vector<V3>{{3e38f, 0, 0}}));
  EXPECT_EQ(error_of(far, scaled(2.0f, 2.0f, 2.0f), field), "invalid visual deformation queries");
  EXPECT_EQ(error_of(panel(), identity, dent_field(Vec4{0.0f, 2e6f, 0.0f, 0.0f})), "body damage positions exceed bounds");
}

TEST(BodyDamage, AMeshOfAMillionVerticesIsTheLargestProjected) {
  const auto field = dent_field(Vec4{0.0f, -0.2f, 0.0f, 0.0f});
  mesh::Mesh m;
  std::vector<V3> positions(max_vertices, V3{0.0f, 0.5f, 0.0f});
  mesh_streams::write<3>(m, mesh::attribute::position, std::span<const V3>(positions));
  EXPECT_TRUE(project(m, quor_formats::scene::identity, field));
  positions.push_back(V3{});
  mesh_streams::write<3>(m, mesh::attribute::position, std::span<const V3>(positions));
  const auto r = project(m, quor_formats::scene::identity, field);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "invalid body damage source positions");
}

}  // namespace
}  // namespace quor_app::body_damage
