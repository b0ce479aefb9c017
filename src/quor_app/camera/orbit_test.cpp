/*
 * Drives update_orbit with scripted keys and frame times and compares the resulting orbit with
 * values worked out by hand. Most tests use a small world that holds just the resources and the
 * one camera entity the update needs, and call the update directly. The last test runs a whole
 * headless application instead, so that a key event has to pass through the input stage before it
 * can end the run.
 */
#include "quor_app/camera/orbit.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "quor_engine/platform/input.hpp"
#include "quor_engine/app/plugins.hpp"
#include "quor_engine/app/time.hpp"

namespace {

using quor_app::InitialOrbit;
using quor_app::Orbit;
using quor_app::ViewerCamera;
using quor_engine::ecs::Entity;
using quor_engine::ecs::World;
using quor_engine::input::KeyCode;
using quor_engine::input::Keyboard;
using quor_engine::math::Vec3;
using quor_engine::transform::Transform;
namespace time = quor_engine::time;

// The tests' sums start from here: yaw 0 so that the camera's axes are easy to follow, and radius
// 10 so that a frame of 0.05 seconds moves the target by 0.5.
Orbit start_orbit() { return Orbit{0.0f, 0.3f, 20.0f, Vec3{1.0f, 2.0f, 3.0f}, 10.0f}; }

// The orbit, its initial copy and the camera's transform all start from the same values, so a
// difference after a frame comes from the update alone.
struct Viewer {
  World world;
  Entity camera;
  Viewer() {
    world.insert_resource(Keyboard{});
    world.insert_resource(time::Time{});
    world.insert_resource(start_orbit());
    world.insert_resource(InitialOrbit{start_orbit()});
    camera = world.spawn_with(quor_app::camera_transform(start_orbit()), ViewerCamera{});
  }
  // One frame of `seconds` with these keys held (pressed at the frame's start).
  void frame(double seconds, std::initializer_list<KeyCode> held) {
    Keyboard* keys = world.resource_mut<Keyboard>();
    ASSERT_NE(keys, nullptr);
    keys->clear_just();
    // Releasing and pressing again makes each listed key newly pressed in each frame, which Home
    // and Escape depend on. The second clear drops the marks left by the releases.
    keys->release_all();
    keys->clear_just();
    for (KeyCode key : held) keys->press(key);
    *world.resource_mut<time::Time>() = time::Time{time::from_seconds(seconds), {}, false};
    ASSERT_TRUE(quor_app::update_orbit(world).has_value());
  }
  const Orbit& orbit() const { return *world.resource<Orbit>(); }
};

// Compares the transform with the written-out formula and checks that its forward axis points from
// the eye to the target.
TEST(Orbit, EyeAndLookDirection) {
  const Orbit o{0.5f, 0.25f, 10.0f, Vec3{1.0f, 2.0f, 3.0f}, 5.0f};
  const Transform t = quor_app::camera_transform(o);
  EXPECT_NEAR(t.translation.x, 1.0f + 10.0f * std::sin(0.5f) * std::cos(0.25f), 1e-5);
  EXPECT_NEAR(t.translation.y, 2.0f + 10.0f * std::sin(0.25f), 1e-5);
  EXPECT_NEAR(t.translation.z, 3.0f + 10.0f * std::cos(0.5f) * std::cos(0.25f), 1e-5);
  const Vec3 towards = quor_engine::math::normalize(o.target - t.translation);
  const Vec3 forward = t.forward();
  EXPECT_NEAR(forward.x, towards.x, 1e-5);
  EXPECT_NEAR(forward.y, towards.y, 1e-5);
  EXPECT_NEAR(forward.z, towards.z, 1e-5);
  // +Y up: the camera's right axis stays horizontal.
  EXPECT_NEAR(t.local_x().y, 0.0f, 1e-6);
  EXPECT_GT(t.local_y().y, 0.0f);
  EXPECT_EQ(t.scale, (Vec3{1.0f, 1.0f, 1.0f}));
}

// Half a second and a tenth have to give the same orbit in full: 0.1 of yaw and the same step of
// the target.
TEST(Orbit, FrameTimeIsClampedToATenthOfASecond) {
  Viewer slow;
  slow.frame(0.5, {KeyCode::ArrowRight, KeyCode::W});
  Viewer tenth;
  tenth.frame(0.1, {KeyCode::ArrowRight, KeyCode::W});
  EXPECT_FLOAT_EQ(slow.orbit().yaw, 0.1f);
  EXPECT_EQ(slow.orbit(), tenth.orbit());
}

TEST(Orbit, ShiftMovesFiveTimesAsFar) {
  Viewer plain;
  plain.frame(0.05, {KeyCode::W});
  Viewer fast;
  fast.frame(0.05, {KeyCode::W, KeyCode::ShiftRight});
  const Vec3 start = start_orbit().target;
  const float moved = quor_engine::math::length(plain.orbit().target - start);
  const float moved_fast = quor_engine::math::length(fast.orbit().target - start);
  // v = dt x clamp(radius, 1, 80) = 0.05 x 10.
  EXPECT_NEAR(moved, 0.5f, 1e-5);
  EXPECT_NEAR(moved_fast, 2.5f, 1e-5);
  // W moves along the view direction, which (yaw 0) points towards -Z.
  EXPECT_LT(plain.orbit().target.z, start.z);
}

// Arrow keys turn by dt, 0.05 radians, and the page keys change the distance by dt x radius = 0.5.
// E, Q and D shift the target by the same 0.5; with yaw 0 the camera's right is +X, so D takes x
// from 1 to 1.5.
TEST(Orbit, KeysMoveAndTurn) {
  struct Case {
    KeyCode key;
    float Orbit::*field;
    float change;
  };
  // dt = 0.05, radius 10.
  const std::vector<Case> cases{
      {KeyCode::ArrowLeft, &Orbit::yaw, -0.05f},     {KeyCode::ArrowRight, &Orbit::yaw, 0.05f},
      {KeyCode::ArrowUp, &Orbit::pitch, 0.05f},      {KeyCode::ArrowDown, &Orbit::pitch, -0.05f},
      {KeyCode::PageUp, &Orbit::distance, -0.5f},    {KeyCode::PageDown, &Orbit::distance, 0.5f},
  };
  for (const Case& c : cases) {
    Viewer v;
    v.frame(0.05, {c.key});
    EXPECT_NEAR(v.orbit().*c.field, start_orbit().*c.field + c.change, 1e-5) << static_cast<int>(c.key);
  }
  Viewer up;
  up.frame(0.05, {KeyCode::E});
  EXPECT_NEAR(up.orbit().target.y, 2.5f, 1e-5);
  Viewer down;
  down.frame(0.05, {KeyCode::Q});
  EXPECT_NEAR(down.orbit().target.y, 1.5f, 1e-5);
  Viewer right;
  right.frame(0.05, {KeyCode::D});
  EXPECT_NEAR(right.orbit().target.x, 1.5f, 1e-5);
}

// A frame of 0.1 changes the pitch by 0.1 and the distance by 1. From 0.3 and 20 the upper limits
// 1.4 and 80 are reached after about 11 and 60 frames, and the lower ones, -0.1 and 5, after about
// 15 and 75 more. A hundred frames each way are therefore enough.
TEST(Orbit, PitchAndDistanceStayInBounds) {
  Viewer v;
  for (int i = 0; i < 100; ++i) v.frame(0.1, {KeyCode::ArrowUp, KeyCode::PageDown});
  EXPECT_FLOAT_EQ(v.orbit().pitch, 1.4f);
  EXPECT_FLOAT_EQ(v.orbit().distance, 80.0f);
  for (int i = 0; i < 100; ++i) v.frame(0.1, {KeyCode::ArrowDown, KeyCode::PageUp});
  EXPECT_FLOAT_EQ(v.orbit().pitch, -0.1f);
  EXPECT_FLOAT_EQ(v.orbit().distance, 5.0f);
  // The camera follows the orbit.
  EXPECT_EQ(*v.world.get<Transform>(v.camera), quor_app::camera_transform(v.orbit()));
}

TEST(Orbit, HomeResetsAndEscapeExits) {
  Viewer v;
  v.frame(0.1, {KeyCode::ArrowLeft, KeyCode::W});
  // Makes sure the orbit has really moved, or the reset below would prove nothing.
  EXPECT_NE(v.orbit(), start_orbit());
  v.frame(0.1, {KeyCode::Home});
  EXPECT_EQ(v.orbit(), start_orbit());
  EXPECT_TRUE(v.world.messages<quor_engine::AppExit>().empty());
  v.frame(0.1, {KeyCode::Escape});
  ASSERT_EQ(v.world.messages<quor_engine::AppExit>().size(), 1u);
  // Exit code 0 marks the request as a success.
  v.world.messages<quor_engine::AppExit>().for_each([](const quor_engine::AppExit& e) { EXPECT_EQ(e.code, 0); });
}

// With no marked camera or with two, the update returns success without touching the orbit. Escape
// is ignored as well, since the keys are not looked at before the camera check.
TEST(Orbit, SkippedUnlessExactlyOneViewerCamera) {
  Viewer none;
  none.world.remove<ViewerCamera>(none.camera);
  none.frame(0.1, {KeyCode::ArrowLeft, KeyCode::Escape});
  EXPECT_EQ(none.orbit(), start_orbit());
  EXPECT_TRUE(none.world.messages<quor_engine::AppExit>().empty());

  Viewer two;
  two.world.spawn_with(Transform{}, ViewerCamera{});
  two.frame(0.1, {KeyCode::ArrowLeft});
  EXPECT_EQ(two.orbit(), start_orbit());
}

// The world has its one camera, so the update gets past that check and then finds no keyboard,
// clock or orbit. Without the camera it would return success instead.
TEST(Orbit, MissingResourceIsASystemError) {
  World world;
  world.spawn_with(Transform{}, ViewerCamera{});
  auto result = quor_app::update_orbit(world);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "Resource does not exist");
}

