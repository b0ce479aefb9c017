// The driving cameras on a real device: the sample car's scripted drive poses a box on a
// chequered plane, and the viewer camera, placed by the frame chain, shoots it from three views.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <filesystem>
#include <numbers>
#include <string>

#include "quor_app/camera/install.hpp"
#include "quor_app/race/presentation/drive_present.hpp"
#include "quor_app/race/tick/driving.hpp"
#include "quor_app/testing/camera_drive.hpp"
#include "quor_app/testing/sample_drive.hpp"
#include "quor_base/save.hpp"
#include "quor_engine/render/lighting/light.hpp"
#include "quor_engine/render/testing/render_harness.hpp"
#include "quor_engine/render/view.hpp"
#include "quor_engine/scene/transform.hpp"
#include "quor_engine/ui/render/testing/golden.hpp"

namespace quor_app::camera {
namespace {

namespace math = quor_engine::math;
namespace sv = quor_tools::source_vehicle;
namespace rt = quor_engine::render::testing;
using quor_engine::render::material::StandardMaterial;

math::Vec3 v3(quor_world::Vec4 v) { return {v.x, v.y, v.z}; }

using Drive = test::CameraDrive;

class CameraShots : public test::SampleDrive {
 protected:
  // The scripted drive seen from `view`: 200 ticks at full throttle, braking to a stop, then two
  // seconds held on the handbrake (the brake would reverse a stopped car).
  static Drive drive(const std::string& view) {
    quor_fixtures::TempDir data;
    EXPECT_TRUE(quor_base::save::file(data.path() / "camera.ini", "current_camera=" + view + "\n").has_value());
    ::testing::internal::CaptureStdout();
    Cameras cameras = restore(root(), "lac", data.path(), Fov{}, std::nullopt);
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(cameras.views()[cameras.selected()].name, view);
    return test::camera_drive(test::SampleDrive::car(), cameras);
  }
};

// A red box for the car on a plane of 2 m squares under one sun, shot by a viewer camera placed
// as the frame chain places it.
std::optional<quor_engine::image::Image> picture(quor_engine::App& app, const Drive& d) {
  const auto target = rt::add_image(app, rt::target_image(160, 100));
  const quor_engine::ecs::Entity camera = rt::spawn_camera(app, target, {0.35f, 0.5f, 0.8f, 1.0f});
  Shot shot = d.shot;
  quor_engine::transform::Transform placed;
  placed.translation = shot.translation;
  placed.rotation = shot.rotation;
  app.world().insert(camera, quor_engine::transform::GlobalTransform{placed.affine()});
  quor_engine::render::view::Perspective perspective;
  perspective.fov_y = shot.fov;
  perspective.near = shot.near_plane.value_or(0.1f);
  app.world().insert(camera, quor_engine::render::view::Projection{perspective});
  app.world().spawn_with(quor_engine::render::light::DirectionalLight{{1.0f, 0.95f, 0.9f}, 2500.0f},
                         quor_engine::transform::GlobalTransform{quor_engine::transform::Transform{}
                                                                     .looking_at({-0.4f, -1.0f, -0.6f}, {0, 1, 0})
                                                                     .affine()});

  const math::Vec3 origin = v3(d.pose[3]);
  const math::Vec3 up = math::normalize(v3(d.pose[1]));
  StandardMaterial body;
  body.base_colour = {0.8f, 0.1f, 0.1f, 1.0f};
  quor_engine::transform::Transform box = transform_of(d.pose);
  box.translation = origin + up * 0.3f;
  box.scale = {1.8f, 1.0f, 4.2f};
  rt::spawn_drawn(app, rt::add_mesh(app, quor_engine::render::mesh::cube()), rt::add_material(app, body), box.affine());

  const auto square = rt::add_mesh(app, quor_engine::render::mesh::quad(1.0f, 1.0f));
  StandardMaterial light_square;
  light_square.base_colour = {0.8f, 0.8f, 0.8f, 1.0f};
  StandardMaterial dark_square;
  dark_square.base_colour = {0.15f, 0.15f, 0.15f, 1.0f};
  const auto light_material = rt::add_material(app, light_square);
  const auto dark_material = rt::add_material(app, dark_square);
  const math::Quat flat = math::Quat::from_axis_angle({1, 0, 0}, -std::numbers::pi_v<float> / 2.0f);
  const float ground = origin.y - 0.2f;
  const int cx = static_cast<int>(std::floor(origin.x / 2.0f));
  const int cz = static_cast<int>(std::floor(origin.z / 2.0f));
  for (int i = -12; i < 12; ++i) {
    for (int j = -12; j < 12; ++j) {
      const int x = cx + i;
      const int z = cz + j;
      const bool dark = ((x + z) & 1) != 0;
      const math::Vec3 at{static_cast<float>(x) * 2.0f + 1.0f, ground, static_cast<float>(z) * 2.0f + 1.0f};
      rt::spawn_drawn(app, square, dark ? dark_material : light_material,
                      quor_engine::transform::Transform{at, flat, {1, 1, 1}}.affine());
    }
  }
  return rt::screenshot(app, target);
}

// The chase eye trails its place while the car gathers speed and settles there once it stops;
// the three views at the end of the drive match their reviewed goldens.
TEST_F(CameraShots, TheScriptedDriveShotFromChaseBonnetAndHeadMatchesItsGoldens) {
  for (const std::string view : {"chase_close", "bonnet", "head"}) {
    SCOPED_TRACE(view);
    const Drive d = drive(view);
    if (view == "chase_close") {
      EXPECT_GT(d.most_behind, 0.1f) << "the eye trails while the car gathers speed";
      EXPECT_LE(d.most_behind, 3.0f + 1e-3f);
      EXPECT_LT(d.gap, 0.1f) << "settled behind the car";
      EXPECT_LT(d.gap, 0.1f * d.most_behind);
    }
    QUOR_OFFSCREEN_APP(app);
    const auto shot = picture(app, d);
    ASSERT_TRUE(shot.has_value());
    const auto golden = quor_engine::ui::render::testing::compare_with_golden(
        *shot, std::filesystem::path(QUOR_APP_GPU_TESTDATA) / ("camera_" + view + ".png"));
    EXPECT_TRUE(golden.passed) << golden.report;
  }
}

}  // namespace
}  // namespace quor_app::camera
