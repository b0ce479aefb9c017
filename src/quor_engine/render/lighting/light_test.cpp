#include "quor_engine/render/lighting/light.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "quor_engine/render/testing/render_harness.hpp"
#include "quor_engine/render/view.hpp"
#include "quor_engine/scene/camera.hpp"
#include "quor_engine/scene/transform.hpp"

namespace {

using namespace quor_engine;
using namespace quor_engine::render;

TEST(LightAttenuation, RangeAndConeBoundWhatALightReaches) {
  EXPECT_NEAR(light::range_attenuation(1.0f, 1000.0f), 1.0f, 1e-6f);
  EXPECT_NEAR(light::range_attenuation(2.0f, 1000.0f), 0.25f, 1e-6f);
  EXPECT_EQ(light::range_attenuation(10.0f, 10.0f), 0.0f);
  EXPECT_EQ(light::range_attenuation(11.0f, 10.0f), 0.0f);
  EXPECT_GT(light::range_attenuation(9.0f, 10.0f), 0.0f);
  EXPECT_EQ(light::range_attenuation(1.0f, 0.0f), 0.0f);
  const float outer = 0.5f;
  EXPECT_EQ(light::spot_attenuation(1.0f, 0.2f, outer), 1.0f);
  EXPECT_EQ(light::spot_attenuation(std::cos(0.2f), 0.2f, outer), 1.0f);
  EXPECT_EQ(light::spot_attenuation(std::cos(outer), 0.2f, outer), 0.0f);
  EXPECT_EQ(light::spot_attenuation(std::cos(0.6f), 0.2f, outer), 0.0f);
  const float between = light::spot_attenuation(std::cos(0.35f), 0.2f, outer);
  EXPECT_GT(between, 0.0f);
  EXPECT_LT(between, 1.0f);
}

// Every cluster's list against testing each light's sphere against each cluster's bounds.
void expect_matches_brute_force(const light::Clusters& c, std::span<const light::Reach> lights, const math::Affine& view_from_world) {
  std::size_t assigned = 0;
  for (std::uint32_t z = 0; z < c.z; ++z) {
    for (std::uint32_t y = 0; y < c.y; ++y) {
      for (std::uint32_t x = 0; x < c.x; ++x) {
        std::vector<std::uint32_t> want;
        for (std::uint32_t i = 0; i < lights.size(); ++i) {
          if (light::sphere_meets_box(view_from_world.transform_point(lights[i].position), lights[i].range, c.bounds(x, y, z))) {
            want.push_back(i);
          }
        }
        const auto got = c.lights(c.index(x, y, z));
        ASSERT_EQ(std::vector<std::uint32_t>(got.begin(), got.end()), want) << "cluster " << x << "," << y << "," << z;
        assigned += want.size();
      }
    }
  }
  EXPECT_GT(assigned, lights.size());
}

TEST(Clusters, ThreeHundredSpotLightsFallIntoTheClustersABruteForceFinds) {
  std::mt19937 random(7);
  std::uniform_real_distribution<float> across(-60.0f, 60.0f), depth(-150.0f, 20.0f), range(0.5f, 12.0f);
  std::vector<light::Reach> lights;
  for (int i = 0; i < 300; ++i) lights.push_back({{across(random), across(random) * 0.5f, depth(random)}, range(random)});
  const math::Affine world_from_view = transform::Transform{{3.0f, 2.0f, 10.0f}}.looking_at({0.0f, 0.0f, -40.0f}, {0, 1, 0}).affine();
  const math::Affine view_from_world = math::inverse(world_from_view);
  const math::Mat4 perspective = math::perspective_reverse_z(1.0f, 16.0f / 9.0f, 0.1f, 1000.0f);
  const light::Clusters c = light::assign_clusters(light::ClusterConfig{}, perspective, view_from_world, lights);
  EXPECT_EQ(c.count(), 16u * 9u * 24u);
  expect_matches_brute_force(c, lights, view_from_world);
  // An orthographic view and a fixed far depth.
  light::ClusterConfig config{8, 4, 6, 10.0f, 200.0f};
  const math::Mat4 ortho = math::orthographic_reverse_z(-80.0f, 80.0f, -45.0f, 45.0f, 0.0f, 300.0f);
  const light::Clusters o = light::assign_clusters(config, ortho, view_from_world, lights);
  expect_matches_brute_force(o, lights, view_from_world);
}

TEST(Clusters, OneClusterHoldsEveryLightInFrontAndTheSlicesFollowLogDepth) {
  const std::vector<light::Reach> lights{{{0, 0, -5}, 1.0f}, {{50, 0, -5}, 1.0f}, {{0, 0, 30}, 1.0f}};
  const light::Clusters one = light::assign_clusters(light::ClusterConfig::single(), math::perspective_reverse_z(1.0f, 1.0f, 0.1f, 100.0f),
                                                     math::Affine{}, lights);
  ASSERT_EQ(one.count(), 1u);
  // The second is outside the view's sides, the third behind it.
  EXPECT_EQ(std::vector<std::uint32_t>(one.lights(0).begin(), one.lights(0).end()), (std::vector<std::uint32_t>{0}));
  light::Clusters c;
  c.z = 5;
  c.first_slice_depth = 1.0f;
  c.far = 1000.0f;
  EXPECT_FLOAT_EQ(c.slice_depth(1), 1.0f);
  EXPECT_FLOAT_EQ(c.slice_depth(3), 31.622776f);
  EXPECT_FLOAT_EQ(c.slice_depth(5), 1000.0f);
  EXPECT_EQ(c.slice_of(0.5f), 0u);
  EXPECT_EQ(c.slice_of(2.0f), 1u);
  EXPECT_EQ(c.slice_of(40.0f), 3u);
  EXPECT_EQ(c.slice_of(5000.0f), 4u);
}

// A spot light pointing down at a plate from 2 above, its cone 0.4 radians wide and its range
// 2.5: lit only where the angle from its axis is inside the cone and the distance inside the
// range, and there by what the CPU computes.
TEST(SpotLight, LightsOnlyPixelsInsideItsConeAndRange) {
  QUOR_OFFSCREEN_APP(app);
  const auto target = render::testing::add_image(app, render::testing::target_image(32, 32));
  const ecs::Entity camera = render::testing::spawn_front_camera(app, target, 8.0f);
  app.world().insert(camera, camera::Exposure{0.0f});
  app.world().insert_resource(camera::AmbientLight{{0, 0, 0}, 0.0f});
  const float outer = 0.4f;
  const float range = 2.5f;
  const math::Vec3 at{0.0f, 0.0f, 2.0f};
  light::SpotLight spot;
  spot.intensity = 40.0f;
  spot.range = range;
  spot.inner_angle = outer;  // a hard edge: full inside, nothing outside
  spot.outer_angle = outer;
  app.world().spawn_with(spot, transform::GlobalTransform{transform::Transform{at}.affine()});
  material::StandardMaterial m;
  m.base_colour = {1.0f, 1.0f, 1.0f, 1.0f};
  m.perceptual_roughness = 1.0f;
  render::testing::spawn_drawn(app, render::testing::add_mesh(app, mesh::quad(4.0f, 4.0f)), render::testing::add_material(app, m),
                               math::Affine{});
  const auto shot = render::testing::screenshot(app, target);
  ASSERT_TRUE(shot.has_value());
  int lit = 0, inside = 0;
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 32; ++x) {
      // The pixel's centre on the plate (the orthographic view is 8 units across 32 pixels).
      const math::Vec3 p{(static_cast<float>(x) + 0.5f) * 0.25f - 4.0f, 4.0f - (static_cast<float>(y) + 0.5f) * 0.25f, 0.0f};
      const math::Vec3 to_light = at - p;
      const float d = math::length(to_light);
      const float angle = std::acos(std::clamp(to_light.z / d, -1.0f, 1.0f));
      const auto got = render::testing::texel(*shot, x, y);
      // Pixels within a hair of either edge may go either way.
      if (std::fabs(angle - outer) < 0.02f || std::fabs(d - range) < 0.02f) continue;
      const bool in = angle < outer && d < range;
      inside += in ? 1 : 0;
      if (!in) {
        EXPECT_EQ(got[0], 0) << x << "," << y;
        continue;
      }
      ++lit;
      const math::Vec3 l = to_light * (1.0f / d);
      const float want = material::direct_light({0, 0, 1}, {0, 0, 1}, l, {1, 1, 1}, 1.0f, 0.0f, 0.5f).x * (40.0f / 12.5663706f) *
                         light::range_attenuation(d, range) * light::exposure(0.0f);
      EXPECT_NEAR(int(got[0]), int(render::testing::srgb_code(want)), 1) << x << "," << y;
    }
  }
  EXPECT_GT(inside, 20);
  EXPECT_EQ(lit, inside);
}

