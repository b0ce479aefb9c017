#include "quor_engine/render/lighting/shadow.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>

#include "quor_engine/render/lighting/light.hpp"
#include "quor_engine/render/testing/render_harness.hpp"
#include "quor_engine/render/view.hpp"
#include "quor_engine/scene/camera.hpp"
#include "quor_engine/scene/transform.hpp"

namespace {

using namespace quor_engine;
using namespace quor_engine::render;

void expect_mat4_near(const math::Mat4& got, const math::Mat4& want, float tolerance, const char* what) {
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) EXPECT_NEAR(got.at(r, c), want.at(r, c), tolerance) << what << " row " << r << " column " << c;
  }
}

// A camera at the origin looking down -Z with a 90-degree view (aspect 1) and a light shining
// straight down, two cascades with far bounds 10 and 30, overlap 0.2, minimum distance 1 and a
// 1024-texel map. In the light's frame (x = world x, y = -world z, z = world y) the slice of
// cascade 0 spans x -10..10, y 1..10, z -10..10; its longest diagonal is the far face's,
// sqrt(800) = 28.28, so the square is 29 wide and a texel 29/1024. The centre (0, 5.5) snaps
// down to 194 texels, 5.494140625; the box starts one side (29) above the slice's top at 10,
// at 39, and reaches 29 + 20 = 49 down. Cascade 1 starts at 0.8 * 10 = 8: x -30..30, y 8..30,
// the far diagonal sqrt(7200) = 84.85, so 85 wide; the centre 19 snaps to 228 texels of
// 85/1024, 18.92578125; the box starts at 30 + 85 = 115 and reaches 85 + 60 = 145.
TEST(Cascades, MatricesAndTexelSizesMatchAHandWorkedTable) {
  shadow::CascadeShadowConfig config;
  config.bounds = {10.0f, 30.0f};
  config.overlap_proportion = 0.2f;
  config.minimum_distance = 1.0f;
  const math::Quat down = math::Quat::from_axis_angle({1, 0, 0}, -1.57079632679f);
  const math::Mat4 projection = math::perspective_reverse_z(1.57079632679f, 1.0f, 0.1f, 1000.0f);
  const auto cascades = shadow::cascades_for(config, down, projection, math::Affine{}, 1024);
  ASSERT_EQ(cascades.size(), 2u);
  struct Row {
    float texel;
    math::Vec3 origin;
    float half;
    float depth;
    float far_bound;
  };
  const Row table[2] = {{29.0f / 1024.0f, {0.0f, 39.0f, -5.494140625f}, 14.5f, 49.0f, 10.0f},
                        {85.0f / 1024.0f, {0.0f, 115.0f, -18.92578125f}, 42.5f, 145.0f, 30.0f}};
  for (std::size_t i = 0; i < 2; ++i) {
    const shadow::Cascade& c = cascades[i];
    const Row& want = table[i];
    SCOPED_TRACE(i);
    EXPECT_FLOAT_EQ(c.texel_size, want.texel);
    EXPECT_EQ(c.far_bound, want.far_bound);
    EXPECT_NEAR(c.world_from_cascade.translation.x, want.origin.x, 1e-5f);
    EXPECT_NEAR(c.world_from_cascade.translation.y, want.origin.y, 1e-4f);
    EXPECT_NEAR(c.world_from_cascade.translation.z, want.origin.z, 1e-5f);
    // The cascade looks along the light: its axes are the light's.
    const math::Vec3 axes[3] = {{1, 0, 0}, {0, 0, -1}, {0, 1, 0}};
    for (int a = 0; a < 3; ++a) {
      EXPECT_NEAR(c.world_from_cascade.columns[a].x, axes[a].x, 1e-6f);
      EXPECT_NEAR(c.world_from_cascade.columns[a].y, axes[a].y, 1e-6f);
      EXPECT_NEAR(c.world_from_cascade.columns[a].z, axes[a].z, 1e-6f);
    }
    expect_mat4_near(c.clip_from_cascade, math::orthographic_reverse_z(-want.half, want.half, -want.half, want.half, 0.0f, want.depth),
                     1e-6f, "clip from cascade");
    // The top of the slice under the centre lands in the middle of the map, at the depth of
    // one side length into the box.
    const math::Vec3 top{0.0f, want.far_bound, want.origin.z};
    const math::Vec4 clip = c.clip_from_world * math::Vec4{top.x, top.y, top.z, 1.0f};
    EXPECT_NEAR(clip.x / clip.w, 0.0f, 1e-5f);
    EXPECT_NEAR(clip.y / clip.w, 0.0f, 1e-5f);
    EXPECT_NEAR(clip.z / clip.w, 1.0f - (2.0f * want.half) / want.depth, 1e-5f);
  }
}

