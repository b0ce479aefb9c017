/*
 * Checks the tyre wall refinement on small generated meshes: the triangle counts and arc positions
 * it yields, the sharing of midpoints, and the messages for input it refuses. The tests start from
 * a wall mesh of the shared fixtures, change a stream or the index list in place, run refine on it
 * and read the mesh back. In the table of refused meshes, a copy taken just before the call shows
 * whether refine changed anything before giving up.
 */
#include "quor_app/cars/tyre_visual.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <numbers>

#include "quor_app/cars/mesh_attributes.hpp"
#include "quor_app/testing/tyre_meshes.hpp"

namespace quor_app::tyre_visual {
namespace {

namespace mesh = quor_engine::render::mesh;
using V2 = std::array<float, 2>;
using V3 = std::array<float, 3>;
using V4 = std::array<float, 4>;

using quor_app::tyre_test::centre_y;
using quor_app::tyre_test::centre_z;
using quor_app::tyre_test::radius;
using quor_app::tyre_test::wall;

// Unpacks one stream, lets the callback alter it and packs it again. The stream must exist with N
// floats per vertex, since the read result is dereferenced unchecked. Callers name N explicitly
// because it cannot be deduced from a lambda passed as a std::function.
template <std::size_t N>
void edit(mesh::Mesh& m, std::uint64_t id, const std::function<void(std::vector<std::array<float, N>>&)>& change) {
  auto values = *mesh_attributes::read<N>(m, id);
  change(values);
  mesh_attributes::write<N>(m, id, std::span<const std::array<float, N>>(values));
}

// Equal attribute counts plus a match for each entry of the first mesh mean both hold the same
// streams. Contents are compared as bytes, so a stream holding NaN still equals its copy, which a
// float comparison would deny.
bool same(const mesh::Mesh& a, const mesh::Mesh& b) {
  if (a.attributes.size() != b.attributes.size() || a.indices != b.indices) return false;
  for (const auto& [id, attribute] : a.attributes) {
    const auto other = b.attributes.find(id);
    if (other == b.attributes.end() || other->second.format != attribute.format || other->second.bytes != attribute.bytes) {
      return false;
    }
  }
  return true;
}

// Two passes split each triangle into four, so 12 becomes 48 and then 192. Running with and
// without tangents shows that the optional stream is carried along when present and not invented
// when absent.
TEST(TyreVisual, AWallOfTwelveTrianglesBecomesOneHundredAndNinetyTwoOnTheTyresCircle) {
  for (const bool tangents : {true, false}) {
    mesh::Mesh m = wall(6, tangents);
    const auto refined = refine(m);
    ASSERT_TRUE(refined) << refined.error();
    EXPECT_EQ(refined->before, 12u);
    EXPECT_EQ(refined->after, 192u);
    EXPECT_EQ(mesh_attributes::indices(m)->size(), 192u * 3);
    const auto positions = *mesh_attributes::read<3>(m, mesh::attribute::position);
    // Every stream keeps one entry per vertex.
    EXPECT_EQ(mesh_attributes::read<3>(m, mesh::attribute::normal)->size(), positions.size());
    EXPECT_EQ(mesh_attributes::read<2>(m, mesh::attribute::uv0)->size(), positions.size());
    EXPECT_EQ(m.attributes.contains(mesh::attribute::tangent), tangents);
    if (tangents) {
      EXPECT_EQ(mesh_attributes::read<4>(m, mesh::attribute::tangent)->size(), positions.size());
    }
    // New vertices lie on the arc, not on the chord: the radius stays the tyre's.
    for (const auto& p : positions) {
      // Six segments span 60 degrees each, so a plain chord midpoint would sit at cos(30) = 0.866
      // of the radius, far outside this tolerance.
      EXPECT_NEAR(std::hypot(p[1] - centre_y, p[2] - centre_z), radius, 1e-5f);
    }
    EXPECT_EQ(refined_line("car0/Tyre Wall", *refined),
              "tyre_visual part=\"car0/Tyre Wall\" triangles=12->192 physics=unchanged");
  }
}

TEST(TyreVisual, AnEdgeSharedByTwoTrianglesGetsOneMidpoint) {
  mesh::Mesh m = wall(6, false);
  m.indices = std::vector<std::uint16_t>{0, 1, 2, 2, 1, 3};  // one quad of the wall's twelve vertices
  ASSERT_TRUE(refine(m));
  // The first pass adds 5 vertices (the quad's five edges), the second 16 (the edges of its eight
  // triangles); a midpoint per triangle edge would add 6 and 24.
  EXPECT_EQ(mesh_attributes::read<3>(m, mesh::attribute::position)->size(), 12u + 5u + 16u);
}

// Each row damages one thing in an otherwise good wall, so the expected reason can only come from
// that damage. The wall has 12 vertices, which makes index 12 the first one out of range; dropping
// one of its 36 indices leaves an incomplete triangle.
TEST(TyreVisual, StreamsThatFailALeaveTheMeshAsItWasWithTheReason) {
  const auto nan = std::numeric_limits<float>::quiet_NaN();
  const struct {
    const char* reason;
    std::function<void(mesh::Mesh&)> spoil;
  } cases[] = {
      {"tyre positions absent", [](mesh::Mesh& m) { m.attributes.erase(mesh::attribute::position); }},
      {"tyre normals absent", [](mesh::Mesh& m) { m.attributes.erase(mesh::attribute::normal); }},
      {"tyre UVs absent", [](mesh::Mesh& m) { m.attributes.erase(mesh::attribute::uv0); }},
      {"tyre stream size mismatch",
       [](mesh::Mesh& m) { edit<2>(m, mesh::attribute::uv0, [](auto& v) { v.pop_back(); }); }},
      {"invalid tyre tangent stream",
       [](mesh::Mesh& m) { m.attributes[mesh::attribute::tangent].format = quor_engine::gpu::VertexFormat::f32x3; }},
      {"invalid tyre tangent stream",
       [](mesh::Mesh& m) { edit<4>(m, mesh::attribute::tangent, [](auto& v) { v.pop_back(); }); }},
      {"nonfinite tyre streams",
       [nan](mesh::Mesh& m) { edit<3>(m, mesh::attribute::position, [nan](auto& v) { v[3][1] = nan; }); }},
      {"nonfinite tyre streams",
       [](mesh::Mesh& m) {
         edit<4>(m, mesh::attribute::tangent, [](auto& v) { v[0][0] = std::numeric_limits<float>::infinity(); });
       }},
      {"tyre indices absent", [](mesh::Mesh& m) { m.indices = std::monostate{}; }},
      {"invalid tyre triangles", [](mesh::Mesh& m) { std::get<std::vector<std::uint16_t>>(m.indices)[4] = 12; }},
      {"invalid tyre triangles", [](mesh::Mesh& m) { std::get<std::vector<std::uint16_t>>(m.indices).pop_back(); }},
      {"tyre triangle crosses tangent handedness seam",
       [](mesh::Mesh& m) { edit<4>(m, mesh::attribute::tangent, [](auto& v) { v[5][3] = -1.0f; }); }},
      {"unsupported tyre edge through axis or over 90 degrees",
       [](mesh::Mesh& m) {
         // A vertex on the axle.
         edit<3>(m, mesh::attribute::position, [](auto& v) { v[2] = {-0.1f, centre_y, centre_z}; });
       }},
  };
  for (const auto& c : cases) {
    mesh::Mesh m = wall(6, true);
    c.spoil(m);
    // Copied after the damage, because refine has to preserve the mesh it was given, not the
    // intact wall.
    const mesh::Mesh before = m;
    const auto refined = refine(m);
    ASSERT_FALSE(refined) << c.reason;
    EXPECT_EQ(refined.error(), c.reason);
    EXPECT_TRUE(same(m, before)) << c.reason;
  }
  // Edges spanning 90 degrees or more of the circumference: three segments of 120 degrees.
  mesh::Mesh coarse = wall(3, true);
  EXPECT_EQ(refine(coarse).error(), "unsupported tyre edge through axis or over 90 degrees");
  // Past the limits: 4097 vertices, 24579 indices.
  mesh::Mesh large = wall(6, false);
  for (const auto id : {mesh::attribute::position, mesh::attribute::normal}) {
    mesh_attributes::write<3>(large, id, std::span<const V3>(std::vector<V3>(4097, V3{0.0f, 1.0f, 0.0f})));
  }
  // All three streams get 4097 entries, so they agree with each other and only the vertex limit
  // can be the cause of the refusal.
  mesh_attributes::write<2>(large, mesh::attribute::uv0, std::span<const V2>(std::vector<V2>(4097)));
  EXPECT_EQ(refine(large).error(), "tyre stream size mismatch");
  mesh::Mesh many = wall(6, false);
  // The count divides by three and index 0 is a valid vertex, which leaves the index limit as the
  // only reason to refuse.
  many.indices = std::vector<std::uint32_t>(24579, 0);
  EXPECT_EQ(refine(many).error(), "invalid tyre triangles");
  EXPECT_EQ(skipped_line("car0/Tyre Tread", "tyre indices absent"),
            "tyre_visual skipped part=\"car0/Tyre Tread\": tyre indices absent");
}

}  // namespace
}  // namespace quor_app::tyre_visual