// A plate at 30 under fog from 10 to 50 takes half the fog's colour.
TEST(DistanceFog, APlateBetweenStartAndEndTakesItsShareOfTheFog) {
  QUOR_OFFSCREEN_APP(app);
  const auto target = render::testing::add_image(app, render::testing::target_image(8, 8));
  const ecs::Entity camera = render::testing::spawn_scene_camera(app, target, {0, 0, 0, 1}, {0, 0, 30}, {0, 0, 0});
  app.world().insert(camera, camera::Exposure{0.0f});
  app.world().insert_resource(camera::AmbientLight{{1, 1, 1}, 0.0f});
  camera::DistanceFog fog;
  fog.colour[0] = 0.8f;
  fog.colour[1] = 0.4f;
  fog.colour[2] = 0.0f;
  fog.start = 10.0f;
  fog.end = 50.0f;
  app.world().insert(camera, fog);
  material::StandardMaterial m;
  m.base_colour = {0.0f, 0.0f, 0.0f, 1.0f};
  m.emissive = {0.0f, 0.0f, 0.5f, 1.0f};
  render::testing::spawn_drawn(app, render::testing::add_mesh(app, mesh::quad(20.0f, 20.0f)), render::testing::add_material(app, m),
                               math::Affine{});
  const auto shot = render::testing::screenshot(app, target);
  ASSERT_TRUE(shot.has_value());
  // The centre pixel's distance is a hair above 30.
  const auto got = render::testing::texel(*shot, 4, 4);
  EXPECT_NEAR(int(got[0]), int(render::testing::srgb_code(0.4f)), 2);
  EXPECT_NEAR(int(got[1]), int(render::testing::srgb_code(0.2f)), 2);
  EXPECT_NEAR(int(got[2]), int(render::testing::srgb_code(0.25f)), 2);
}

}  // namespace

