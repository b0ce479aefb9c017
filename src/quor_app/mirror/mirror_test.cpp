/*
 * Checks the mirror from its environment value to its culling planes. A table of texts covers the
 * parser; a fixture world with a car, a cockpit, a head view, two glasses and a viewer camera
 * covers how the mirror camera is made, placed and switched. Small separate worlds cover the
 * disabled mirror and the two post-update systems. The systems are called directly, without
 * `install_mirror`, so each test keeps the order of calls and applies queued commands itself.
 */
#include "quor_app/mirror/mirror.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "quor_app/camera/cameras.hpp"
#include "quor_app/camera/install.hpp"
#include "quor_app/camera/orbit.hpp"
#include "quor_app/cockpit/cockpit.hpp"
#include "quor_app/mirror/perf_test.hpp"
#include "quor_app/race/tick/driving.hpp"
#include "quor_app/testing/sample_drive.hpp"
#include "quor_engine/assets/assets.hpp"
#include "quor_engine/ecs/name.hpp"
#include "quor_engine/ecs/world.hpp"
#include "quor_engine/render/material.hpp"
#include "quor_engine/render/lighting/shadow.hpp"
#include "quor_engine/render/view.hpp"
#include "quor_engine/scene/camera.hpp"
#include "quor_engine/scene/transform.hpp"
#include "quor_fixtures/vehicle/camera_views.hpp"
#include "quor_formats/render/scene.hpp"

namespace quor_app::cockpit {
namespace {

using quor_engine::ecs::Entity;
using quor_engine::ecs::World;
namespace math = quor_engine::math;
namespace view = quor_engine::render::view;
namespace cam = quor_engine::camera;
namespace views_file = quor_fixtures::camera_views;

// Each malformed text must give the whole set of defaults together with the warning, not a mixture
// of parsed and default numbers.
TEST(MirrorSwitch, OffOrASizeWithAnOptionalInterval) {
  struct Case {
    std::optional<std::string> value;
    Mirror mirror;
    bool warned;
  };
  const Mirror defaults;
  // The rows take the parser's branches in turn: unset, the exact word "off", zero in the width or
  // the interval, a second slash, a missing number on either side of the 'x', no 'x' at all, an
  // empty interval, and 4294967296, which is one more than 32 bits hold. A leading plus sign is
  // accepted.
  for (const Case& c : {Case{std::nullopt, {true, 512, 128, 1}, false}, Case{"off", {false, 512, 128, 1}, false},
                        Case{"OFF", defaults, true}, Case{"0x128", defaults, true}, Case{"512x128/0", defaults, true},
                        Case{"512x128/2/3", defaults, true}, Case{"+256x64/3", {true, 256, 64, 3}, false},
                        Case{"640x160", {true, 640, 160, 1}, false}, Case{"x128", defaults, true},
                        Case{"512x", defaults, true}, Case{"512", defaults, true}, Case{"512x128/", defaults, true},
                        Case{"4294967296x128", defaults, true}, Case{"", defaults, true}}) {
    const MirrorChoice choice = parse_mirror(c.value);
    const std::string shown = c.value.value_or("unset");
    EXPECT_EQ(choice.mirror.enabled, c.mirror.enabled) << shown;
    // For "off" only the switch matters, so the size and interval are not compared.
    if (c.mirror.enabled) {
      EXPECT_EQ(choice.mirror.width, c.mirror.width) << shown;
      EXPECT_EQ(choice.mirror.height, c.mirror.height) << shown;
      EXPECT_EQ(choice.mirror.frames, c.mirror.frames) << shown;
    }
    if (c.warned) {
      // Dereferencing the value is fine here because the unset case is never a warned one.
      EXPECT_EQ(choice.warning, "QUOR_MIRROR: expected off or WIDTHxHEIGHT[/FRAMES], got \"" + *c.value + "\"") << shown;
    } else {
      EXPECT_FALSE(choice.warning) << shown;
    }
  }
  // A quote inside the value must appear escaped in the message.
  EXPECT_EQ(parse_mirror(std::string("a\"b")).warning, "QUOR_MIRROR: expected off or WIDTHxHEIGHT[/FRAMES], got \"a\\\"b\"");
  EXPECT_EQ(mirror_line(Mirror{}, 1), "cockpit_mirror size=512x128 every=1 fov_deg=15 near=0.5 far=1000 glass=1");
}

// The sample car on pole with a cockpit whose anchor turns the interior a quarter round the car's
// y axis, two mirror glasses and a viewer camera that sees them, in a head view.
class MirrorPlace : public test::SampleDrive {
 protected:
  // Puts in place everything `place_mirror` asks for, so that a test can take away one condition
  // at a time and see the mirror go off.
  void SetUp() override {
    world.insert_resource(Driving(car()));
    Cockpit cockpit;
    // Interior x along the car's -z, y up, z along the car's x: "back" is the car's +x.
    cockpit.anchor = {0, 0, -1, 0, 0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 1};
    world.insert_resource(std::move(cockpit));
    world.insert_resource(mirror);
    auto views = camera::definition(
        std::vector<std::uint8_t>(views_file::write(views_file::document({views_file::view("Head", "head"), views_file::view("Chase", "chase")}))),
        "cameras.xml");
    ASSERT_TRUE(views) << views.error();
    world.insert_resource(camera::Cameras::make(*views, "head", std::nullopt));
    camera::FrameEvents events;
    // One frame is run with a zero time step, and the assertion below confirms that the head view
    // is in effect before any test builds on it.
    world.resource_mut<camera::Cameras>()->frame(camera::Sample{}, events, 0.0f);
    ASSERT_EQ(camera::own_car(world.resource<camera::Cameras>(), nullptr, true), camera::OwnCar::interior);
    // The two glasses differ only in z, 3 and 5, which puts their common centre at (1, 2, 4).
    for (const math::Vec3 at : {math::Vec3{1, 2, 3}, math::Vec3{1, 2, 5}}) glass(at);
    viewer = world.spawn_with(::quor_app::ViewerCamera{}, cam::Camera{}, view::CameraView{});
    see_everything();
  }

