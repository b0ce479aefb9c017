/*
 * Checks path sampling, camera shots, shot blending, zone crossing and loading, mostly on small
 * hand-built values whose results can be worked out on paper. The path tests share a straight line
 * built by line_path, so positions follow directly from u. Configuration is tested by writing it
 * in binary form and reading it back, and loading by running against a temporary directory before
 * and after a sample install is written there.
 */
#include "quor_app/replay/director.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "quor_fixtures/container/binxml_writer.hpp"
#include "quor_fixtures/core/temp_dir.hpp"
#include "quor_fixtures/install/sample_install.hpp"
#include "quor_fixtures/scene/replay_cameras_writer.hpp"

namespace quor_app::replay::director {
namespace {

namespace writer = quor_fixtures::replay_cameras;

// Compares each axis by itself, so a failure shows which one is off.
void expect_near(Vec3 a, Vec3 b, float tolerance = 1e-4f) {
  EXPECT_NEAR(a.x, b.x, tolerance);
  EXPECT_NEAR(a.y, b.y, tolerance);
  EXPECT_NEAR(a.z, b.z, tolerance);
}

// Evenly spaced control points on a line make the cubic linear: x is 3u, so u = 0.5 gives 1.5.
CameraPath line_path(bool loop = false, float duration = 1.0f) {
  CameraPath p;
  p.points = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}};
  p.loop = loop;
  p.duration = duration;
  return p;
}

TEST(ReplayDirectorPath, FewerThanFourPointsGiveTheFirstForAnyU) {
  constexpr float nan = std::numeric_limits<float>::quiet_NaN();
  for (std::size_t n = 1; n <= 3; ++n) {
    CameraPath p;
    for (std::size_t i = 0; i < n; ++i) p.points.push_back({float(i) + 5, 1, 2});
    // Exact equality holds because the first point is returned without blending, whatever u is.
    for (const float u : {0.0f, 0.5f, 1.0f, -3.0f, 7.0f, nan}) EXPECT_EQ(p.at(u), (Vec3{5, 1, 2})) << n << " " << u;
  }
  EXPECT_EQ(CameraPath{}.at(0.5f), (Vec3{}));
}

TEST(ReplayDirectorPath, OutOfRangeAndNotANumberClamp) {
  const CameraPath p = line_path();
  expect_near(p.at(0.5f), {1.5f, 0, 0});
  EXPECT_EQ(p.at(-1.0f), p.at(0.0f));
  EXPECT_EQ(p.at(std::numeric_limits<float>::quiet_NaN()), p.at(0.0f));
  EXPECT_EQ(p.at(9.0f), p.at(1.0f));
  expect_near(p.at(1.0f), {3, 0, 0});
  // Two segments: u 0.5 is the end of the first.
  CameraPath two = line_path();
  for (const Vec3 v : std::vector<Vec3>{{3, 0, 0}, {3, 1, 0}, {3, 2, 0}, {3, 3, 0}}) two.points.push_back(v);
  expect_near(two.at(0.5f), {3, 0, 0});
  // u = 0.75 over two segments is the middle of the second, whose y runs evenly from 0 to 3.
  expect_near(two.at(0.75f), {3, 1.5f, 0});
}

TEST(ReplayDirectorPath, ALoopingPathRepeatsOverItsDuration) {
  const CameraPath p = line_path(true, 4.0f);
  // 5 seconds wraps to 1 on a 4 second loop, so both calls sample u = 0.25.
  EXPECT_EQ(p.at_time(1.0f), p.at_time(5.0f));
  expect_near(p.at_time(2.0f), {1.5f, 0, 0});
  const CameraPath once = line_path(false, 4.0f);
  // Without looping, 9 seconds is held at 4, the end of the path, and a negative time at the
  // start.
  EXPECT_EQ(once.at_time(9.0f), once.at(1.0f));
  EXPECT_EQ(once.at_time(-2.0f), once.at(0.0f));
}