namespace {

// A 4x4 RGBA16F cube of one colour.
assets::Handle<quor_engine::image::Image> constant_cube(App& app, std::array<float, 3> value) {
  quor_engine::image::Image c;
  c.width = c.height = 4;
  c.layers = 6;
  c.dimension = quor_engine::image::Dimension::cube;
  c.format = quor_engine::image::TextureFormat::Rgba16Float;
  for (int i = 0; i < 4 * 4 * 6; ++i) {
    for (float v : {value[0], value[1], value[2], 1.0f}) {
      const std::uint16_t h = render::testing::half_bits(v);
      c.data.push_back(static_cast<std::uint8_t>(h & 0xff));
      c.data.push_back(static_cast<std::uint8_t>(h >> 8));
    }
  }
  return render::testing::add_image(app, c);
}

// Two constant cubes as an environment map, a plate facing the camera to light with them, and
// what the plate reads: the diffuse cube times the albedo plus the specular cube times the
// split-sum scale, times the intensity and the exposure of EV100 0.
light::EnvironmentMapLight constant_environment(App& app) {
  light::EnvironmentMapLight env;
  env.diffuse_map = constant_cube(app, {0.5f, 0.25f, 1.0f});
  env.specular_map = constant_cube(app, {0.25f, 0.5f, 0.125f});
  env.intensity = 0.8f;
  return env;
}

void spawn_environment_plate(App& app) {
  material::StandardMaterial m;
  m.base_colour = {0.6f, 0.5f, 0.4f, 1.0f};
  m.perceptual_roughness = 0.6f;
  render::testing::spawn_drawn(app, render::testing::add_mesh(app, mesh::quad(2.0f, 2.0f)), render::testing::add_material(app, m),
                               math::Affine{});
}

math::Vec3 environment_plate_colour() {
  const float f0 = 0.16f * 0.5f * 0.5f;
  const math::Vec3 scale = light::environment_brdf({f0, f0, f0}, 0.6f, 1.0f);
  const math::Vec3 want = (math::Vec3{0.5f, 0.25f, 1.0f} * math::Vec3{0.6f, 0.5f, 0.4f} + math::Vec3{0.25f, 0.5f, 0.125f} * scale) *
                          (0.8f * light::exposure(0.0f));
  return want;
}

// A plate facing the camera under an environment map of two constant cubes: the diffuse cube
// times the albedo plus the specular cube times the split-sum scale, times the intensity.
TEST(EnvironmentMapLight, AConstantMapLightsAPlateAsTheCpuComputes) {
  QUOR_OFFSCREEN_APP(app);
  const auto target = render::testing::add_image(app, render::testing::target_image(8, 8));
  const ecs::Entity camera = render::testing::spawn_front_camera(app, target, 2.0f);
  app.world().insert(camera, camera::Exposure{0.0f});
  app.world().insert_resource(camera::AmbientLight{{0, 0, 0}, 0.0f});
  const light::EnvironmentMapLight env = constant_environment(app);
  app.world().insert(camera, env);
  spawn_environment_plate(app);
  const auto shot = render::testing::screenshot(app, target);
  ASSERT_TRUE(shot.has_value());
  const math::Vec3 want = environment_plate_colour();
  const auto got = render::testing::texel(*shot, 4, 4);
  EXPECT_NEAR(int(got[0]), int(render::testing::srgb_code(want.x)), 1);
  EXPECT_NEAR(int(got[1]), int(render::testing::srgb_code(want.y)), 1);
  EXPECT_NEAR(int(got[2]), int(render::testing::srgb_code(want.z)), 1);
}

}  // namespace

