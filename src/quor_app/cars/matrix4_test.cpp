/*
 * Checks the matrix operations on small matrices with known results. Inverses are verified by
 * multiplying back to the identity within a tolerance, since they involve rounding. The row form
 * conversions only copy floats, so they are compared exactly.
 */
#include "quor_app/cars/matrix4.hpp"

#include <gtest/gtest.h>

#include "quor_formats/render/scene.hpp"

namespace quor_app::matrix4 {
namespace {

// Indices 0, 5 and 10 are the diagonal, and index 15 keeps the identity's 1.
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
  // Nonzero values at indices 3, 7 and 11 exercise cofactor terms that vanish for the affine
  // matrix.
  const Matrix4 general{2.0f, 0.5f, 0.0f, 0.1f, -0.5f, 1.5f, 0.25f, -0.2f, 0.0f, 0.1f, 3.0f, 0.3f, 4.0f, -2.0f, 7.0f, 1.5f};
  for (const Matrix4& m : {affine, general}) {
    const auto inverted = inverse(m);
    ASSERT_TRUE(inverted);
    // Both orders are tried, so the result must be a left and a right inverse.
    for (const Matrix4& product : {multiply(m, *inverted), multiply(*inverted, m)}) {
      for (std::size_t i = 0; i < 16; ++i) EXPECT_NEAR(product[i], quor_formats::scene::identity[i], 1e-5f) << i;
    }
  }
  EXPECT_NEAR(determinant(scaled(2.0f, 3.0f, 4.0f)), 24.0f, 1e-6f);
  EXPECT_FALSE(inverse(scaled(1.0f, 0.0f, 1.0f)));
}

TEST(Matrix4, TheRowFormHoldsTheAxesThenTheOrigin) {
  Matrix4 m = scaled(2.0f, 3.0f, 4.0f);
  m[12] = 5.0f;
  m[13] = 6.0f;
  m[14] = 7.0f;
  const quor_world::Mat4 rows = to_mat4(m);
  EXPECT_EQ(rows[0].x, 2.0f);
  EXPECT_EQ(rows[1].y, 3.0f);
  EXPECT_EQ(rows[2].z, 4.0f);
  EXPECT_EQ(rows[3].x, 5.0f);
  EXPECT_EQ(rows[3].y, 6.0f);
  EXPECT_EQ(rows[3].z, 7.0f);
  EXPECT_EQ(rows[3].w, 1.0f);
  // Read back, the row form gives the matrix it came from, word for word.
  EXPECT_EQ(from_rows(rows), m);
  // from_rows needs only double indexing, so it accepts the bare row array as well as the matrix
  // type.
  EXPECT_EQ(from_rows(rows.row), m);
}

}  // namespace
}  // namespace quor_app::matrix4
