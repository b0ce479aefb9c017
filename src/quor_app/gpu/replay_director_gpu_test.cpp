// The replay director on a device: the sample route's zoom camera, cut to as the leading car
// entered the start straight's zone, films three cars placed at their recorded poses.
#include <gtest/gtest.h>

#include <cmath>

#include "quor_app/camera/orbit.hpp"
#include "quor_app/replay/playback.hpp"
#include "quor_app/replay/replay.hpp"
#include "quor_engine/render/resources/mesh.hpp"
#include "quor_engine/render/testing/render_harness.hpp"
#include "quor_engine/scene/transform.hpp"
#include "quor_fixtures/core/temp_dir.hpp"
#include "quor_fixtures/install/sample_install.hpp"

namespace quor_app::replay {
namespace {

namespace rt = quor_engine::render::testing;
namespace mesh = quor_engine::render::mesh;
namespace material = quor_engine::render::material;
namespace math = quor_engine::math;

// Three cars down the start straight at 10 m/s, the leader ahead, sampled at 30 Hz for 3 s.
frame::Snapshot straight(std::uint64_t sample) {
  frame::Snapshot s;
  s.tick = sample * 25 / 12;
  const float t = static_cast<float>(sample) / 30.0f;
  const std::array<std::array<float, 2>, 3> places{{{0.0f, 0.0f}, {-7.0f, 3.0f}, {-14.0f, -3.0f}}};
  for (const auto& [behind, across] : places) {
    frame::Car car;
    // Facing +x: the car's forward (z) axis along the straight.
    car.body.v = {0, 0, -1, 0, 1, 0, 1, 0, 0, 4.0f + 10.0f * t + behind, 0.0f, -47.0f + across};
    car.velocity = {10.0f, 0.0f, 0.0f};
    s.cars.push_back(car);
  }
  return s;
}

math::Affine box_at(const frame::Pose& pose) {
  const auto& v = pose.v;
  math::Affine a;
  a.columns = {math::Vec3{v[0], v[1], v[2]} * 1.8f, math::Vec3{v[3], v[4], v[5]} * 1.4f,
               math::Vec3{v[6], v[7], v[8]} * 4.2f};
  a.translation = {v[9], v[10] + 0.7f, v[11]};
  return a;
}

TEST(ReplayDirectorGpu, TheSampleRoutesZoomCameraFilmsTheRecordedCars) {
  quor_fixtures::TempDir root;
  ASSERT_TRUE(quor_fixtures::sample_install::write(root.path()));
  auto director = director::Director::load(root.path(), quor_tools::route::Route::default_route());
  ASSERT_TRUE(director) << director.error();

  // The recording, with the director's cuts as the leader crosses into the zone.
  Replay replay;
  replay.stream.emplace(limits);
  replay.director = std::move(*director);
  std::optional<director::Vec3> last;
  for (std::uint64_t i = 0; i < 90; ++i) {
    const frame::Snapshot s = straight(i);
    ASSERT_TRUE(replay.stream->push(s.tick, replay.encoder.encode(s, static_cast<std::uint32_t>(i))));
    const auto& p = s.cars.front().body.v;
    const director::Vec3 at{p[9], p[10], p[11]};
    for (const std::size_t zone : replay.director->crossed(last.value_or(at), at)) {
      if (last && replay.director->zones[zone].contains(*last)) continue;
      replay.director_cuts.push_back(Cut{s.tick, zone});
    }
    last = at;
  }
  ASSERT_EQ(replay.director_cuts.size(), 1u);
  EXPECT_EQ(replay.director->names[replay.director->zones[replay.director_cuts[0].zone].activates.camera.value()],
            "straight_zoom");

  // A playback with the director selected, two seconds into the recording: the zoom camera's
  // shot begins at the cut and runs on to the shown tick.
  Session session;
  session.cameras = playback::camera_list(true, {});
  replay.showing = std::move(session);
  std::optional<director::Shot> shot;
  for (std::size_t entry = 0; entry <= 60; ++entry) {
    auto snapshot = replay.snapshot(entry);
    ASSERT_TRUE(snapshot) << entry;
    replay.showing->snapshot = std::move(*snapshot);
    if (auto s = playback::frame_shot(replay)) shot = s;
  }
  ASSERT_TRUE(shot);

  QUOR_OFFSCREEN_APP(app);
  const auto target = rt::add_image(app, rt::target_image(160, 90));
  quor_engine::render::view::Perspective perspective;
  perspective.fov_y = shot->fov;
  const auto camera = rt::spawn_scene_camera(app, target, {0.35f, 0.55f, 0.85f, 1}, {0, 0, 0}, {0, 0, -1},
                                             quor_engine::render::view::Projection{perspective});
  app.world().insert(camera, ViewerCamera{});
  quor_engine::transform::Transform placed;
  placed.translation = shot->position;
  placed.rotation = shot->rotation;
  app.world().insert(camera, placed);

  const auto flat = [&](std::array<float, 4> colour) {
    material::StandardMaterial m;
    m.unlit = true;
    m.base_colour = colour;
    m.cull.reset();
    return rt::add_material(app, m);
  };
  math::Affine ground;
  ground.columns = {math::Vec3{1, 0, 0}, math::Vec3{0, 0, -1}, math::Vec3{0, 1, 0}};
  ground.translation = {25.0f, 0.0f, -47.0f};
  rt::spawn_drawn(app, rt::add_mesh(app, mesh::quad(60.0f, 20.0f)), flat({0.25f, 0.25f, 0.27f, 1}), ground);
  const auto cube = rt::add_mesh(app, mesh::cube());
  const std::array<std::array<float, 4>, 3> colours{{{0.9f, 0.1f, 0.1f, 1}, {0.1f, 0.3f, 0.9f, 1}, {0.95f, 0.85f, 0.1f, 1}}};
  const frame::Snapshot& shown = replay.showing->snapshot;
  ASSERT_EQ(shown.cars.size(), 3u);
  for (std::size_t c = 0; c < 3; ++c) rt::spawn_drawn(app, cube, flat(colours[c]), box_at(shown.cars[c].body));

  const auto picture = rt::screenshot(app, target, 4);
  ASSERT_TRUE(picture.has_value());
  // The leader is in the picture: the camera looks at it.
  const auto& lead = shown.cars.front().body.v;
  const auto [x, y] = rt::pixel_of(app, camera, {lead[9], lead[10] + 0.7f, lead[11]});
  ASSERT_GE(x, 0);
  ASSERT_LT(x, 160);
  ASSERT_GE(y, 0);
  ASSERT_LT(y, 90);
  EXPECT_GT(rt::texel(*picture, x, y)[0], 150);
  const std::string diff = rt::check_golden("replay_director_straight", *picture);
  EXPECT_TRUE(diff.empty()) << diff;
}

}  // namespace
}  // namespace quor_app::replay