namespace {

// A probe's box covers the left half of a plate: the left half is lit by the probe's cubes as
// the CPU computes, the right half (no map on the camera) not at all.
TEST(LightProbe, LightsWhatItsBoxHolds) {
  QUOR_OFFSCREEN_APP(app);
  const auto target = render::testing::add_image(app, render::testing::target_image(16, 16));
  const ecs::Entity camera = render::testing::spawn_front_camera(app, target, 4.0f);
  app.world().insert(camera, camera::Exposure{0.0f});
  app.world().insert_resource(camera::AmbientLight{{0, 0, 0}, 0.0f});
  const light::EnvironmentMapLight env = constant_environment(app);
  // The unit box scaled to 2 and centred at x = -1: x from -2 to 0.
  app.world().spawn_with(light::LightProbe{{0.0f, 0.0f, 0.0f}}, env,
                         transform::GlobalTransform{transform::Transform{{-1.0f, 0.0f, 0.0f}, {}, {2.0f, 2.0f, 2.0f}}.affine()});
  spawn_environment_plate(app);
  const auto shot = render::testing::screenshot(app, target);
  ASSERT_TRUE(shot.has_value());
  const math::Vec3 want = environment_plate_colour();
  const auto inside = render::testing::texel(*shot, 4, 8);
  EXPECT_NEAR(int(inside[0]), int(render::testing::srgb_code(want.x)), 1);
  EXPECT_NEAR(int(inside[2]), int(render::testing::srgb_code(want.z)), 1);
  const auto outside = render::testing::texel(*shot, 12, 8);
  EXPECT_EQ(outside[0], 0);
  EXPECT_EQ(outside[2], 0);
}

}  // namespace

