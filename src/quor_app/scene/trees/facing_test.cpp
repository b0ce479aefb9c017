/*
 * Checks the path of a tree sheet from a mesh to the bytes queued for the mesh stream.
 * FacingSource::from_mesh picks the kind by name, FacingSource::placed writes the normals for one
 * placement, and turned appends a copy of the vertices that faces the camera; present does that
 * last step for the sheets of a world. The helpers read interleaved bytes at fixed offsets, so
 * they only fit meshes with every attribute of quad().
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <numbers>

#include "quor_app/camera/orbit.hpp"
#include "quor_app/graphics/mesh_stream.hpp"
#include "quor_app/scene/trees/source_trees.hpp"
#include "quor_engine/app/app.hpp"
#include "quor_engine/ecs/world.hpp"
#include "quor_engine/render/view.hpp"
#include "quor_engine/scene/transform.hpp"

namespace quor_app::source_trees {
namespace {

namespace mesh = quor_engine::render::mesh;
using quor_engine::math::Vec3;
constexpr float pi = std::numbers::pi_v<float>;

// A one-quad sheet about `centre`: corners (±1, ±1), atlas base UVs, and a colour that no
// rewrite may touch. Layout: position 0, normal 12, uv0 24, uv1 32, colour 40; stride 56.
mesh::Mesh quad(Vec3 centre = {0, 5, 0}) {
  mesh::Mesh m;
  // All four vertices sit on the centre and the corner offsets exist only in uv1, so the sheet has
  // no area until a turn adds right · u + up · v.
  const std::vector<Vec3> positions(4, centre);
  const std::vector<Vec3> normals(4, Vec3{0, 0, 1});
  const std::vector<std::array<float, 2>> uv0{{0, 0}, {0.125f, 0}, {0.125f, 1}, {0, 1}};
  const std::vector<std::array<float, 2>> uv1{{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
  const std::vector<std::array<float, 4>> colours(4, {0.25f, 0.5f, 0.75f, 1});
  m.set_f32x3(mesh::attribute::position, positions);
  m.set_f32x3(mesh::attribute::normal, normals);
  m.set_f32x2(mesh::attribute::uv0, uv0);
  m.set_f32x2(mesh::attribute::uv1, uv1);
  m.set_f32x4(mesh::attribute::colour, colours);
  m.indices = std::vector<std::uint16_t>{0, 1, 2, 0, 2, 3};
  return m;
}

constexpr std::size_t stride = 56;
// The stride is fixed at 56, so this cannot read a mesh without uv0, whose stride is 48.
Vec3 vec3(const std::vector<std::uint8_t>& bytes, std::size_t vertex, std::size_t offset) {
  float f[3];
  std::memcpy(f, bytes.data() + vertex * stride + offset, 12);
  return {f[0], f[1], f[2]};
}
std::array<float, 2> vec2(const std::vector<std::uint8_t>& bytes, std::size_t vertex, std::size_t offset) {
  std::array<float, 2> f{};
  std::memcpy(f.data(), bytes.data() + vertex * stride + offset, 8);
  return f;
}
void expect_near(Vec3 a, Vec3 b) {
  EXPECT_NEAR(a.x, b.x, 1e-5f);
  EXPECT_NEAR(a.y, b.y, 1e-5f);
  EXPECT_NEAR(a.z, b.z, 1e-5f);
}

Matrix4 at(float x, float y, float z) { return {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, x, y, z, 1}; }

// The prefix with its closing slash decides the kind: trees/card/ passes with nothing after it,
// trees/sheet does not. A sheet needs one uv1 corner per vertex but can do without uv0; a card
// needs uv0 as well, for its atlas.
TEST(FacingSource, FromMeshTakesOnlyTreeSheetsWithWhatTheirKindNeeds) {
  const mesh::Mesh full = quad();
  mesh::Mesh no_corners = quad();
  no_corners.attributes.erase(mesh::attribute::uv1);
  mesh::Mesh no_atlas = quad();
  no_atlas.attributes.erase(mesh::attribute::uv0);
  mesh::Mesh short_corners = quad();
  short_corners.set_f32x2(mesh::attribute::uv1, std::vector<std::array<float, 2>>{{0, 0}});
  struct Case {
    std::string_view name;
    const mesh::Mesh* mesh;
    bool taken;
    bool cylindrical = false;
    bool not_sheet = true;
    bool atlas = false;
  };
  for (const Case& c : std::vector<Case>{
           {"trees/sheet/a", &full, true, true, false},
           {"trees/card/a", &full, true, true, true, true},
           {"trees/facing/a", &full, true, false, true},
           {"trees/other/a", &full, false},
           {"trees/card/", &full, true, true, true, true},
           {"trees/sheet", &full, false},
           {"ornament/sheet/a", &full, false},
           {"trees/sheet/a", &no_corners, false},
           {"trees/sheet/a", &short_corners, false},
           {"trees/card/a", &no_atlas, false},
           {"trees/sheet/a", &no_atlas, true, true, false},
       }) {
    const auto source = FacingSource::from_mesh(c.name, *c.mesh);
    // A wrong answer ends the test here, before an empty source could be read.
    ASSERT_EQ(source.has_value(), c.taken) << c.name;
    if (!source) continue;
    EXPECT_EQ(source->cylindrical, c.cylindrical) << c.name;
    EXPECT_EQ(source->not_sheet, c.not_sheet) << c.name;
    EXPECT_EQ(source->atlas.has_value(), c.atlas) << c.name;
    EXPECT_EQ(source->centres.size(), 4u);
    EXPECT_EQ(source->layout.stride, c.mesh == &no_atlas ? stride - 8 : stride);
  }
}

TEST(FacingSource, PlacedNormalsPointUpOrOutAndFallBackToUp) {
  const auto sheet = *FacingSource::from_mesh("trees/sheet/a", quad());
  // A placement lying on its side: the world's up is its local -X.
  const Matrix4 tipped{0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 3, 0, 0, 1};
  // The first column is (0, 1, 0), so local (1, 0, 0) is what points up in the world, and the
  // normals are stored in local space.
  const Facing upright = FacingSource::placed(sheet, tipped);
  for (std::size_t v = 0; v < 4; ++v) expect_near(vec3(upright.bytes, v, 12), {1, 0, 0});
  EXPECT_FLOAT_EQ(upright.size, 1.0f);
  EXPECT_EQ(upright.original, sheet.bytes);

  // A facing sheet takes its normal from the local origin out to its centre: (0, 0, 2) gives (0,
  // 0, 1). A centre on the origin gives no direction, so up is used.
  const auto facing = *FacingSource::from_mesh("trees/facing/a", quad({0, 0, 2}));
  const Facing out = FacingSource::placed(facing, at(0, 0, 0));
  expect_near(vec3(out.bytes, 0, 12), {0, 0, 1});
  const auto centred = *FacingSource::from_mesh("trees/facing/a", quad({0, 0, 0}));
  expect_near(vec3(FacingSource::placed(centred, at(0, 0, 0)).bytes, 0, 12), {0, 1, 0});
  // A flat placement has no inverse: its upright normal falls back to up as well.
  const Matrix4 flat{1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  expect_near(vec3(FacingSource::placed(sheet, flat).bytes, 0, 12), {0, 1, 0});
}

// The expected views fit 2 - theta / (pi / 4), wrapped into 0 to 7: -pi / 4 gives 3, and just
// under pi gives about -2, which wraps to 6.
TEST(Present, AtlasViewsFollowTheBearing) {
  struct Case {
    float theta;
    bool blend;
    View view;
  };
  for (const Case& c : std::vector<Case>{{0.0f, true, {2, 0.0f}},
                                         {0.0f, false, {2, 0.0f}},
                                         {-pi / 4, true, {3, 0.0f}},
                                         {std::nextafter(pi, 0.0f), false, {6, 0.0f}}}) {
    const View v = view_of(c.theta, c.blend);
    EXPECT_EQ(v.view, c.view.view) << c.theta;
    EXPECT_NEAR(v.weight, c.view.weight, 1e-5f) << c.theta;
  }
  EXPECT_EQ(view_of(std::nextafter(pi, 0.0f), true).view, 6u);
  // Unblended positions go to the nearest view, a half rounding up. Blended ones split into floor
  // and fraction: 2.25 is view 2 with weight 0.25, and -0.5 has floor -1, which wraps to 7, with
  // weight 0.5.
  EXPECT_EQ(view_at(2.5f, false), (View{3, 0.0f}));
  EXPECT_EQ(view_at(2.4999f, false), (View{2, 0.0f}));
  EXPECT_EQ(view_at(2.25f, true), (View{2, 0.25f}));
  EXPECT_EQ(view_at(-0.5f, true), (View{7, 0.5f}));
}

// Vertex 1 has corner (1, -1), and the direction to the camera is (1, 0, 0). Its position is (0,
// 5, 0) + (0, 0, -1) - (0, 1, 0) = (0, 4, -1); its normal is (1, 0, 0) + (0, 0, -1) - (0, 1, 0),
// scaled to length one.
TEST(Present, ACardSeenAlongItsXAxisShowsViewTwo) {
  const auto card = *FacingSource::from_mesh("trees/card/a", quad());
  const Facing placed = FacingSource::placed(card, at(0, 0, 0));
  std::vector<std::uint8_t> out{9, 9};  // earlier writes stay in front
  ASSERT_TRUE(turned(placed, Eye{{10, 0, 0}}, true, out));
  ASSERT_EQ(out.size(), 2 + placed.bytes.size());
  const std::vector<std::uint8_t> bytes(out.begin() + 2, out.end());
  EXPECT_EQ(vec2(bytes, 1, 24), (std::array<float, 2>{0.125f + 0.25f, 0}));
  EXPECT_EQ(vec2(bytes, 1, 32), (std::array<float, 2>{0, 0}));
  // Upright, facing the camera: the right corner (u = 1) bends its normal to the camera's right.
  expect_near(vec3(bytes, 1, 12), Vec3{1, -1, -1} * (1.0f / std::sqrt(3.0f)));
  // The cylinder turns across the direction to the camera: right is (0, 0, -1).
  expect_near(vec3(bytes, 1, 0), {0, 4, -1});
}

// Eye and sheet share x = 2 and z = 3, so there is no horizontal direction between them and a
// fixed one is used. Facing +Z, right is +X, which puts corner (-1, -1) at (-1, 4, 0). Positions
// are local, so the placement's translation does not show.
TEST(Present, ACylinderRightBelowTheCameraTurnsAsIfSeenFromPlusZ) {
  const auto sheet = *FacingSource::from_mesh("trees/sheet/a", quad());
  const Facing placed = FacingSource::placed(sheet, at(2, 0, 3));
  std::vector<std::uint8_t> out;
  ASSERT_TRUE(turned(placed, Eye{{2, 50, 3}}, true, out));
  expect_near(vec3(out, 0, 0), {-1, 4, 0});
  expect_near(vec3(out, 2, 0), {1, 6, 0});
}

TEST(Present, AScaledTurnedPlacementWritesPPlusMW) {
  const auto facing = *FacingSource::from_mesh("trees/facing/a", quad());
  // Scale 2, a quarter turn about the vertical: X -> (0, 0, -2), Z -> (2, 0, 0).
  const Matrix4 placement{0, 0, -2, 0, 0, 2, 0, 0, 2, 0, 0, 0, 5, 0, 0, 1};
  const Facing placed = FacingSource::placed(facing, placement);
  EXPECT_FLOAT_EQ(placed.size, 2.0f);
  std::vector<std::uint8_t> out;
  ASSERT_TRUE(turned(placed, Eye{{0, 0, 30}, {1, 0, 0}, {0, 1, 0}}, true, out));
  // Corner (1, 1): W = 2·(1, 1, 0); M⁻¹·W = (0, 1, 1); P = (0, 5, 0).
  expect_near(vec3(out, 2, 0), {0, 6, 1});
  // Corner (-1, -1): W = (-2, -2, 0) and M⁻¹·W = (0, -1, -1). The size of 2 cancels against the
  // inverse, so the local half-width stays 1.
  expect_near(vec3(out, 0, 0), {0, 4, -1});
  // Without an atlas only positions change: every other byte is the template's.
  for (std::size_t v = 0; v < 4; ++v) {
    EXPECT_EQ(0, std::memcmp(out.data() + v * stride + 12, placed.bytes.data() + v * stride + 12, stride - 12)) << v;
  }
}

// The bearing of (3, 4) lies between two atlas views, so blending is at work here. Turning a card
// rewrites position, normal, uv0 and uv1, which leaves the colour at offset 40 as the slot to
// keep.
TEST(Present, CardBytesOutsideTheRewrittenSlotsStayAsTheTemplate) {
  const auto card = *FacingSource::from_mesh("trees/card/a", quad());
  const Facing placed = FacingSource::placed(card, at(0, 0, 0));
  std::vector<std::uint8_t> out;
  ASSERT_TRUE(turned(placed, Eye{{3, 1, 4}}, true, out));
  for (std::size_t v = 0; v < 4; ++v) {
    EXPECT_EQ(0, std::memcmp(out.data() + v * stride + 40, placed.bytes.data() + v * stride + 40, 16)) << v;
  }
}

TEST(Present, WritesOnlyVisibleSheetsForASingleCamera) {
  using quor_engine::ecs::World;
  using quor_engine::transform::Transform;
  // This store only hands out distinct handles. It is never put into the world, so present has to
  // work without the mesh data.
  quor_engine::assets::Assets<mesh::Mesh> meshes;
  const auto sheet = *FacingSource::from_mesh("trees/sheet/a", quad());
  const auto shown = meshes.add(mesh::Mesh{});
  const auto hidden = meshes.add(mesh::Mesh{});
  const auto run = [&](int cameras, bool hide) {
    World world;
    const mesh_stream::MeshStream stream;
    // The writes are read back from the local stream, so it and the world's one must share a
    // queue.
    world.insert_resource(stream);
    for (int i = 0; i < cameras; ++i) world.spawn_with(ViewerCamera{}, Transform::from_translation({0, 2, 20}));
    world.spawn_with(FacingSource::placed(sheet, at(0, 0, 0)), mesh::Mesh3d{shown});
    const auto e = world.spawn_with(FacingSource::placed(sheet, at(4, 0, 0)), mesh::Mesh3d{hidden});
    // The other sheet has no InheritedVisibility at all and still counts as visible.
    if (hide) world.insert(e, quor_engine::render::view::InheritedVisibility{false});
    present(world);
    return stream.pending();
  };
  const auto one = run(1, true);
  ASSERT_EQ(one.writes.size(), 1u);
  EXPECT_EQ(one.writes[0].mesh, shown);
  EXPECT_EQ(one.writes[0].end - one.writes[0].start, 4 * stride);
  EXPECT_EQ(run(1, false).writes.size(), 2u);
  // With no camera, or with two, there is no single eye to turn to, and nothing is written.
  EXPECT_TRUE(run(0, false).writes.empty());
  EXPECT_TRUE(run(2, false).writes.empty());
}

TEST(Present, InstallReportsTheFacingVisibilityBudget) {
  struct Case {
    const char* value;
    std::string out;
    std::string err;
  };
  // Only a plain decimal from 1 to 360 is taken: a sign, a leading zero or 361 gives the stderr
  // line and leaves stdout empty.
  for (const Case& c : std::vector<Case>{
           {"5", "facing_visibility version=1 budget=5 cap=16384 allocation_generation=unobserved upload_success=unobserved\n", ""},
           {"+5", "", "facing_visibility disabled=invalid_config expected=N budget=1..360\n"},
           {"05", "", "facing_visibility disabled=invalid_config expected=N budget=1..360\n"},
           {"361", "", "facing_visibility disabled=invalid_config expected=N budget=1..360\n"}}) {
    setenv("QUOR_FACING_VISIBILITY", c.value, 1);
    quor_engine::App app;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    install(app);
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    // Cleared so that the value does not reach later tests in the same process.
    unsetenv("QUOR_FACING_VISIBILITY");
    EXPECT_EQ(out, c.out) << c.value;
    EXPECT_EQ(err, c.err) << c.value;
    EXPECT_NE(app.world().resource<mesh_stream::MeshStream>(), nullptr);
  }
}

}  // namespace
}  // namespace quor_app::source_trees