TEST(Orbit, VectorParser) {
  struct Case {
    const char* text;
    const char* error;  // nullptr: accepted
  };
  const char* needs = "camera vector needs three finite coordinates";
  // The limit of 100000 is inclusive, so -100000 passes and 100001 does not. Blanks are not
  // trimmed, which makes " 2" an invalid number, and an empty text counts as one empty piece.
  for (const Case& c : std::vector<Case>{{"1,2,3", nullptr},
                                         {"-100000,0.5,+1e2", nullptr},
                                         {"1,2", needs},
                                         {"1,2,3,4", needs},
                                         {"100001,0,0", needs},
                                         {"inf,0,0", needs},
                                         {"nan,0,0", needs},
                                         {"1, 2,3", "invalid float literal"},
                                         {"1,,3", "cannot parse float from empty string"},
                                         {"", "cannot parse float from empty string"}}) {
    auto got = quor_app::vector(c.text);
    if (c.error == nullptr) {
      EXPECT_TRUE(got.has_value()) << c.text;
    } else {
      ASSERT_FALSE(got.has_value()) << c.text;
      EXPECT_EQ(got.error(), c.error) << c.text;
    }
  }
  EXPECT_EQ(*quor_app::vector("1,2.5,-3"), (std::array<float, 3>{1.0f, 2.5f, -3.0f}));
}

}  // namespace

