// The sample route's grass on a device: the billboards scattered over its first cover patch,
// turned towards the viewer, the nearer subsets drawn further out.
#include <gtest/gtest.h>

#include "quor_app/camera/orbit.hpp"
#include "quor_app/graphics/mesh_stream.hpp"
#include "quor_app/scene/ground_detail/ground_detail.hpp"
#include "quor_app/testing/car_packages.hpp"
#include "quor_engine/render/lighting/light.hpp"
#include "quor_engine/render/resources/mesh.hpp"
#include "quor_engine/render/testing/render_harness.hpp"
#include "quor_engine/scene/camera.hpp"
#include "quor_engine/scene/transform.hpp"
#include "quor_fixtures/install/sample_install.hpp"

namespace quor_app::ground_detail {
namespace {

namespace rt = quor_engine::render::testing;
namespace mesh = quor_engine::render::mesh;
namespace material = quor_engine::render::material;
using quor_engine::math::Vec3;
using quor_engine::transform::Transform;

TEST(GroundCoverGpu, TheSamplesCoverPatchShowsItsBillboards) {
  quor_fixtures::TempDir root;
  ASSERT_TRUE(quor_fixtures::sample_install::write(root.path()));
  QUOR_OFFSCREEN_APP(app);
  mesh_stream::install(app);
  Result<> installed;
  const auto printed =
      test::printed([&] { installed = install(app, root.path(), quor_tools::route::Route::default_route()); });
  ASSERT_TRUE(installed) << installed.error();
  ASSERT_EQ(printed.size(), 1u);
  EXPECT_TRUE(printed[0].starts_with("ground_detail enabled=true track=donington patches=2 types=1 sprites=2 "))
      << printed[0];

  // From the patch's edge, 2.5 m up, looking in over it under a high sun.
  const auto target = rt::add_image(app, rt::target_image(256, 160));
  const Vec3 eye{0, 2.5f, 21};
  const auto camera = rt::spawn_scene_camera(app, target, {0.35f, 0.45f, 0.7f, 1}, eye, {0, 0, 12});
  app.world().insert(camera, ViewerCamera{});
  app.world().insert(camera, Transform::from_translation(eye).looking_at({0, 0, 12}, {0, 1, 0}));
  app.world().insert(camera, quor_engine::camera::Exposure{10.0f});
  app.world().insert_resource(quor_engine::camera::AmbientLight{{1, 1, 1}, 400.0f});
  app.world().spawn_with(quor_engine::render::light::DirectionalLight{{1, 0.97f, 0.9f}, 2500.0f, false},
                         quor_engine::transform::GlobalTransform{
                             Transform{}.looking_at(quor_engine::math::normalize({0.3f, -1, -0.4f}), {0, 1, 0}).affine()});
  material::StandardMaterial soil;
  soil.unlit = true;
  soil.base_colour = {0.25f, 0.18f, 0.1f, 1};
  rt::spawn_drawn(app, rt::add_mesh(app, mesh::quad(20, 20)), rt::add_material(app, soil),
                  Transform{}.looking_at({0, -1, 0}, {0, 0, -1}).affine());

  const auto shot = rt::screenshot(app, target, 4);
  ASSERT_TRUE(shot.has_value());
  const auto* detail = app.world().resource<GroundDetail>();
  ASSERT_NE(detail, nullptr);
  EXPECT_EQ(detail->instances.size(), 8000u);
  // Every subset has instances in the sample, so each has its mesh.
  for (const auto& m : detail->meshes) EXPECT_TRUE(m.has_value());
  // Near the camera the grass covers most of the soil: greener than brown across the low rows.
  std::size_t green = 0, seen = 0;
  for (std::uint32_t x = 0; x < 256; x += 4) {
    for (std::uint32_t y = 120; y < 160; y += 4) {
      const auto t = rt::texel(*shot, x, y);
      ++seen;
      if (t[1] > t[0] + 20) ++green;
    }
  }
  EXPECT_GT(green * 3, seen) << green << " of " << seen;
  const std::string diff = rt::check_golden("ground_cover_sample", *shot);
  EXPECT_TRUE(diff.empty()) << diff;
}

}  // namespace
}  // namespace quor_app::ground_detail
