// The GPU pass diagnostics on the device: a box on a plane under a sun, drawn once with the
// renderer's own shadow pass and once with the timed one, which names each cascade's span and
// draws the same picture; the report over what the device measured.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "quor_app/trials/gpu_passes/gpu_passes.hpp"
#include "quor_engine/gpu/device.hpp"
#include "quor_engine/render/diagnostics.hpp"
#include "quor_engine/render/lighting/light.hpp"
#include "quor_engine/render/resources/mesh.hpp"
#include "quor_engine/render/lighting/shadow.hpp"
#include "quor_engine/render/testing/render_harness.hpp"
#include "quor_engine/scene/camera.hpp"
#include "quor_engine/scene/transform.hpp"

namespace quor_app {
namespace {

namespace math = quor_engine::math;
namespace testing_ = quor_engine::render::testing;
using quor_engine::ecs::Entity;
using quor_engine::transform::Transform;

// A box 0.7 m above a 10 m plane under a low sun, seen from 8 m away, with three cascades.
quor_engine::assets::Handle<quor_engine::image::Image> sun_scene(quor_engine::App& app) {
  auto& world = app.world();
  const auto target = testing_::add_image(app, testing_::target_image(96, 96));
  const Entity camera =
      testing_::spawn_scene_camera(app, target, {0.3f, 0.4f, 0.6f, 1.0f}, {5.5f, 4.0f, 5.0f}, {0.8f, 0.3f, 0.6f});
  world.insert(camera, quor_engine::camera::Exposure{10.0f});
  world.insert_resource(quor_engine::camera::AmbientLight{{1, 1, 1}, 250.0f});
  world.insert_resource(quor_engine::camera::DirectionalLightShadowMapSize{512});
  // Normalised, the direction falls 0.44 per unit of travel (-0.5 / 1.136), so the sun stands
  // about 26 degrees above the horizon.
  const math::Vec3 shining = math::normalize({1.0f, -0.5f, 0.2f});
  const Entity light = world.spawn_with(quor_engine::render::light::DirectionalLight{{1.0f, 0.96f, 0.9f}, 2000.0f, true},
                                        quor_engine::transform::GlobalTransform{Transform{}.looking_at(shining, {0, 1, 0}).affine()});
  quor_engine::render::shadow::CascadeShadowConfig config;
  // Three bounds make three cascades, which the test looks up as c0 to c2. The box lies roughly 7
  // m from the eye, past 0.5 and short of 76, so it belongs to the second cascade; moving the
  // camera or these bounds can break the check on c1's primitives.
  config.bounds = {0.5f, 76.0f, 252.0f};
  config.minimum_distance = 0.4f;
  world.insert(light, config);
  quor_engine::render::material::StandardMaterial ground;
  ground.base_colour = {0.7f, 0.7f, 0.7f, 1.0f};
  // The look direction is straight down, so the up hint has to be horizontal: the usual {0, 1, 0}
  // would be parallel to it and leave the rotation undefined.
  const math::Affine flat = Transform{}.looking_at({0.0f, -1.0f, 0.0f}, {0.0f, 0.0f, -1.0f}).affine();
  testing_::spawn_drawn(app, testing_::add_mesh(app, quor_engine::render::mesh::quad(10.0f, 10.0f)),
                        testing_::add_material(app, ground), flat);
  quor_engine::render::material::StandardMaterial paint;
  paint.base_colour = {0.8f, 0.1f, 0.1f, 1.0f};
  testing_::spawn_drawn(app, testing_::add_mesh(app, quor_engine::render::mesh::cube()), testing_::add_material(app, paint),
                        Transform{{0.0f, 0.7f, 0.0f}, {}, {1.9f, 1.0f, 3.2f}}.affine());
  return target;
}

// Gives the first line that contains `part`, or null. The result points into `lines`, so the
// vector must outlive it and stay unchanged meanwhile.
const std::string* line_with(const std::vector<std::string>& lines, const std::string& part) {
  for (const std::string& line : lines) {
    if (line.find(part) != std::string::npos) return &line;
  }
  return nullptr;
}

TEST(GpuPassesOnDevice, TheTimedShadowPassNamesEveryCascadeAndDrawsWhatTheRenderersOwnDraws) {
  // Declared outside the block so that the reference picture outlives the first app, which is gone
  // before the second one starts.
  std::optional<quor_engine::image::Image> stock;
  {
    QUOR_OFFSCREEN_APP(app);
    const auto target = sun_scene(app);
    stock = testing_::screenshot(app, target, 4);
    ASSERT_TRUE(stock.has_value());
  }
  QUOR_OFFSCREEN_APP(app);
  const auto target = sun_scene(app);
  ::setenv("QUOR_GPU_PASSES", "1", 1);
  testing::internal::CaptureStdout();
  // The variable is set for this call alone and cleared before an assertion can return, so a
  // failure does not leave it set for other tests in the process.
  const auto installed = gpu_passes::install(app);
  ::unsetenv("QUOR_GPU_PASSES");
  const auto shot = testing_::screenshot(app, target, 4);
  // Measurements arrive once their frames have finished on the GPU.
  for (int i = 0; i < 3; ++i) app.update();
  const std::string out = testing::internal::GetCapturedStdout();
  // Checked only after the capture has ended: a failed ASSERT returns at once and would leave
  // stdout captured.
  ASSERT_TRUE(installed.has_value()) << installed.error();
  EXPECT_EQ(out.find("gpu_shadow_span installed=false"), std::string::npos) << out;
  ASSERT_TRUE(shot.has_value());
  // Compared byte for byte with no tolerance, which holds only while both runs build the same
  // scene and pass the same count to screenshot().
  EXPECT_TRUE(shot->data == stock->data) << "the timed shadow pass drew another picture";

  const auto& features = *app.world().resource<quor_engine::gpu::Features>();
  const auto* store = app.world().resource<quor_engine::render::diagnostics::Diagnostics>();
  ASSERT_NE(store, nullptr);
  gpu_passes::Report report(1.0f);
  const std::vector<std::string> lines = report.frame(*store, 1.0f);
  // One call must already yield the lines, and front() below needs at least one.
  ASSERT_FALSE(lines.empty());
  std::string all;
  for (const std::string& line : lines) all += line + "\n";
  EXPECT_EQ(lines.front().find(features.timestamps ? "timestamps=true" : "timestamps=false") != std::string::npos, true) << all;
  for (const char* cascade : {"name=camera0/shadow_cam0_c0", "name=camera0/shadow_cam0_c1", "name=camera0/shadow_cam0_c2"}) {
    EXPECT_NE(line_with(lines, cascade), nullptr) << cascade << "\n" << all;
  }
  const std::string* c1 = line_with(lines, "name=camera0/shadow_cam0_c1");
  const std::string* opaque = line_with(lines, "name=camera0/opaque");
  ASSERT_NE(c1, nullptr);
  ASSERT_NE(opaque, nullptr) << all;
  if (features.pipeline_statistics) {
    // The box's twelve triangles reach the clipper in the second cascade; the plane casts too.
    EXPECT_EQ(c1->find(" primitives=0 "), std::string::npos) << *c1;
    EXPECT_EQ(opaque->find(" fragments=0 "), std::string::npos) << *opaque;
    // The node's counts hold its cascades' spans: each frame's node count is their sum.
    const auto* node = store->history("render/camera0/shadows/clipper_primitives_out");
    ASSERT_NE(node, nullptr);
    // Entries are matched by frame number, not by position. If the node holds 14 for frame 7 and
    // the cascades hold 0, 12 and 2 for that frame, the sum is 14; whole counts of this size are
    // exact in a double, so plain equality is enough.
    for (const auto& m : *node) {
      double cascades = 0.0;
      for (int i = 0; i < 3; ++i) {
        const auto* history = store->history(fmt::format("render/camera0/shadow_cam0_c{}/clipper_primitives_out", i));
        ASSERT_NE(history, nullptr);
        // Entries of other frames add 0, so the histories may differ in length or start at
        // different frames.
        for (const auto& c : *history) cascades += c.frame == m.frame ? c.value : 0.0;
      }
      EXPECT_EQ(m.value, cascades) << "frame " << m.frame;
    }
  } else {
    // Without the device feature the counts are still printed, as zeros, so the line keeps its
    // shape.
    EXPECT_NE(c1->find(" primitives=0 vertices=0 fragments=0 "), std::string::npos) << *c1;
  }
  std::printf("%s", all.c_str());
}

}  // namespace
}  // namespace quor_app