namespace {

// Escape is sent as an input event in the third frame, and the run has to end in that same frame
// with code 0.
TEST(Orbit, EscapeEndsTheViewerRun) {
  quor_engine::App app;
  quor_engine::run_config::headless(app);
  app.world().insert_resource(start_orbit());
  app.world().insert_resource(InitialOrbit{start_orbit()});
  app.world().spawn_with(quor_app::camera_transform(start_orbit()), ViewerCamera{});
  app.add_system(quor_engine::Stage::update, "update_orbit", quor_app::update_orbit);
  int frames = 0;
  // Runs ahead of the input systems, so the event reaches the keyboard state before update_orbit
  // reads it in the same frame.
  app.add_system(quor_engine::Stage::first, "script_keys", [&](World& w) {
    if (++frames == 3) w.send(quor_engine::input::KeyboardInput{KeyCode::Escape, true});
  }).before(quor_engine::labels::input);
  // Ends the run with code 99 at frame 10 if Escape does not work, so the test fails instead of
  // hanging.
  app.add_system(quor_engine::Stage::last, "stop_runaway", [&](World& w) {
    if (frames == 10) w.send(quor_engine::AppExit{99});
  });
  EXPECT_EQ(app.run(), 0);
  EXPECT_EQ(frames, 3);
}

}  // namespace
