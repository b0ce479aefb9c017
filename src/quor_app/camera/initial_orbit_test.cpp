/*
 * Checks initial_orbit by building small scenes and comparing the orbit that comes back, and
 * scene_bounds by uniting the boxes of a few parts. The orbit cases run from the general rule to
 * the specific one: whole track, car alone, behind the player, then a given camera and target.
 * Where a case names an eye, the orbit is also turned back into a position with eye_position, so
 * angles, distance and target have to agree with each other.
 */
#include "quor_app/camera/initial_orbit.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "quor_fixtures/container/pssg_writer.hpp"

namespace quor_app {
namespace {

using quor_engine::math::Vec3;

void expect_near(const Vec3& a, const Vec3& b, const std::string& what) {
  EXPECT_NEAR(a.x, b.x, 1e-4f) << what;
  EXPECT_NEAR(a.y, b.y, 1e-4f) << what;
  EXPECT_NEAR(a.z, b.z, 1e-4f) << what;
}

// Each case fills in more of the scene than the rule it overrides needs. The fixed camera case
// still holds the road and the player, yet neither shows in its orbit. The road box measures 200
// by 0 by 12, so its radius is half the diagonal, about 100.2.
TEST(InitialOrbit, EachRuleThatAppliesReplacesTheOneBefore) {
  const Bounds road{{-100.0f, 0.0f, -56.0f}, {100.0f, 0.0f, -44.0f}};
  const float road_radius = std::sqrt(200.0f * 200.0f + 12.0f * 12.0f) / 2.0f;
  const Orbit car_alone{-0.75f, 0.25f, 7.0f, {0.0f, 0.65f, 0.0f}, 3.0f};
  struct Case {
    const char* what;
    OrbitScene scene;
    Orbit orbit;
    std::optional<Vec3> eye;  // where the orbit puts the eye, when a rule names it
  };
  // Behind the player at (10, 0, 5) the target is (10, 1, 5) and the eye (2, 6, -7). The offset
  // (-8, 5, -12) has length sqrt(64 + 25 + 144) = sqrt(233), which gives the distance, and its
  // parts give yaw and pitch. With a fixed camera the radius is half the distance, 10 giving 5,
  // but at least 1: a distance of 1.5 would give 0.75 and is raised.
  const Case cases[] = {
      {"track scene", {true, road, {}, {}, {}}, {-0.4f, 0.85f, 2.4f * road_radius, {0.0f, 0.0f, -50.0f}, road_radius}, {}},
      {"car alone", {false, road, {}, {}, {}}, car_alone, {}},
      {"a track scene drawing nothing", {true, std::nullopt, {}, {}, {}}, car_alone, {}},
      {"behind the player",
       {true, road, quor_fixtures::pssg::translation(10.0f, 0.0f, 5.0f), {}, {}},
       {std::atan2(-8.0f, -12.0f), std::asin(5.0f / std::sqrt(233.0f)),
        std::sqrt(233.0f), {10.0f, 1.0f, 5.0f}, 6.0f},
       Vec3{2.0f, 6.0f, -7.0f}},
      {"fixed camera over the player",
       {true, road, quor_fixtures::pssg::translation(10.0f, 0.0f, 5.0f), std::array<float, 3>{0.0f, 10.0f, 0.0f},
        std::array<float, 3>{0.0f, 0.0f, 0.0f}},
       {0.0f, std::asin(1.0f), 10.0f, {0.0f, 0.0f, 0.0f}, 5.0f},
       Vec3{0.0f, 10.0f, 0.0f}},
      {"a near camera keeps a radius of 1",
       {false, {}, {}, std::array<float, 3>{3.0f, 0.0f, 0.0f}, std::array<float, 3>{1.5f, 0.0f, 0.0f}},
       {std::atan2(1.5f, 0.0f), 0.0f, 1.5f, {1.5f, 0.0f, 0.0f}, 1.0f},
       Vec3{3.0f, 0.0f, 0.0f}},
  };
  for (const Case& c : cases) {
    const auto orbit = initial_orbit(c.scene);
    ASSERT_TRUE(orbit) << c.what << ": " << orbit.error();
    EXPECT_NEAR(orbit->yaw, c.orbit.yaw, 1e-5f) << c.what;
    EXPECT_NEAR(orbit->pitch, c.orbit.pitch, 1e-5f) << c.what;
    EXPECT_NEAR(orbit->distance, c.orbit.distance, 1e-3f) << c.what;
    EXPECT_NEAR(orbit->radius, c.orbit.radius, 1e-3f) << c.what;
    expect_near(orbit->target, c.orbit.target, c.what);
    if (c.eye) expect_near(eye_position(*orbit), *c.eye, c.what);
  }
}

// A gap of 0.05 between camera and target is refused and one of 0.25 is accepted, so the limit
// lies somewhere between them.
TEST(InitialOrbit, ACameraOnItsTargetIsRefused) {
  OrbitScene scene;
  scene.camera = std::array<float, 3>{1.0f, 2.0f, 3.0f};
  scene.look_at = std::array<float, 3>{1.0f, 2.05f, 3.0f};
  EXPECT_EQ(initial_orbit(scene).error(), "camera and target too close");
  scene.look_at = std::array<float, 3>{1.0f, 2.25f, 3.0f};
  EXPECT_TRUE(initial_orbit(scene));
}

TEST(InitialOrbit, TheSceneBoundsTakeEveryPlaceEachPartIsDrawn) {
  Car scene;
  EXPECT_FALSE(scene_bounds(scene));
  Part cone;
  cone.bounds = Bounds{{-0.5f, 0.0f, -0.5f}, {0.5f, 1.0f, 0.5f}};
  cone.transforms = {quor_fixtures::pssg::translation(10.0f, 0.0f, 0.0f), quor_fixtures::pssg::translation(-4.0f, 2.0f, 7.0f)};
  Part unbounded;
  unbounded.transforms = {quor_fixtures::pssg::translation(1000.0f, 0.0f, 0.0f)};
  Part undrawn;
  undrawn.bounds = Bounds{{-900.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 0.0f}};
  scene.parts = {cone, unbounded, undrawn};
  const auto bounds = scene_bounds(scene);
  ASSERT_TRUE(bounds);
  EXPECT_EQ(*bounds, (Bounds{{-4.5f, 0.0f, -0.5f}, {10.5f, 3.0f, 7.5f}}));
}

}  // namespace
}  // namespace quor_app