namespace {

// Which directional lights a view takes: those without layers of their own and those sharing
// one of the view's, in entity order, the first four of them.
TEST(LightLayers, AViewTakesTheLightsOfItsLayersAndThoseWithout) {
  using Layers = std::optional<view::RenderLayers>;
  const std::vector<Layers> lights{std::nullopt, view::RenderLayers{1u << 27}, view::RenderLayers{1u}, view::RenderLayers{1u | 1u << 27},
                                   std::nullopt, view::RenderLayers{0}, std::nullopt};
  struct Case {
    std::uint64_t view;
    std::vector<std::uint32_t> taken;
  };
  const Case cases[] = {
      {1u, {0, 2, 3, 4}},         // the main layer: four of five, the fifth left out
      {1u << 27, {0, 1, 3, 4}},   // the reflection layer
      {1u << 5, {0, 4, 6}},       // a layer no light names: only those without layers
      {0, {0, 4, 6}},             // a view on no layer
  };
  for (const Case& c : cases) {
    EXPECT_EQ(light::view_directional_lights(lights, view::RenderLayers{c.view}), c.taken) << c.view;
  }
  EXPECT_TRUE(light::lights_view(std::nullopt, view::RenderLayers{0}));
  EXPECT_FALSE(light::lights_view(view::RenderLayers{0}, view::RenderLayers{1}));
}

// Two cameras on one plate (on layers 0 and 5): a sun without layers lights both, a sun and a
// point light on layer 5 only the camera on layer 5, each as the CPU computes.
TEST(LightLayers, ALightOnALayerLightsOnlyTheViewsOfThatLayer) {
  QUOR_OFFSCREEN_APP(app);
  const auto main_target = render::testing::add_image(app, render::testing::target_image(8, 8));
  const auto layer_target = render::testing::add_image(app, render::testing::target_image(8, 8));
  const ecs::Entity main_camera = render::testing::spawn_front_camera(app, main_target, 2.0f);
  const ecs::Entity layer_camera = render::testing::spawn_front_camera(app, layer_target, 2.0f);
  app.world().get_mut<camera::Camera>(layer_camera)->order = 1;
  constexpr std::uint64_t layer5 = 1u << 5;
  app.world().insert(layer_camera, view::RenderLayers{layer5});
  for (const ecs::Entity c : {main_camera, layer_camera}) app.world().insert(c, camera::Exposure{0.0f});
  app.world().insert_resource(camera::AmbientLight{{0, 0, 0}, 0.0f});
  // Both suns shine straight at the plate (along -Z); the point light stands 1 in front of it.
  const math::Affine facing = transform::Transform{}.affine();
  app.world().spawn_with(light::DirectionalLight{{1.0f, 0.0f, 0.0f}, 0.5f, false}, transform::GlobalTransform{facing});
  app.world().spawn_with(light::DirectionalLight{{0.0f, 1.0f, 0.0f}, 0.25f, false}, transform::GlobalTransform{facing},
                         view::RenderLayers{layer5});
  light::PointLight point;
  point.colour = {0.0f, 0.0f, 1.0f};
  point.intensity = 2.0f;
  point.range = 10.0f;
  app.world().spawn_with(point, transform::GlobalTransform{transform::Transform{{0.0f, 0.0f, 1.0f}}.affine()},
                         view::RenderLayers{layer5});
  material::StandardMaterial m;
  m.base_colour = {1.0f, 1.0f, 1.0f, 1.0f};
  m.perceptual_roughness = 1.0f;
  const ecs::Entity plate = render::testing::spawn_drawn(app, render::testing::add_mesh(app, mesh::quad(4.0f, 4.0f)),
                                                         render::testing::add_material(app, m), math::Affine{});
  app.world().insert(plate, view::RenderLayers{1u | layer5});
  const auto main_shot = render::testing::screenshot(app, main_target);
  const auto layer_shot = render::testing::screenshot(app, layer_target);
  ASSERT_TRUE(main_shot.has_value());
  ASSERT_TRUE(layer_shot.has_value());
  const math::Vec3 n{0, 0, 1};
  const float sun = material::direct_light(n, n, n, {1, 1, 1}, 1.0f, 0.0f, 0.5f).x * light::exposure(0.0f);
  // Pixel (4, 4) shows the plate at (0.125, -0.125): the view is 2 units across 8 pixels.
  const math::Vec3 to_lamp = math::Vec3{0.0f, 0.0f, 1.0f} - math::Vec3{0.125f, -0.125f, 0.0f};
  const float d = math::length(to_lamp);
  const float lamp = material::direct_light(n, n, to_lamp * (1.0f / d), {1, 1, 1}, 1.0f, 0.0f, 0.5f).z * (2.0f / 12.5663706f) *
                     light::range_attenuation(d, 10.0f) * light::exposure(0.0f);
  const auto main = render::testing::texel(*main_shot, 4, 4);
  EXPECT_NEAR(int(main[0]), int(render::testing::srgb_code(sun * 0.5f)), 1);
  EXPECT_EQ(main[1], 0);
  EXPECT_EQ(main[2], 0);
  const auto layered = render::testing::texel(*layer_shot, 4, 4);
  EXPECT_NEAR(int(layered[0]), int(render::testing::srgb_code(sun * 0.5f)), 1);
  EXPECT_NEAR(int(layered[1]), int(render::testing::srgb_code(sun * 0.25f)), 1);
  EXPECT_NEAR(int(layered[2]), int(render::testing::srgb_code(lamp)), 2);
}

}  // namespace