TEST(Cascades, AGeometricConfigSpansItsDistances) {
  const auto config = shadow::cascade_config(3, 0.5f, 100.0f, 4.0f, 0.1f);
  ASSERT_EQ(config.bounds.size(), 3u);
  EXPECT_FLOAT_EQ(config.bounds[0], 4.0f);
  EXPECT_FLOAT_EQ(config.bounds[1], 20.0f);
  EXPECT_FLOAT_EQ(config.bounds[2], 100.0f);
  EXPECT_EQ(shadow::cascade_config(1, 0.5f, 60.0f, 4.0f, 0.1f).bounds, std::vector<float>{60.0f});
  EXPECT_EQ(shadow::cascade_config(9, 0.5f, 60.0f, 4.0f, 0.1f).bounds.size(), shadow::max_cascades);
}

struct Scene {
  ecs::Entity camera;
  ecs::Entity sun;
  ecs::Entity cube;
  ecs::Entity plane;
  assets::Handle<quor_engine::image::Image> target;
};

// A unit cube standing on a plane, under a sun shining down and towards +X (its shadow falls
// on the plane from x 0.5 to 1.5) with two cascades, and a spot light on the plane's far left.
// With `other_layer_sun`, a bright sun on layer 5 only comes first in entity order.
Scene shadow_scene(App& app, std::uint32_t size, bool other_layer_sun = false) {
  Scene s;
  if (other_layer_sun) {
    app.world().spawn_with(light::DirectionalLight{{1.0f, 1.0f, 1.0f}, 50'000.0f, false},
                           transform::GlobalTransform{transform::Transform{}.affine()}, view::RenderLayers{1u << 5});
  }
  s.target = render::testing::add_image(app, render::testing::target_image(size, size));
  s.camera = render::testing::spawn_scene_camera(app, s.target, {0.1f, 0.1f, 0.15f, 1.0f}, {0.5f, 5.0f, 6.0f}, {0.5f, 0.0f, 0.0f});
  app.world().insert(s.camera, camera::Exposure{10.0f});
  app.world().insert_resource(camera::AmbientLight{{1, 1, 1}, 300.0f});
  app.world().insert_resource(camera::DirectionalLightShadowMapSize{512});
  const math::Vec3 shining = math::normalize({1.0f, -1.0f, 0.0f});
  s.sun = app.world().spawn_with(light::DirectionalLight{{1.0f, 0.95f, 0.9f}, 2000.0f, true},
                                 transform::GlobalTransform{transform::Transform{}.looking_at(shining, {0, 1, 0}).affine()});
  shadow::CascadeShadowConfig config;
  config.bounds = {6.0f, 20.0f};
  app.world().insert(s.sun, config);
  light::SpotLight spot;
  spot.colour = {0.3f, 0.5f, 1.0f};
  spot.intensity = 200'000.0f;
  spot.range = 6.0f;
  spot.inner_angle = 0.3f;
  spot.outer_angle = 0.5f;
  app.world().spawn_with(spot, transform::GlobalTransform{
                                   transform::Transform{{-2.0f, 2.5f, 0.5f}}.looking_at({-2.0f, 0.0f, 0.5f}, {0, 0, -1}).affine()});
  material::StandardMaterial ground;
  ground.base_colour = {0.8f, 0.8f, 0.8f, 1.0f};
  ground.perceptual_roughness = 0.9f;
  // The quad faces +Z: turned so that +Z is up.
  const math::Affine flat = transform::Transform{}.looking_at({0.0f, -1.0f, 0.0f}, {0.0f, 0.0f, -1.0f}).affine();
  const ecs::Entity plane = s.plane = render::testing::spawn_drawn(app, render::testing::add_mesh(app, mesh::quad(4.0f, 4.0f)),
                                                         render::testing::add_material(app, ground), flat);
  app.world().insert(plane, shadow::NotShadowCaster{});
  material::StandardMaterial red;
  red.base_colour = {0.8f, 0.2f, 0.1f, 1.0f};
  s.cube = render::testing::spawn_drawn(app, render::testing::add_mesh(app, mesh::cube()), render::testing::add_material(app, red),
                                        transform::Transform{{0.0f, 0.5f, 0.0f}}.affine());
  return s;
}

float brightness(const std::array<std::uint8_t, 4>& t) { return static_cast<float>(t[0]) + t[1] + t[2]; }

TEST(DirectionalShadow, ACubeCastsItsCascadedShadowOnAPlaneUnderASunAndASpot) {
  QUOR_OFFSCREEN_APP(app);
  const Scene s = shadow_scene(app, 256);
  const auto shot = render::testing::screenshot(app, s.target);
  ASSERT_TRUE(shot.has_value());
  // Read back: the plane in the shadow is darker than the plane beside it.
  const auto [sx, sy] = render::testing::pixel_of(app, s.camera, {1.0f, 0.0f, 0.0f});
  const auto [lx, ly] = render::testing::pixel_of(app, s.camera, {1.0f, 0.0f, 1.5f});
  EXPECT_LT(brightness(render::testing::texel(*shot, sx, sy)) * 1.5f, brightness(render::testing::texel(*shot, lx, ly)));
  const std::string diff = render::testing::check_golden("cascaded_shadow", *shot);
  EXPECT_TRUE(diff.empty()) << diff;
}

// A system after the light visibility check takes the cube out of every cascade's list: the
// cube is still drawn, and casts no shadow.
TEST(DirectionalShadow, AnEntityRemovedFromTheCascadeListsCastsNoShadowThere) {
  QUOR_OFFSCREEN_APP(app);
  const Scene s = shadow_scene(app, 64);
  const auto before = render::testing::screenshot(app, s.target);
  ASSERT_TRUE(before.has_value());
  const auto* lists = app.world().get<shadow::CascadesVisibleEntities>(s.sun);
  ASSERT_NE(lists, nullptr);
  const auto& per_cascade = lists->by_view.at(s.camera);
  ASSERT_EQ(per_cascade.size(), 2u);
  EXPECT_NE(std::ranges::find(per_cascade[0], s.cube), per_cascade[0].end());
  const ecs::Entity cube = s.cube, sun = s.sun;
  app.add_system(Stage::post_update, "drop_cube_from_cascades", [cube, sun](ecs::World& world) {
    auto* visible = world.get_mut<shadow::CascadesVisibleEntities>(sun);
    if (visible == nullptr) return;
    for (auto& [view, cascades] : visible->by_view) {
      for (auto& list : cascades) std::erase(list, cube);
    }
  }).after(shadow::labels::check_light_visibility);
  const auto after = render::testing::screenshot(app, s.target);
  ASSERT_TRUE(after.has_value());
  const auto [sx, sy] = render::testing::pixel_of(app, s.camera, {1.0f, 0.0f, 0.0f});
  const auto [lx, ly] = render::testing::pixel_of(app, s.camera, {1.0f, 0.0f, 1.5f});
  const auto [cx, cy] = render::testing::pixel_of(app, s.camera, {0.0f, 1.0f, 0.0f});
  EXPECT_LT(brightness(render::testing::texel(*before, sx, sy)) * 1.5f, brightness(render::testing::texel(*before, lx, ly)));
  EXPECT_NEAR(brightness(render::testing::texel(*after, sx, sy)), brightness(render::testing::texel(*after, lx, ly)), 6.0f);
  // The cube itself is drawn as before.
  EXPECT_EQ(render::testing::texel(*after, cx, cy), render::testing::texel(*before, cx, cy));
}

// A plane marked as receiving no shadows is lit under the cube's shadow as beside it; a cube
// marked as casting none is in no cascade's list.
TEST(DirectionalShadow, MarkersStopReceivingAndCasting) {
  for (const bool receiver : {true, false}) {
    QUOR_OFFSCREEN_APP(app);
    const Scene s = shadow_scene(app, 64);
    if (receiver) {
      app.world().insert(s.plane, shadow::NotShadowReceiver{});
    } else {
      app.world().insert(s.cube, shadow::NotShadowCaster{});
    }
    const auto shot = render::testing::screenshot(app, s.target);
    ASSERT_TRUE(shot.has_value());
    const auto [sx, sy] = render::testing::pixel_of(app, s.camera, {1.0f, 0.0f, 0.0f});
    const auto [lx, ly] = render::testing::pixel_of(app, s.camera, {1.0f, 0.0f, 1.5f});
    EXPECT_NEAR(brightness(render::testing::texel(*shot, sx, sy)), brightness(render::testing::texel(*shot, lx, ly)), 6.0f) << receiver;
    if (!receiver) {
      for (const auto& list : app.world().get<shadow::CascadesVisibleEntities>(s.sun)->by_view.at(s.camera)) {
        EXPECT_EQ(std::ranges::find(list, s.cube), list.end());
      }
    }
  }
}

// A sun on another layer, ahead of the shadowed sun in entity order, neither lights the view
// nor moves its shadow onto itself: the picture is the one without it, bit for bit.
TEST(DirectionalShadow, ASunOnAnotherLayerLeavesTheViewAndItsShadowAsTheyWere) {
  std::optional<quor_engine::image::Image> shots[2];
  for (const bool other : {false, true}) {
    QUOR_OFFSCREEN_APP(app);
    const Scene s = shadow_scene(app, 64, other);
    shots[other ? 1 : 0] = render::testing::screenshot(app, s.target);
    ASSERT_TRUE(shots[other ? 1 : 0].has_value()) << other;
  }
  EXPECT_TRUE(shots[0]->data == shots[1]->data);
}

}  // namespace