TEST(ReplayDirectorPath, PercentageCurves) {
  CameraPath p = line_path(false, 1.0f);
  p.curve = {{0.0f, 0.0f}, {0.5f, 0.9f}, {1.0f, 1.0f}};
  // 0.25 is half way to the pair at 0.5, so the result is half of 0.9. In the next check 0.75 lies
  // midway between 0.9 and 1.
  expect_near(p.at_time(0.25f), p.at(0.45f));
  expect_near(p.at_time(0.75f), p.at(0.95f));
  p.bezier = true;
  p.curve = {{0, 0}, {0, 1}, {0, 1}, {1, 1}};
  // With y values 0, 1, 1, 1 the cubic at 0.5 is 0.375 + 0.375 + 0.125 = 0.875. The x values play
  // no part.
  expect_near(p.at_time(0.5f), p.at(0.875f));
}

TEST(ReplayDirectorPath, BuiltFromTheConfiguration) {
  const auto config = quor_formats::replay_cameras::read(quor_fixtures::binxml::write(writer::config(
      {}, {writer::path({{"ident", "sweep"}, {"duration", "4"}, {"loop", "true"}, {"percentageCurve", "ease"}},
                        {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}}),
           writer::path({{"ident", "ease"}, {"type", "bezierPercentage"}}, {{0, 0, 0}, {0.3f, 1, 0}}),
           writer::path({{"ident", "aim"}, {"useTargetProjection", "true"}, {"duration", "-2"}}, {}),
           writer::camera({{"name", "stand"}, {"type", "static"}}, {})})));
  ASSERT_TRUE(config) << config.error().text();
  const auto sweep = camera_path(*config, "sweep");
  ASSERT_TRUE(sweep);
  EXPECT_EQ(sweep->duration, 4.0f);
  EXPECT_TRUE(sweep->loop);
  EXPECT_TRUE(sweep->bezier);
  // Each of the curve path's two points becomes one pair. That is too few for a cubic, yet the
  // bezier flag is still set from the type.
  EXPECT_EQ(sweep->curve.size(), 2u);
  EXPECT_EQ(sweep->mode, PathMode::time);
  const auto aim = camera_path(*config, "aim");
  // A path without points is still found; only an unknown name gives none.
  ASSERT_TRUE(aim);
  EXPECT_EQ(aim->mode, PathMode::projection);
  // The configured -2 is rejected, which leaves the default.
  EXPECT_EQ(aim->duration, 1.0f);
  EXPECT_FALSE(camera_path(*config, "nowhere"));
  EXPECT_EQ(activation(*config, "stand"), (Activation{0, std::nullopt}));
  EXPECT_EQ(activation(*config, "target.leader"), (Activation{std::nullopt, "leader"}));
  EXPECT_EQ(activation(*config, "nobody"), Activation{});
}

TEST(ReplayDirectorCamera, ProjectionProgressNeverMovesBack) {
  CameraPath p = line_path();
  p.mode = PathMode::projection;
  float progress = 0.0f;
  // At this speed the blend factor would be about 1.12, so it is clamped to 0.9.
  const float fast = 50.0f;  // m/s: the blend's upper bound
  TrackCamera::path_point(p, progress, {2.0f, 0, 0}, fast, 0.0f);
  const float ahead = progress;
  // The sample nearest x = 2 is 21/32, and 0.9 of that is about 0.59.
  EXPECT_GT(ahead, 0.5f);
  // The car reverses: the path point stays where it was.
  const Vec3 there = p.at(progress);
  // The nearest sample to x = 0.5 is 5/32, which is behind the stored progress, so nothing
  // changes.
  EXPECT_EQ(TrackCamera::path_point(p, progress, {0.5f, 0, 0}, fast, 0.0f), there);
  EXPECT_EQ(progress, ahead);
  // A slow car moves the progress by a tenth of the way.
  float slow = 0.0f;
  TrackCamera::path_point(p, slow, {3.0f, 0, 0}, 0.0f, 0.0f);
  // The nearest u is 1, and at zero speed the blend factor is held at its lower bound of 0.1.
  EXPECT_NEAR(slow, 0.1f, 1e-6);
}

