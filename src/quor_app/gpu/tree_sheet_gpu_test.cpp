// The sample route's tree sheet on a device: turned towards the viewer camera every frame, so it
// shows its full width from wherever it is seen.
#include <gtest/gtest.h>

#include "quor_app/camera/orbit.hpp"
#include "quor_app/graphics/mesh_stream.hpp"
#include "quor_app/scene/trees/source_trees.hpp"
#include "quor_app/testing/car_packages.hpp"
#include "quor_engine/render/resources/mesh.hpp"
#include "quor_engine/render/testing/render_harness.hpp"
#include "quor_engine/scene/transform.hpp"
#include "quor_fixtures/install/sample_install.hpp"

namespace quor_app::source_trees {
namespace {

namespace rt = quor_engine::render::testing;
namespace mesh = quor_engine::render::mesh;
namespace material = quor_engine::render::material;
using quor_engine::math::Vec3;
using quor_engine::transform::Transform;

TEST(TreeSheetGpu, TheSamplesSheetFacesTheCameraFromTwoPlaces) {
  quor_fixtures::TempDir root;
  ASSERT_TRUE(quor_fixtures::sample_install::write(root.path()));
  Car scene;
  Result<Cards> appended;
  test::printed([&] {
    appended = append(root.path(), quor_tools::route::Route::default_route(), scene, false, false);
  });
  ASSERT_TRUE(appended) << appended.error();
  const Part* sheet = nullptr;
  for (const Part& part : scene.parts) {
    if (part.name == "trees/sheet/oak_sheet") sheet = &part;
  }
  ASSERT_NE(sheet, nullptr);
  const auto source = FacingSource::from_mesh(sheet->name, sheet->mesh);
  ASSERT_TRUE(source.has_value());

  QUOR_OFFSCREEN_APP(app);
  mesh_stream::install(app);
  install(app);
  const auto target = rt::add_image(app, rt::target_image(64, 64));
  const auto camera = rt::spawn_scene_camera(app, target, {0, 0, 0, 1}, {0, 7, 24}, {0, 7, 0});
  app.world().insert(camera, ViewerCamera{});
  material::StandardMaterial leaves;
  leaves.unlit = true;
  leaves.base_colour = {0.2f, 0.8f, 0.2f, 1};
  leaves.cull.reset();
  // The sheet where it stands at the origin, upright.
  const Matrix4 upright{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  const auto drawn = rt::spawn_drawn(app, rt::add_mesh(app, sheet->mesh), rt::add_material(app, leaves),
                                     Transform{}.affine());
  app.world().insert(drawn, FacingSource::placed(*source, upright));
  app.world().insert(drawn, Transform{});

  struct Place {
    const char* golden;
    Vec3 eye;
    Vec3 right;  // the sheet's width runs along this, seen from `eye`
  };
  for (const Place& place : {Place{"tree_sheet_front", {0, 7, 24}, {1, 0, 0}}, Place{"tree_sheet_side", {24, 7, 0}, {0, 0, -1}}}) {
    app.world().insert(camera, Transform::from_translation(place.eye).looking_at({0, 7, 0}, {0, 1, 0}));
    const auto shot = rt::screenshot(app, target, 4);
    ASSERT_TRUE(shot.has_value()) << place.golden;
    // Full width across the view: both side edges (2.5 of the 3 units out) are leaves, past them sky.
    for (const float across : {-2.5f, 2.5f}) {
      const auto [x, y] = rt::pixel_of(app, camera, place.right * across + Vec3{0, 7, 0});
      EXPECT_GT(rt::texel(*shot, x, y)[1], 100) << place.golden << " " << across;
    }
    const auto [ox, oy] = rt::pixel_of(app, camera, place.right * 4.5f + Vec3{0, 7, 0});
    EXPECT_EQ(rt::texel(*shot, ox, oy)[1], 0) << place.golden;
    const std::string diff = rt::check_golden(place.golden, *shot);
    EXPECT_TRUE(diff.empty()) << diff;
  }
}

}  // namespace
}  // namespace quor_app::source_trees
