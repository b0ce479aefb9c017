/*
 * Checks the ray test on single triangles, the report's lines on small scenes, and the listing of
 * overridden textures. The scenes are built from one triangle, facing(), placed by at() or by a
 * matrix written out. Most reports use pixel (319.5, 179.5) of a 640 x 360 image, which is the
 * exact centre, so the ray runs straight along the camera's view and a hit's distance can be read
 * off the placement.
 */
#include "quor_app/trials/geometry/geometry_ray.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "quor_app/package/part_mesh.hpp"

namespace quor_app::geometry_ray {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// The translation fills elements 12 to 14, so the matrix is stored column by column.
Matrix4 at(float x, float y, float z) { return {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, x, y, z, 1}; }

// A triangle round its origin in the x-y plane, wound to face +z, at each placement.
Part facing(std::string name, std::vector<Matrix4> placements) {
  // The triangle's own origin lies inside it, so a ray through the placement's origin hits.
  // triangle_part gives it normals but no texture coordinates, hence uv=none in the report below.
  Part p = triangle_part(std::vector<quor_formats::mesh::Vec3>{{-1, -1, 0}, {1, -1, 0}, {0, 1, 0}}, {0, 1, 2});
  p.name = std::move(name);
  p.shader = "objects/wall";
  p.transforms = std::move(placements);
  return p;
}

TEST(TriangleHit, EdgesCountParallelAndBehindMissAndWindingFlipsTheFront) {
  // With the second vertex one along x and the third one along y, u and v are simply the x and y
  // where the ray meets the plane.
  const std::array<P3, 3> t{P3{0, 0, -2}, P3{1, 0, -2}, P3{0, 1, -2}};
  // "beside it" has u = v = 0.6, each within range, and is refused only by their sum of 1.2.
  // "behind the origin" gives a distance of -1 and "in its plane" gives 0, and both miss because
  // the distance must be above zero.
  const struct {
    const char* name;
    P3 origin;
    P3 direction;
    bool hits;
  } cases[] = {
      {"through the face", {0.25f, 0.25f, 0}, {0, 0, -1}, true},
      {"on the edge u = 0", {0.0f, 0.5f, 0}, {0, 0, -1}, true},
      {"on the edge u + v = 1", {0.5f, 0.5f, 0}, {0, 0, -1}, true},
      {"on a corner", {0.0f, 0.0f, 0}, {0, 0, -1}, true},
      {"beside it", {0.6f, 0.6f, 0}, {0, 0, -1}, false},
      {"parallel to its plane", {0.25f, 0.25f, 0}, {1, 0, 0}, false},
      {"behind the origin", {0.25f, 0.25f, -3}, {0, 0, -1}, false},
      {"in its plane", {0.25f, 0.25f, -2}, {0, 0, -1}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(triangle_hit(c.origin, c.direction, t).has_value(), c.hits) << c.name;

  const auto front = triangle_hit({0.0f, 0.5f, 0}, {0, 0, -1}, t);
  ASSERT_TRUE(front);
  EXPECT_EQ(front->distance, 2.0f);
  EXPECT_TRUE(front->front);
  EXPECT_EQ(front->u, 0.0f);
  EXPECT_EQ(front->v, 0.5f);
  // Swapping the last two vertices changes the determinant's sign from 1 to -1; the distance stays
  // 2.
  const auto back = triangle_hit({0.0f, 0.5f, 0}, {0, 0, -1}, {t[0], t[2], t[1]});
  ASSERT_TRUE(back);
  EXPECT_FALSE(back->front);
  EXPECT_EQ(back->distance, 2.0f);
  // A determinant just under the limit misses; the ray report's smaller limit still takes it.
  const std::array<P3, 3> thin{P3{0, 0, -2}, P3{1e-4f, 0, -2}, P3{0, 5e-5f, -2}};
  // The determinant is 1e-4 * 5e-5 = 5e-9, between the default limit of 1e-8 and the 1e-9 passed
  // next. The point itself is well inside, with u = 0.1 and v = 0.2.
  EXPECT_FALSE(triangle_hit({1e-5f, 1e-5f, 0}, {0, 0, -1}, thin));
  EXPECT_TRUE(triangle_hit({1e-5f, 1e-5f, 0}, {0, 0, -1}, thin, 1e-9f));
}

TEST(GeometryRay, TwoPlacementsHitAtOneDistancePrintInPlacementOrder) {
  // Both placements give exactly the same distance, so only the stable sort decides which line
  // comes first.
  const std::vector<Part> parts{facing("wall", {at(0, 0, -5), at(0, 0, -5)})};
  const auto lines = report(parts, {}, 640, 360, 319.5f, 179.5f);
  ASSERT_TRUE(lines) << lines.error();
  EXPECT_THAT(*lines,
              ElementsAre("geometry_ray pixel=Vec2(319.5, 179.5) size=Vec2(640.0, 360.0) eye=Vec3(0.0, 0.0, 0.0) "
                          "direction=Vec3(0.0, 0.0, -1.0) fov=0.7853982 hits=2 "
                          "scope=selected-CPU-triangles-not-GPU-visibility",
                          "geometry_hit distance=5 draw=\"wall\" material=\"objects/wall\" instance=0 triangle=0 "
                          "front=true vertices=[Vec3(-1.0, -1.0, -5.0), Vec3(1.0, -1.0, -5.0), Vec3(0.0, 1.0, -5.0)] "
                          "normals=[[0.0, 0.0, 1.0], [0.0, 0.0, 1.0], [0.0, 0.0, 1.0]] uv=none trs_max_error=0",
                          StartsWith("geometry_hit distance=5 draw=\"wall\" material=\"objects/wall\" instance=1 ")));
}

TEST(GeometryRay, HitsSortNearestFirstAndStopAtThirtyLines) {
  std::vector<Matrix4> many;
  // Depths 10 to 49. With the two parts below that makes 42 hits, more than the 30 that are
  // printed.
  for (int i = 0; i < 40; ++i) many.push_back(at(0, 0, -10.0f - static_cast<float>(i)));
  Part far = facing("far", std::move(many));
  Part near = facing("near", {at(0, 0, -3)});
  // A placement that scales unevenly and shears leaves an error against its own decomposition.
  Part sheared = facing("sheared", {{1, 0, 0, 0, 0.2f, 1, 0, 0, 0, 0, 1, 0, 0, 0, -4, 1}});
  // The farthest part comes first, so the order of the output cannot come from the order of the
  // parts.
  const std::vector<Part> parts{far, near, sheared};
  const auto lines = report(parts, {}, 640, 360, 319.5f, 179.5f);
  ASSERT_TRUE(lines);
  ASSERT_EQ(lines->size(), 31u);
  EXPECT_THAT((*lines)[0], HasSubstr(" hits=42 "));
  EXPECT_THAT((*lines)[1], StartsWith("geometry_hit distance=3 draw=\"near\""));
  EXPECT_THAT((*lines)[2], StartsWith("geometry_hit distance=4 draw=\"sheared\""));
  EXPECT_THAT((*lines)[2], ::testing::Not(::testing::EndsWith("trs_max_error=0")));
  EXPECT_THAT((*lines)[3], StartsWith("geometry_hit distance=10 draw=\"far\" material=\"objects/wall\" instance=0 "));
  EXPECT_THAT((*lines)[30], StartsWith("geometry_hit distance=37 draw=\"far\""));
}

TEST(GeometryRay, NoHitPrintsTheHeaderAloneAndAnIndexPastThePositionsIsAnError) {
  const std::vector<Part> behind{facing("wall", {at(0, 0, 5)})};
  const auto lines = report(behind, {}, 640, 360, 10, 10);
  ASSERT_TRUE(lines);
  ASSERT_EQ(lines->size(), 1u);
  EXPECT_THAT((*lines)[0], HasSubstr(" hits=0 scope="));

  Part broken = facing("broken", {at(0, 0, -5)});
  // The three positions are numbered 0 to 2, so 3 is the first index out of range.
  broken.mesh.indices = std::vector<std::uint16_t>{0, 1, 3};
  const auto refused = report(std::vector<Part>{broken}, {}, 640, 360, 319.5f, 179.5f);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "geometry ray: part broken names vertex 3 of 3 positions");
}

TEST(GeometryRay, TheCameraTurnsThePixelRay) {
  // A camera looking down +x sees the triangle placed there, at the image's centre.
  const auto camera = quor_engine::transform::Transform::from_translation({0, 0, 0}).looking_at({1, 0, 0}, {0, 1, 0});
  // This placement turns the triangle's +z to -x and puts it at x = 7, so it faces the camera at
  // the origin.
  Part side = facing("side", {{0, 0, 1, 0, 0, 1, 0, 0, -1, 0, 0, 0, 7, 0, 0, 1}});
  const auto lines = report(std::vector<Part>{side}, camera, 640, 360, 319.5f, 179.5f);
  ASSERT_TRUE(lines);
  ASSERT_EQ(lines->size(), 2u);
  EXPECT_THAT((*lines)[1], StartsWith("geometry_hit distance=7 "));
  // The top-left pixel's ray leans up and to the left.
  const P3 d = pixel_direction({}, 640, 360, 0, 0);
  EXPECT_LT(d[0], 0.0f);
  EXPECT_GT(d[1], 0.0f);
  EXPECT_LT(d[2], 0.0f);
}

TEST(TextureUsage, OverriddenTexturesArePlacedAtMostTwelveTimes) {
  std::vector<Matrix4> thirteen;
  for (int i = 0; i < 13; ++i) thirteen.push_back(at(static_cast<float>(i), 0, 0));
  Part body = facing("body", thirteen);
  body.shader = "car0/body";
  Part glass = facing("glass", {at(0, 0, 0)});
  glass.shader = "car0/glass";
  // glass comes first but its texture is not overridden, so it gives no line and lines[1] below is
  // already body's placement 1.
  const std::vector<Part> parts{glass, body};
  const std::map<std::string, std::string> materials{{"car0/body", "car0/lac_main"}, {"car0/glass", "car0/lac_glass"}};
  const auto lines = texture_usage(parts, materials, {"car0/lac_main"});
  ASSERT_EQ(lines.size(), 12u);
  // Placement 1 moves the triangle's x range from -1..1 to 0..2. The centre's y is 0, halfway
  // between -1 and 1, although the vertices average -1/3.
  EXPECT_EQ(lines[1],
            "texture_override_geometry texture=\"car0/lac_main\" material=\"car0/body\" part=\"body\" instance=1 "
            "center=Vec3(1.0, 0.0, 0.0) bounds=Vec3(0.0, -1.0, 0.0)..Vec3(2.0, 1.0, 0.0) "
            "scope=source-geometry-not-camera-change");
  // Twelve lines are placements 0 to 11, so the thirteenth is the one left out.
  EXPECT_THAT(lines.back(), HasSubstr(" instance=11 "));
  EXPECT_TRUE(texture_usage(parts, {}, {"car0/lac_main"}).empty());
  EXPECT_TRUE(texture_usage(parts, materials, {}).empty());
}

}  // namespace
}  // namespace quor_app::geometry_ray