TEST(ReplayDirectorCamera, StaticAndZoomShots) {
  TrackCamera stand;
  stand.fixed = true;
  stand.fixed_position = {1, 2, 3};
  stand.fov = 50.0f;
  const frame::Pose pose;
  // A fixed camera takes its position from the configuration, whatever the pose.
  const Shot s = stand.start(pose, {});
  EXPECT_EQ(s.position, (Vec3{1, 2, 3}));
  EXPECT_NEAR(s.fov, 50.0f * 0.017453292f, 1e-6);

  TrackCamera zoom;
  zoom.zoom = true;
  zoom.fov = 40.0f;
  zoom.min_fov = 10.0f;
  zoom.max_fov = 50.0f;
  zoom.framing = 1.0f;
  zoom.zoom_rate = 20.0f;
  // The eye stands 100 units from the car at the origin, so a framing of 1 wants about 0.57
  // degrees, well below the minimum.
  zoom.fixed_eye = {0, 0, 100};
  const Shot first = zoom.start(pose, {});
  // start passes a zero time step, which allows no zoom change, so the shot opens at fov.
  EXPECT_NEAR(first.fov, 40.0f * 0.017453292f, 1e-6);
  // The car is far: the lens closes at most 20 degrees a second towards the minimum.
  const Shot later = zoom.step(0.5f, pose, {});
  // Half a second at 20 degrees a second takes the lens from 40 to 30.
  EXPECT_NEAR(later.fov, 30.0f * 0.017453292f, 1e-5);
  // Two more steps already reach the 10 degree minimum; the rest show that the angle stays there.
  for (int i = 0; i < 10; ++i) zoom.step(0.5f, pose, {});
  EXPECT_NEAR(zoom.step(0.5f, pose, {}).fov, 10.0f * 0.017453292f, 1e-5);
  // It looks at the car: the camera's -Z points from the eye to the origin.
  const Vec3 forward = later.rotation * Vec3{0, 0, -1};
  expect_near(forward, {0, 0, -1});
}

TEST(ReplayDirectorCamera, EyeOnTheTargetIsLifted) {
  TrackCamera c;
  c.fixed_eye = {0, 0, 0};
  // With no paths and no velocity, eye and target both fall on the origin, which gives no view
  // direction.
  const auto [eye, target] = c.eye_and_target(frame::Pose{}, {});
  EXPECT_EQ(eye, (Vec3{0, 1, 0}));
  EXPECT_EQ(target, (Vec3{}));
}

TEST(ReplayDirectorShot, LerpTakesTheShorterArc) {
  const Shot a{Quat{}, {0, 0, 0}, 1.0f};
  const Quat half_turn = Quat::from_axis_angle({0, 1, 0}, 3.0f);
  // Negating all four parts leaves the rotation unchanged but makes the dot product with the
  // identity negative, which forces the sign flip in lerp.
  const Shot b{Quat{-half_turn.x, -half_turn.y, -half_turn.z, -half_turn.w}, {2, 0, 0}, 2.0f};
  const Shot mid = Shot::lerp(a, b, 0.5f);
  EXPECT_NEAR(mid.position.x, 1.0f, 1e-6);
  EXPECT_NEAR(mid.fov, 1.5f, 1e-6);
  const Quat expected = Quat::from_axis_angle({0, 1, 0}, 1.5f);
  // Absolute values are compared because a quaternion and its negative are the same rotation.
  EXPECT_NEAR(std::fabs(mid.rotation.y), std::fabs(expected.y), 1e-5);
  EXPECT_NEAR(std::fabs(mid.rotation.w), std::fabs(expected.w), 1e-5);
  // Equal rotations take the linear weights; the spherical ones would divide zero by zero.
  const Shot same = Shot::lerp(a, a, 0.3f);
  EXPECT_EQ(same.rotation, Quat{});
}