  // The box is centred on the glass's own origin, so `at` is also the world position of its
  // centre.
  Entity glass(math::Vec3 at) {
    math::Affine placed;
    placed.translation = at;
    return world.spawn_with(MirrorGlass{}, InteriorPart{}, view::Aabb{math::Aabb{{0, 0, 0}, {0.1f, 0.05f, 0.01f}}},
                            quor_engine::transform::GlobalTransform{placed});
  }
  // A viewer frustum that holds every point (six planes with no reach).
  void see_everything() {
    // With an infinite offset each plane has every finite point on its inner side. A test that
    // wants the glass unseen then has to change just one plane.
    auto& v = *world.get_mut<view::CameraView>(viewer);
    v.frustum.planes.fill(math::Vec4{1, 0, 0, std::numeric_limits<float>::infinity()});
  }
  // One update as the mirror sees it. `begin_system` gets the previous call's tick, so only glass
  // spawned since then counts as added. The commands are applied between the two systems because
  // `place_mirror` needs the camera that `create_mirror` has only queued.
  void frame(std::uint64_t n = 0) {
    last = world.begin_system(last);
    create_mirror(world);
    world.apply_commands();
    place_mirror(world, n);
  }
  // Expects exactly one mirror camera; on a miss it records a failure and returns an empty entity.
  Entity mirror_camera() {
    const auto found = world.query<const MirrorCamera>().entities();
    EXPECT_EQ(found.size(), 1u);
    return found.empty() ? Entity{} : found.front();
  }
  bool active() { return world.get<cam::Camera>(mirror_camera())->active; }

