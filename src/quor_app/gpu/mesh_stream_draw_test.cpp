// Streamed meshes on a device: vertices written into a mesh already on the GPU are drawn where
// they were written, and sort centres sent through the stream reorder transparent draws.
#include <gtest/gtest.h>

#include "quor_app/graphics/mesh_stream.hpp"
#include "quor_engine/render/resources/mesh.hpp"
#include "quor_engine/render/testing/render_harness.hpp"
#include "quor_engine/scene/transform.hpp"

namespace {

namespace rt = quor_engine::render::testing;
namespace mesh = quor_engine::render::mesh;
namespace material = quor_engine::render::material;
using quor_app::mesh_stream::MeshStream;
using quor_app::mesh_stream::Quad;
using quor_app::mesh_stream::QuadMesh;

// Unlit, so the texel read back follows from the colour and blending alone, with no light in the
// scene. Clearing `cull` draws both faces, so the winding of the quads cannot hide them.
material::StandardMaterial unlit(std::array<float, 4> colour, material::AlphaMode mode) {
  material::StandardMaterial m;
  m.base_colour = colour;
  m.unlit = true;
  m.alpha_mode = mode;
  m.cull.reset();
  return m;
}

// An upright strip from x0 to x1 in the z = 0 plane, 0.4 high. The positions run round the outline
// from the lower left, the order that `corners` relies on.
Quad square(float x0, float x1) {
  Quad q;
  q.positions = {{{x0, -0.2f, 0}, {x1, -0.2f, 0}, {x1, 0.2f, 0}, {x0, 0.2f, 0}}};
  q.normals.fill({0, 0, 1});
  q.colour = {1, 1, 1, 1};
  return q;
}

// Two triangles sharing the diagonal from corner 0 to corner 2.
constexpr std::array<std::uint32_t, 6> corners{0, 1, 2, 0, 2, 3};

TEST(MeshStreamDraw, MovedQuadsDrawWhereTheyWereWritten) {
  QUOR_OFFSCREEN_APP(app);
  quor_app::mesh_stream::install(app);
  const auto target = rt::add_image(app, rt::target_image(32, 32));
  const auto camera = rt::spawn_front_camera(app, target, 2.0f);
  auto& meshes = *app.world().resource_mut<quor_engine::assets::Assets<mesh::Mesh>>();
  const auto handle = meshes.add(mesh::Mesh{});
  const MeshStream stream = *app.world().resource<MeshStream>();
  QuadMesh quads;
  const std::array left{square(-0.8f, -0.4f)};
  // The asset was added empty; this first update gives it its quad before anything is drawn.
  quads.update(left, corners, handle, meshes, stream);
  rt::spawn_drawn(app, handle, rt::add_material(app, unlit({1, 1, 1, 1}, material::AlphaMode::opaque)),
                  quor_engine::transform::Transform::from_translation({0, 0, 0}).affine());
  const auto before = rt::screenshot(app, target);
  ASSERT_TRUE(before.has_value());
  // The probes are the middles of the two places: (-0.8 - 0.4) / 2 = -0.6 and (0.4 + 0.8) / 2 =
  // 0.6. The places do not overlap, so one probe is white while the other is black.
  const auto [lx, ly] = rt::pixel_of(app, camera, {-0.6f, 0, 0});
  const auto [rx, ry] = rt::pixel_of(app, camera, {0.6f, 0, 0});
  EXPECT_EQ(rt::texel(*before, lx, ly)[0], 255);
  EXPECT_EQ(rt::texel(*before, rx, ry)[0], 0);

  // The same mesh, its one quad moved to the right through the stream every frame.
  const std::array right{square(0.4f, 0.8f)};
  const auto moved = [&]() -> std::optional<quor_engine::image::Image> {
    for (int i = 0; i < 3; ++i) {
      // The mesh assets are looked up again each round, so no reference to them is held across
      // app.update().
      quads.update(right, corners, handle, *app.world().resource_mut<quor_engine::assets::Assets<mesh::Mesh>>(), stream);
      app.update();
    }
    quads.update(right, corners, handle, *app.world().resource_mut<quor_engine::assets::Assets<mesh::Mesh>>(), stream);
    return rt::screenshot(app, target, 0);
  }();
  ASSERT_TRUE(moved.has_value());
  // The old place must have turned black as well: a quad added beside the first, not moved, would
  // fail here.
  EXPECT_EQ(rt::texel(*moved, lx, ly)[0], 0);
  EXPECT_EQ(rt::texel(*moved, rx, ry)[0], 255);
}

// Blue then red over black: red 0.5, blue 0.25; red then blue: red 0.25, blue 0.5.
TEST(MeshStreamDraw, SortCentresThroughTheStreamSwapTwoTransparentQuads) {
  QUOR_OFFSCREEN_APP(app);
  quor_app::mesh_stream::install(app);
  const auto target = rt::add_image(app, rt::target_image(16, 16));
  const auto camera = rt::spawn_front_camera(app, target, 2.0f);
  // Both plates share one mesh and overlap at the centre, so only the blending order decides the
  // colour there. Red stands at z = 1, in front of blue at z = 0.
  const auto plate = rt::add_mesh(app, mesh::quad(1.0f, 1.0f));
  const auto near = rt::spawn_drawn(app, plate, rt::add_material(app, unlit({1, 0, 0, 0.5f}, material::AlphaMode::blend)),
                                    quor_engine::transform::Transform::from_translation({0, 0, 1}).affine());
  rt::spawn_drawn(app, plate, rt::add_material(app, unlit({0, 0, 1, 0.5f}, material::AlphaMode::blend)),
                  quor_engine::transform::Transform::from_translation({0, 0, 0}).affine());
  const MeshStream stream = *app.world().resource<MeshStream>();
  // Runs two updates before the picture, then reads the texel where the plates overlap. A missing
  // picture gives zeros, which fail the colour checks below.
  const auto centre = [&] {
    for (int i = 0; i < 2; ++i) app.update();
    const auto shot = rt::screenshot(app, target);
    const auto [x, y] = rt::pixel_of(app, camera, {0, 0, 0});
    return shot ? rt::texel(*shot, x, y) : std::array<std::uint8_t, 4>{};
  };
  const auto by_distance = centre();
  // Blending is linear but the target holds sRGB codes, so the expected shares are encoded first:
  // 0.5 becomes 188 and 0.25 becomes 137.
  EXPECT_NEAR(by_distance[0], rt::srgb_code(0.5f), 1);
  EXPECT_NEAR(by_distance[2], rt::srgb_code(0.25f), 1);
  // Both centres are sent before the next update. With z = 5 red would stay in front of blue; with
  // z = -10 it sorts behind and is drawn first. The plate itself does not move.
  stream.sort_centre(near, {0, 0, 5});
  stream.sort_centre(near, {0, 0, -10});  // the later centre wins, and keeps steering
  const auto by_centre = centre();
  EXPECT_NEAR(by_centre[0], rt::srgb_code(0.25f), 1);
  EXPECT_NEAR(by_centre[2], rt::srgb_code(0.5f), 1);
  // No centre is sent this time, so the swapped order has to last by itself.
  const auto still = centre();
  EXPECT_NEAR(still[0], rt::srgb_code(0.25f), 1);
}

}  // namespace