TEST(ReplayDirectorZones, Crossings) {
  Director d;
  d.zones.push_back(Zone{{10, 0, 0}, {2, 2, 2}, Quat{}, {}});
  // Along x the first box covers 8 to 12 and this one 4 to 6, so a car driving towards +x enters
  // index 1 before index 0.
  d.zones.push_back(Zone{{5, 0, 0}, {1, 2, 2}, Quat{}, {}});
  // A still car in a zone: that zone, once.
  EXPECT_EQ(d.crossed({10, 0, 0}, {10, 0, 0}), std::vector<std::size_t>{0});
  // Two zones in the order they are entered, either way along.
  EXPECT_EQ(d.crossed({0, 0, 0}, {20, 0, 0}), (std::vector<std::size_t>{1, 0}));
  EXPECT_EQ(d.crossed({20, 0, 0}, {0, 0, 0}), (std::vector<std::size_t>{0, 1}));
  // At y = 5 the move passes above both boxes, which reach up to 2.
  EXPECT_TRUE(d.crossed({0, 5, 0}, {20, 5, 0}).empty());
  // A turned box: a quarter turn about y makes its long side run along z.
  Director turned;
  turned.zones.push_back(Zone{{0, 0, 0}, {10, 1, 1}, Quat::from_axis_angle({0, 1, 0}, 1.5707964f), {}});
  // The half-length of 10 now lies along z, so z = 8 is inside while x = 8 is not.
  EXPECT_EQ(turned.crossed({0, 0, 8}, {0, 0, 8}), std::vector<std::size_t>{0});
  EXPECT_TRUE(turned.crossed({8, 0, 0}, {8, 0, 0}).empty());
  // Not-a-number movement samples only the start.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // The start lies in the first box, so that zone is still reported although the end is unusable.
  EXPECT_EQ(d.crossed({10, 0, 0}, {nan, 0, 0}), std::vector<std::size_t>{0});
  // A move of any length is sampled at most 400 times.
  EXPECT_EQ(d.crossed({0, 0, 0}, {1e30f, 0, 0}).size(), 0u);
  // The start is the first sample, so the zone around it is found however long the move is.
  EXPECT_EQ(d.crossed({5, 0, 0}, {1e30f, 0, 0}), std::vector<std::size_t>{1});
}

TEST(ReplayDirectorLoad, TheSampleRoutesCamerasAndAMissingFile) {
  quor_fixtures::TempDir root;
  const auto route = quor_tools::route::Route::default_route();
  const auto missing = Director::load(root.path(), route);
  ASSERT_FALSE(missing);
  // The message begins with the path relative to the game root, followed by the system's reason.
  EXPECT_EQ(missing.error(), "tracks/europe/donington/route_0/replay_camera_config.xml: No such file or directory");
  ASSERT_TRUE(quor_fixtures::sample_install::write(root.path()));
  const auto loaded = Director::load(root.path(), route);
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ(loaded->names, (std::vector<std::string>{"start_stand", "straight_zoom"}));
  ASSERT_EQ(loaded->zones.size(), 1u);
  // Index 1 is the second name in the list above, so the zone's camera name was resolved to its
  // position.
  EXPECT_EQ(loaded->zones[0].activates, (Activation{1, std::nullopt}));
  EXPECT_TRUE(loaded->cameras[0].fixed);
  EXPECT_TRUE(loaded->cameras[1].zoom);
  ASSERT_TRUE(loaded->cameras[1].eye_path);
  EXPECT_EQ(loaded->cameras[1].eye_path->points.size(), 4u);
  EXPECT_TRUE(loaded->cameras[1].eye_path->loop);
  // The grid stands short of the straight's zone; a little way down the straight is inside it.
  EXPECT_FALSE(loaded->zones[0].contains({0.05f, 0.2f, -47.0f}));
  EXPECT_TRUE(loaded->zones[0].contains({15.0f, 0.2f, -47.0f}));
}

}  // namespace
}  // namespace quor_app::replay::director