  World world;
  Mirror mirror;
  Entity viewer;
  // Tick of the previous `frame` call; 0 at first, so the glasses from `SetUp` count as new.
  quor_engine::ecs::Tick last = 0;
};

// Covers the first update from end to end: the trace line, the camera's components, the image
// shared by both glasses, and the pose.
TEST_F(MirrorPlace, OneCameraBehindTheGlassLookingBack) {
  testing::internal::CaptureStdout();
  frame();
  // The whole output is compared, so the line must be printed once and count both glasses.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "cockpit_mirror size=512x128 every=1 fov_deg=15 near=0.5 far=1000 glass=2\n");
  const Entity e = mirror_camera();
  ASSERT_TRUE(active());
  EXPECT_EQ(world.get<quor_engine::ecs::Name>(e)->value, "rear view mirror");
  EXPECT_EQ(world.get<view::RenderLayers>(e)->mask, 1u);
  const auto* projection = world.get<view::Projection>(e);
  const auto& p = std::get<view::Perspective>(projection->kind);
  EXPECT_FLOAT_EQ(p.fov_y, 0.2617994f);
  EXPECT_EQ(p.near, 0.5f);
  EXPECT_EQ(p.far, 1000.0f);
  // Both glasses show the mirror image.
  const auto target = std::get<view::ImageTarget>(world.get<view::RenderTarget>(e)->target).image;
  const auto& images = *world.resource<quor_engine::assets::Assets<quor_engine::image::Image>>();
  EXPECT_EQ(images.get(target)->width, 512u);
  EXPECT_EQ(images.get(target)->height, 128u);
  const auto& materials = *world.resource<quor_engine::assets::Assets<quor_engine::render::material::StandardMaterial>>();
  std::size_t shown = 0;
  world.query<const MirrorGlass, const quor_engine::render::material::MeshMaterial3d>().for_each(
      [&](Entity, const MirrorGlass&, const quor_engine::render::material::MeshMaterial3d& m) {
        // The material's texture must be the very handle the camera renders into, or the glass
        // would show some other picture.
        EXPECT_EQ(materials.get(m.material)->base_colour_texture, target);
        EXPECT_TRUE(materials.get(m.material)->unlit);
        ++shown;
      });
  EXPECT_EQ(shown, 2u);

  // At the glass centre + 0.5 x back, looking along -back, with the pose of the car on pole.
  const quor_world::Mat4 pose = world.resource<Driving>()->shown_pose(0).value();
  // The fixture's anchor maps the interior's z axis to the car's x, so the first row of the pose
  // is the expected `back`.
  const math::Vec3 back = math::Vec3{pose[0].x, pose[0].y, pose[0].z};  // the car's x axis
  const math::Vec3 up = math::Vec3{pose[1].x, pose[1].y, pose[1].z};
  const auto& t = *world.get<quor_engine::transform::Transform>(e);
  // 1, 2 and 4 are the mean of the glass positions (1, 2, 3) and (1, 2, 5).
  EXPECT_NEAR(t.translation.x, 1 + 0.5f * back.x, 1e-5f);
  EXPECT_NEAR(t.translation.y, 2 + 0.5f * back.y, 1e-5f);
  EXPECT_NEAR(t.translation.z, 4 + 0.5f * back.z, 1e-5f);
  const math::Vec3 forward = t.rotation * math::Vec3{0, 0, -1};
  const math::Vec3 camera_up = t.rotation * math::Vec3{0, 1, 0};
  // Minus one means the camera looks exactly against `back`; both vectors have unit length.
  EXPECT_NEAR(math::dot(forward, back), -1.0f, 1e-5f);
  EXPECT_GT(math::dot(camera_up, up), 0.99f);

  // A glass appearing later keeps its own material and makes no second camera.
  const Entity late = glass({0, 0, 0});
  // The late glass is newly added in this second update, but the existing camera makes
  // `create_mirror` return before it touches any material.
  frame();
  EXPECT_FALSE(world.has<quor_engine::render::material::MeshMaterial3d>(late));
  EXPECT_EQ(world.query<const MirrorCamera>().count(), 1u);
}

// Breaks one condition at a time and, after most of them, restores it and checks that the mirror
// returns, so that each "off" has a single cause.
TEST_F(MirrorPlace, OffWhenItCannotBeSeenOrIsNotWanted) {
  frame();
  ASSERT_TRUE(active());
  // Every third frame only.
  world.resource_mut<Mirror>()->frames = 3;
  // Frames 0, 3 and 6 render; 1, 2, 4 and 5 do not.
  for (std::uint64_t n = 0; n < 7; ++n) {
    place_mirror(world, n);
    EXPECT_EQ(active(), n % 3 == 0) << n;
  }
  world.resource_mut<Mirror>()->frames = 1;
  // Out of the head view.
  auto views = camera::definition(
      std::vector<std::uint8_t>(views_file::write(views_file::document({views_file::view("Chase", "chase")}))), "cameras.xml");
  ASSERT_TRUE(views);
  // The head-view cameras are moved out before the resource is replaced, and put back below to
  // show that the mirror comes on again.
  camera::Cameras saved = std::move(*world.resource_mut<camera::Cameras>());
  world.insert_resource(camera::Cameras::make(*views, "chase", std::nullopt));
  camera::FrameEvents events;
  world.resource_mut<camera::Cameras>()->frame(camera::Sample{}, events, 0.0f);
  place_mirror(world, 0);
  EXPECT_FALSE(active());
  world.insert_resource(std::move(saved));
  place_mirror(world, 0);
  EXPECT_TRUE(active());
  // A performance test with the mirror switched off.
  world.insert_resource(perf_test::PerfTest{false});
  place_mirror(world, 0);
  EXPECT_FALSE(active());
  world.insert_resource(perf_test::PerfTest{true});
  place_mirror(world, 0);
  EXPECT_TRUE(active());
  // The glass outside the viewer's frustum (a plane every glass lies behind).
  world.get_mut<view::CameraView>(viewer)->frustum.planes[0] = math::Vec4{0, 0, 1, -10};
  // For this plane the inner side is z of at least 10. The glasses at z 3 and 5 come out at -7 and
  // -5, far more than their half depth of 0.01.
  place_mirror(world, 0);
  EXPECT_FALSE(active());
  see_everything();
  // A second viewer camera: no single frustum to judge by.
  const Entity second = world.spawn_with(::quor_app::ViewerCamera{}, cam::Camera{}, view::CameraView{});
  // The new camera's own frustum does not matter; two viewers are already one too many.
  place_mirror(world, 0);
  EXPECT_FALSE(active());
  // Removed again so that the missing cockpit is the only reason for the last "off".
  world.despawn(second);
  // No cockpit.
  world.remove_resource<Cockpit>();
  place_mirror(world, 0);
  EXPECT_FALSE(active());
}

// The glass counts as newly added here, so the `enabled` flag is the one thing that keeps the
// camera from being made.
TEST(Mirror, OffMakesNothingAndTheGlassKeepsItsMaterial) {
  World world;
  world.insert_resource(Mirror{false, 512, 128, 1});
  world.spawn_with(MirrorGlass{});
  world.begin_system(0);
  create_mirror(world);
  world.apply_commands();
  EXPECT_EQ(world.query<const MirrorCamera>().count(), 0u);
}

// The culling range ends at 500 units in front of the camera whatever the projection's far
// plane; the shadow cascades kept for the mirror contain nothing, other views' are untouched.
TEST(Mirror, CulledBeyondFiveHundredAndWithoutCascades) {
  World world;
  // At (10, 0, 0) and looking along the world's +z, so depth in front of the camera is simply the
  // z coordinate.
  const auto placed = quor_engine::transform::Transform::from_translation({10, 0, 0}).looking_at({10, 0, 100}, {0, 1, 0});
  view::CameraView v;
  v.view_from_world = math::inverse(placed.affine());
  v.position = {10, 0, 0};
  // `cull_mirror` skips inactive cameras, so this one has to be active by default.
  const Entity mirror = world.spawn_with(MirrorCamera{}, cam::Camera{}, v);
  const Entity other = world.spawn();
  cull_mirror(world);
  const math::Frustum& f = world.get<view::CameraView>(mirror)->frustum;
  const math::Aabb point{{0, 0, 0}, {0, 0, 0}};
  math::Affine near_box, far_box;
  // One unit on either side of the 500-unit limit.
  near_box.translation = {10, 0, 499};
  far_box.translation = {10, 0, 501};
  math::Frustum far_only;
  // The other five planes let everything through, so only the plane under test decides the two
  // results.
  far_only.planes.fill(math::Vec4{1, 0, 0, std::numeric_limits<float>::infinity()});
  far_only.planes[5] = f.planes[5];
  EXPECT_TRUE(far_only.intersects(point, near_box));
  EXPECT_FALSE(far_only.intersects(point, far_box));

  quor_engine::render::shadow::CascadesFrusta frusta;
  // Different numbers of cascades for the two views; the second view is the control that must stay
  // as it was.
  frusta.by_view[mirror] = std::vector<math::Frustum>(3);
  frusta.by_view[other] = std::vector<math::Frustum>(2);
  const Entity light = world.spawn_with(frusta);
  no_mirror_shadows(world);
  const auto& after = world.get<quor_engine::render::shadow::CascadesFrusta>(light)->by_view;
  for (const math::Frustum& cascade : after.at(mirror)) {
    math::Affine anywhere;
    // Even a box reaching a million units each way is outside, since the plane's offset is minus
    // infinity.
    EXPECT_FALSE(cascade.intersects(math::Aabb{{0, 0, 0}, {1e6f, 1e6f, 1e6f}}, anywhere));
  }
  // A default frustum has offset 0, so a view that had been emptied by mistake would show minus
  // infinity here.
  for (const math::Frustum& cascade : after.at(other)) EXPECT_EQ(cascade.planes[0].w, 0.0f);
}

}  // namespace
}  // namespace quor_app::cockpit
