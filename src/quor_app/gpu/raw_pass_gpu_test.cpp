// The raw-pass material on a device: where its passes cut the texture's alpha, and what its
// main pass writes into the target's alpha.
#include <gtest/gtest.h>

#include <iostream>

#include "quor_app/trials/foundation_backing.hpp"
#include "quor_base/result.hpp"
#include "quor_engine/render/lighting/light.hpp"
#include "quor_engine/render/lighting/shadow.hpp"
#include "quor_engine/render/testing/render_harness.hpp"
#include "quor_engine/scene/camera.hpp"
#include "quor_engine/scene/transform.hpp"

namespace {

namespace fb = quor_app::foundation_backing;
namespace material = quor_engine::render::material;
namespace testing = quor_engine::render::testing;
namespace mesh = quor_engine::render::mesh;
using quor_engine::App;

// Handed to each app built below, so the second registration is exercised on the way to every
// picture, and both results go through must.
void register_twice(App& app) {
  quor_base::must(fb::register_source_material(app));
  quor_base::must(fb::register_source_material(app));  // finds the kind: adds nothing
}

// A white unlit plate of the raw-pass material whose alpha is `alpha`.
material::StandardMaterial plate(float alpha) {
  // The alpha mode and culling are set on the standard material first, because raw_pass_material
  // takes the finished material and wraps it. With no face culled, a plate draws whichever side is
  // turned to the viewer.
  material::StandardMaterial m;
  m.base_colour = {1.0f, 1.0f, 1.0f, alpha};
  m.unlit = true;
  m.cull = std::nullopt;
  m.alpha_mode = material::AlphaMode::alpha_to_coverage;
  return fb::raw_pass_material(m);
}

quor_engine::math::Affine placed(quor_engine::math::Vec3 at) { return quor_engine::transform::Transform{at, {}, {1, 1, 1}}.affine(); }

// The texel at the centre of each plate, as 8-bit RGBA.
struct Drawn {
  std::array<std::uint8_t, 4> left;
  std::array<std::uint8_t, 4> right;
};

// Two plates side by side under a camera of `samples`, left of alpha `a`, right of alpha `b`.
std::optional<Drawn> draw(std::uint32_t samples, float a, float b) {
  // The app reference points into owner, so owner has to live until the texels are read. The
  // nullopt returned for a missing app or screenshot becomes a test failure, since callers have
  // already skipped when there is no device.
  auto owner = testing::offscreen_app({}, true, register_twice);
  if (!owner) return std::nullopt;
  App& app = **owner;
  const auto target = testing::add_image(app, testing::target_image(32, 16));
  const auto camera = testing::spawn_front_camera(app, target, 2.0f);
  // Only a count of 4 turns multisampling on; any other value draws with one sample.
  app.world().insert(camera, samples == 4 ? quor_engine::camera::Msaa::Sample4 : quor_engine::camera::Msaa::Off);
  const auto quad = testing::add_mesh(app, mesh::quad(1.0f, 1.0f));
  testing::spawn_drawn(app, quad, testing::add_material(app, plate(a)), placed({-1, 0, 0}));
  testing::spawn_drawn(app, quad, testing::add_material(app, plate(b)), placed({1, 0, 0}));
  const auto shot = testing::screenshot(app, target);
  if (!shot) return std::nullopt;
  const auto [lx, ly] = testing::pixel_of(app, camera, {-1, 0, 0});
  const auto [rx, ry] = testing::pixel_of(app, camera, {1, 0, 0});
  return Drawn{testing::texel(*shot, lx, ly), testing::texel(*shot, rx, ry)};
}

// Builds a whole app with the same arguments as the tests and drops it on return. A machine
// without a device thus skips, with the reason on stderr, while a later failure to draw still
// counts as a failure.
bool device() {
  auto probe = testing::offscreen_app({}, true, register_twice);
  if (!probe) std::cerr << "no device: " << probe.error() << "\n";
  return probe.has_value();
}

// The clear colour is opaque, so alpha alone tells the two outcomes apart: a cut plate leaves 255
// and a drawn one writes 0.
constexpr std::array<std::uint8_t, 4> background{0, 0, 0, 255};

TEST(RawPassGpu, OneSampleCutsAQuarterAndTheDrawnTexelWritesAlphaZero) {
  if (!device()) GTEST_SKIP() << "no Vulkan device";
  // The pair brackets the threshold and shows that equality is cut. Both values would round to 64
  // in eight bits (63.75 and 63.78), so the alpha has to reach the comparison as a float.
  const auto drawn = draw(1, 0.25f, 0.2501f);
  ASSERT_TRUE(drawn.has_value());
  EXPECT_EQ(drawn->left, background) << "alpha 0.25 is cut";
  EXPECT_EQ(drawn->right, (std::array<std::uint8_t, 4>{255, 255, 255, 0})) << "alpha 0.2501 stays, its alpha 0";
}

TEST(RawPassGpu, FourSamplesCutOnlyAlphaZeroAndTheCoveredSamplesWriteAlphaZero) {
  if (!device()) GTEST_SKIP() << "no Vulkan device";
  // One sample would cut 0.01, being below a quarter; here it must survive.
  const auto drawn = draw(4, 0.0f, 0.01f);
  ASSERT_TRUE(drawn.has_value());
  EXPECT_EQ(drawn->left, background) << "alpha 0 is cut";
  // Alpha 0.01 is not cut: the hardware covers from it, and what it covers holds alpha 0.
  EXPECT_GT(drawn->right[0], 0) << "alpha 0.01 covers a sample";
  // One covered sample of four would resolve to an alpha near 191 (three of 255 and one of 0). The
  // bounds stay loose because Vulkan leaves the mapping from alpha to covered samples to the
  // implementation.
  EXPECT_LT(drawn->right[3], 255) << "the covered samples write alpha 0";
}

// With a depth prepass the plates' depth is written by the auxiliary pass: a plate it kept at
// alpha 0.25 would hide the red backdrop behind it even where the main pass cuts the plate, so
// the backdrop showing through is the prepass's own quarter cut.
TEST(RawPassGpu, ACameraDepthPrepassCutsAQuarterSoTheBackdropShowsThrough) {
  if (!device()) GTEST_SKIP() << "no Vulkan device";
  auto owner = testing::offscreen_app({}, true, register_twice);
  ASSERT_TRUE(owner);
  App& app = **owner;
  const auto target = testing::add_image(app, testing::target_image(32, 16));
  const auto camera = testing::spawn_front_camera(app, target, 2.0f);
  app.world().insert(camera, quor_engine::camera::Msaa::Off);
  app.world().insert(camera, quor_engine::camera::DepthPrepass{});
  // The backdrop does not go through raw_pass_material, so it writes its own alpha of 1 and reads
  // back as 255.
  material::StandardMaterial red;
  red.base_colour = {1.0f, 0.0f, 0.0f, 1.0f};
  red.unlit = true;
  testing::spawn_drawn(app, testing::add_mesh(app, mesh::quad(4.0f, 2.0f)), testing::add_material(app, red),
                       placed({0, 0, -1}));
  const auto quad = testing::add_mesh(app, mesh::quad(1.0f, 1.0f));
  testing::spawn_drawn(app, quad, testing::add_material(app, plate(0.25f)), placed({-1, 0, 0}));
  testing::spawn_drawn(app, quad, testing::add_material(app, plate(0.2501f)), placed({1, 0, 0}));
  const auto shot = testing::screenshot(app, target);
  ASSERT_TRUE(shot.has_value());
  const auto [lx, ly] = testing::pixel_of(app, camera, {-1, 0, 0});
  const auto [rx, ry] = testing::pixel_of(app, camera, {1, 0, 0});
  // A prepass that kept this plate while the main pass cut it would leave the black clear colour
  // here, not red.
  EXPECT_EQ(testing::texel(*shot, lx, ly), (std::array<std::uint8_t, 4>{255, 0, 0, 255})) << "alpha 0.25 is cut in the prepass";
  EXPECT_EQ(testing::texel(*shot, rx, ry), (std::array<std::uint8_t, 4>{255, 255, 255, 0})) << "alpha 0.2501 is kept";
}

// Ranges from 0 to 765. Alpha is left out, so only colour counts as light.
float brightness(const std::array<std::uint8_t, 4>& t) { return static_cast<float>(t[0]) + t[1] + t[2]; }

TEST(RawPassGpu, ADirectionalShadowIsCastFromAlphaOneHalfUp) {
  if (!device()) GTEST_SKIP() << "no Vulkan device";
  auto owner = testing::offscreen_app({}, true, register_twice);
  ASSERT_TRUE(owner);
  App& app = **owner;
  namespace camera = quor_engine::camera;
  namespace transform = quor_engine::transform;
  const auto target = testing::add_image(app, testing::target_image(128, 128));
  const auto eye = testing::spawn_scene_camera(app, target, {0.1f, 0.1f, 0.15f, 1.0f}, {0.0f, 6.0f, 3.0f}, {0.0f, 0.0f, 0.0f});
  app.world().insert(eye, camera::Exposure{10.0f});
  app.world().insert_resource(camera::AmbientLight{{1, 1, 1}, 300.0f});
  app.world().insert_resource(camera::DirectionalLightShadowMapSize{512});
  // The sun shines down and towards +X: a plate at height 1 shades the ground one unit on.
  const quor_engine::math::Vec3 shining = quor_engine::math::normalize({1.0f, -1.0f, 0.0f});
  const auto sun = app.world().spawn_with(
      quor_engine::render::light::DirectionalLight{{1.0f, 1.0f, 1.0f}, 2000.0f, true},
      transform::GlobalTransform{transform::Transform{}.looking_at(shining, {0, 1, 0}).affine()});
  quor_engine::render::shadow::CascadeShadowConfig config;
  // One cascade reaching 8 units covers every point measured: the farthest, at z = -0.9, is about
  // 7.2 from the eye.
  config.bounds = {8.0f};
  app.world().insert(sun, config);
  // Lays a quad flat by looking straight down. The up hint is -Z because +Y would be parallel to
  // the view direction and fix no rotation.
  const auto up = [](quor_engine::math::Vec3 at) {
    return transform::Transform{at}.looking_at(at + quor_engine::math::Vec3{0.0f, -1.0f, 0.0f}, {0.0f, 0.0f, -1.0f}).affine();
  };
  material::StandardMaterial ground;
  ground.base_colour = {0.8f, 0.8f, 0.8f, 1.0f};
  const auto plane = testing::spawn_drawn(app, testing::add_mesh(app, mesh::quad(6.0f, 6.0f)),
                                          testing::add_material(app, ground), up({0.0f, 0.0f, 0.0f}));
  // Keeps the ground out of the shadow map, so only the plates can darken it.
  app.world().insert(plane, quor_engine::render::shadow::NotShadowCaster{});
  const auto small = testing::add_mesh(app, mesh::quad(0.8f, 0.8f));
  // The light moves one unit in +X per unit of fall, so this plate's shadow centres on (0, 0,
  // -0.9) and the next one's on (0, 0, 0.9). Both spots are seen past the plates, which stand to
  // the side at x = -1. Here equality is kept, unlike the quarter cut: 0.5 casts and 0.4999 does
  // not.
  testing::spawn_drawn(app, small, testing::add_material(app, plate(0.5f)), up({-1.0f, 1.0f, -0.9f}));
  testing::spawn_drawn(app, small, testing::add_material(app, plate(0.4999f)), up({-1.0f, 1.0f, 0.9f}));
  const auto shot = testing::screenshot(app, target);
  ASSERT_TRUE(shot.has_value());
  const auto at = [&](quor_engine::math::Vec3 p) {
    const auto [x, y] = testing::pixel_of(app, eye, p);
    return brightness(testing::texel(*shot, x, y));
  };
  // Reference ground on the same x, beyond both shadow spots. If it reads 600, the shaded spot
  // must be below 400 and the unshaded one within 570 to 630.
  const float open = at({0.0f, 0.0f, 2.2f});
  EXPECT_LT(at({0.0f, 0.0f, -0.9f}) * 1.5f, open) << "alpha 0.5 casts";
  EXPECT_NEAR(at({0.0f, 0.0f, 0.9f}), open, 0.05f * open) << "alpha 0.4999 casts nothing";
}

}  // namespace
