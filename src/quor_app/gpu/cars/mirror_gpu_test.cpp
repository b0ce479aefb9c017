// The rear-view mirror drawn: a red box 20 units behind the sample car shows in the mirror's image
// and on the glass the driver sees; a green one 600 units behind lies past the mirror's culling
// range and does not.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quor_app/camera/cameras.hpp"
#include "quor_app/camera/install.hpp"
#include "quor_app/camera/orbit.hpp"
#include "quor_app/cockpit/cockpit.hpp"
#include "quor_app/mirror/mirror.hpp"
#include "quor_app/race/tick/driving.hpp"
#include "quor_app/testing/sample_drive.hpp"
#include "quor_engine/render/testing/render_harness.hpp"
#include "quor_engine/scene/camera.hpp"
#include "quor_engine/scene/transform.hpp"
#include "quor_fixtures/vehicle/camera_views.hpp"
#include "quor_formats/render/scene.hpp"

namespace quor_app::cockpit {
namespace {

namespace rt = quor_engine::render::testing;
namespace math = quor_engine::math;
namespace view = quor_engine::render::view;
namespace material = quor_engine::render::material;
using quor_engine::ecs::Entity;

class MirrorPicture : public test::SampleDrive {};

std::size_t count(const quor_engine::image::Image& image, bool (*pick)(std::array<std::uint8_t, 4>)) {
  std::size_t n = 0;
  for (int y = 0; y < static_cast<int>(image.height); ++y) {
    for (int x = 0; x < static_cast<int>(image.width); ++x) n += pick(rt::texel(image, x, y)) ? 1 : 0;
  }
  return n;
}
bool red(std::array<std::uint8_t, 4> c) { return c[0] > 200 && c[1] < 40 && c[2] < 40; }
bool green(std::array<std::uint8_t, 4> c) { return c[1] > 200 && c[0] < 40 && c[2] < 40; }

TEST_F(MirrorPicture, ABoxBehindShowsAndOnePastTheRangeDoesNot) {
  QUOR_OFFSCREEN_APP(app);
  auto& world = app.world();
  world.insert_resource(Driving(car()));
  Cockpit cockpit;
  cockpit.anchor = quor_formats::scene::identity;  // the interior as the car: "back" is the car's z axis
  world.insert_resource(std::move(cockpit));
  namespace views_file = quor_fixtures::camera_views;
  auto views = camera::definition(
      std::vector<std::uint8_t>(views_file::write(views_file::document({views_file::view("Head", "head")}))), "cameras.xml");
  ASSERT_TRUE(views) << views.error();
  world.insert_resource(camera::Cameras::make(*views, "head", std::nullopt));
  camera::FrameEvents events;
  world.resource_mut<camera::Cameras>()->frame(camera::Sample{}, events, 0.0f);
  install_mirror(app);

  // The car's frame on pole: x across, y up, z forward.
  const quor_world::Mat4 pose = world.resource<Driving>()->shown_pose(0).value();
  const math::Vec3 x{pose[0].x, pose[0].y, pose[0].z}, y{pose[1].x, pose[1].y, pose[1].z}, z{pose[2].x, pose[2].y, pose[2].z};
  const math::Vec3 at{pose[3].x, pose[3].y, pose[3].z};
  const auto in_car = [&](float across, float up, float forward) { return at + x * across + y * up + z * forward; };

  // The driver's view of the glass, which hangs in front of the seat on the interior's layer.
  const auto window = rt::add_image(app, rt::target_image(160, 120));
  const Entity viewer = rt::spawn_scene_camera(app, window, {0.02f, 0.02f, 0.03f, 1.0f}, in_car(0, 1.0f, -0.3f), in_car(0, 1.0f, 1.0f),
                                               view::Projection{view::Perspective{1.0f, 0.1f, 1000.0f}});
  world.insert(viewer, ::quor_app::ViewerCamera{});
  world.insert(viewer, view::RenderLayers{std::uint64_t{1} << interior_layer});
  const math::Quat facing = quor_engine::transform::Transform::from_translation({}).looking_at(z, y).rotation;  // the face towards the seat
  math::Affine glass;
  glass.translation = in_car(0, 1.0f, 0.5f);
  glass.columns = {facing * math::Vec3{0.3f, 0, 0}, facing * math::Vec3{0, 0.3f, 0}, facing * math::Vec3{0, 0, 0.3f}};
  material::StandardMaterial own;
  own.unlit = true;
  own.cull.reset();
  own.base_colour = {0.2f, 0.2f, 0.2f, 1.0f};
  const Entity pane = rt::spawn_drawn(app, rt::add_mesh(app, quor_engine::render::mesh::quad(1.0f, 0.25f)), rt::add_material(app, own), glass);
  world.insert(pane, view::RenderLayers{std::uint64_t{1} << interior_layer});
  world.insert(pane, MirrorGlass{});
  world.insert(pane, InteriorPart{});

  // The road behind: red near, green past 500 units (off to the side, so the red one hides
  // nothing of it).
  const auto box = rt::add_mesh(app, quor_engine::render::mesh::cube());
  const auto coloured = [&](std::array<float, 4> c) {
    material::StandardMaterial m;
    m.unlit = true;
    m.base_colour = c;
    return rt::add_material(app, m);
  };
  math::Affine near_box, far_box;
  near_box.translation = in_car(-3.0f, 1.0f, -20.0f);
  near_box.columns = {x * 3.0f, y * 3.0f, z * 3.0f};
  far_box.translation = in_car(60.0f, 1.0f, -600.0f);
  far_box.columns = {x * 60.0f, y * 60.0f, z * 60.0f};
  rt::spawn_drawn(app, box, coloured({1, 0, 0, 1}), near_box);
  rt::spawn_drawn(app, box, coloured({0, 1, 0, 1}), far_box);

  testing::internal::CaptureStdout();
  const auto seen = rt::screenshot(app, window, 4);
  const std::string out = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(seen.has_value());
  EXPECT_NE(out.find("cockpit_mirror size=512x128 every=1 fov_deg=15 near=0.5 far=1000 glass=1\n"), std::string::npos) << out;
  const auto cameras = world.query<const MirrorCamera>().entities();
  ASSERT_EQ(cameras.size(), 1u);
  const auto target = std::get<view::ImageTarget>(world.get<view::RenderTarget>(cameras.front())->target).image;
  const auto mirror = rt::screenshot(app, target, 1);
  ASSERT_TRUE(mirror.has_value());
  EXPECT_GT(count(*mirror, red), 100u);
  EXPECT_EQ(count(*mirror, green), 0u);
  EXPECT_GT(count(*seen, red), 10u);
  EXPECT_EQ(count(*seen, green), 0u);
  const std::string diff = rt::check_golden("rear_view_mirror", *mirror);
  EXPECT_TRUE(diff.empty()) << diff;
  const std::string glass_diff = rt::check_golden("rear_view_mirror_glass", *seen);
  EXPECT_TRUE(glass_diff.empty()) << glass_diff;
}

}  // namespace
}  // namespace quor_app::cockpit
