// Tyre smoke on a device: the lit smoke material's sprites over a ground plane against a reviewed
// picture, and the smoke's light and scale against what the CPU computes.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "quor_app/camera/orbit.hpp"
#include "quor_app/effects/smoke_boundary/frame_steps.hpp"
#include "quor_app/effects/smoke_light.hpp"
#include "quor_app/effects/smoke_reduced.hpp"
#include "quor_app/effects/tyre_smoke.hpp"
#include "quor_app/graphics/mesh_stream.hpp"
#include "quor_app/trials/motion_capture.hpp"
#include "quor_base/file.hpp"
#include "quor_engine/render/png/png.hpp"
#include "quor_fixtures/core/temp_dir.hpp"
#include "quor_base/result.hpp"
#include "quor_engine/render/app.hpp"
#include "quor_engine/render/lighting/light.hpp"
#include "quor_engine/render/resources/shader.hpp"
#include "quor_engine/render/testing/render_harness.hpp"
#include "quor_engine/scene/camera.hpp"
#include "quor_engine/scene/transform.hpp"
#include "quor_engine/ui/node.hpp"
#include "quor_fixtures/render/dds_writer.hpp"

namespace quor_app::tyre_smoke {
namespace {

namespace rt = quor_engine::render::testing;
namespace material = quor_engine::render::material;
namespace mesh = quor_engine::render::mesh;
namespace camera = quor_engine::camera;
namespace light = quor_engine::render::light;
namespace ts = quor_tools::tyre_smoke;
using quor_engine::App;
using quor_engine::transform::GlobalTransform;
using quor_engine::transform::Transform;

void register_kinds(App& app) {
  auto& kinds = app.world().insert_resource_if_absent<material::Kinds>();
  quor_base::must(kinds.add(smoke_light::extension()));
}

// A 32-bit colour DDS of `size` x `size` texels: `texel(x, y)` gives RGBA.
std::vector<std::uint8_t> dds(std::uint32_t size, const std::function<std::array<std::uint8_t, 4>(std::uint32_t, std::uint32_t)>& texel) {
  std::vector<std::uint8_t> body;
  for (std::uint32_t y = 0; y < size; ++y) {
    for (std::uint32_t x = 0; x < size; ++x) {
      const auto c = texel(x, y);
      body.insert(body.end(), {c[2], c[1], c[0], c[3]});  // stored B, G, R, A
    }
  }
  return quor_fixtures::dds::file({.width = size, .height = size, .levels = 1, .four_cc = std::nullopt}, body);
}

// A soft round puff: white, its alpha falling from the centre to nothing at the edge.
std::vector<std::uint8_t> puff() {
  return dds(16, [](std::uint32_t x, std::uint32_t y) {
    const float dx = (static_cast<float>(x) + 0.5f) / 8.0f - 1.0f;
    const float dy = (static_cast<float>(y) + 0.5f) / 8.0f - 1.0f;
    const float a = std::clamp(1.0f - std::sqrt(dx * dx + dy * dy), 0.0f, 1.0f);
    return std::array<std::uint8_t, 4>{255, 255, 255, static_cast<std::uint8_t>(std::lround(a * 255.0f))};
  });
}

// A 2 x 2 atlas of four frames, each one flat colour: red, green, blue, white.
std::vector<std::uint8_t> frames() {
  return dds(8, [](std::uint32_t x, std::uint32_t y) {
    const std::uint32_t f = (y / 4) * 2 + x / 4;
    constexpr std::array<std::array<std::uint8_t, 4>, 4> colours{
        {{255, 60, 60, 200}, {60, 255, 60, 200}, {60, 60, 255, 200}, {255, 255, 255, 255}}};
    return colours[f];
  });
}

struct Shown {
  std::vector<ts::Sprite> sprites;
};

// The smoke of a test: the two textures' library, the particle light, set up as the start-up
// does, and a per-frame system that shows the sprites of `Shown`.
void add_smoke(App& app, const Light& particle_light, std::vector<ts::TextureEntry> textures, bool per_sprite = false) {
  rt::render(app).world().resource_mut<quor_engine::render::shader::Shaders>()->insert(
      smoke_light::fragment_shader, {std::string(smoke_light::shader_label), quor_engine::render::shader::Stage::fragment,
                                     smoke_light::fragment_text()});
  mesh_stream::install(app);
  auto library = std::make_shared<ts::Library>();
  for (const auto& t : textures) library->textures.push_back(t.name);
  library->atlas_layouts = {{1, 1}, {2, 2}};
  library->atlas_layouts.resize(library->textures.size(), {1, 1});
  TyreSmoke smoke(library);
  smoke.light = particle_light;
  smoke.per_sprite = per_sprite;
  app.world().insert_resource(std::move(smoke));
  quor_engine::image::Image placeholder;
  placeholder.format = quor_engine::image::TextureFormat::Rgba8Unorm;
  placeholder.data.assign(4, 0);
  app.world().insert_resource(SmokeDepth{rt::add_image(app, std::move(placeholder))});
  app.world().insert_resource(Pending{std::move(textures)});
  setup(app.world());
  app.world().insert_resource(Shown{});
  app.add_system(quor_engine::Stage::post_update, "test::show_smoke",
                 [](quor_engine::ecs::World& w) -> quor_engine::SystemResult {
                   show(w, w.resource<Shown>()->sprites);
                   return {};
                 })
      .after(quor_engine::labels::transform_propagation);
}

ts::Sprite sprite(ts::Vec3 at, float half, std::array<float, 4> colour, std::uint32_t texture, std::uint32_t frame = 0,
                  float rotation = 0.0f, bool flat = false) {
  ts::Sprite s;
  s.position = at;
  s.half_width = s.half_height = half;
  s.colour = colour;
  s.texture = texture;
  s.frame = frame;
  s.rotation = rotation;
  s.flat = flat;
  return s;
}

TEST(TyreSmokeGpu, SpritesOverAPlaneMatchTheReviewedPicture) {
  QUOR_GPU_OR_SKIP(owner, rt::offscreen_app({}, true, register_kinds));
  App& app = *owner;
  add_smoke(app, Light{{1.0f, 0.9f, 0.8f}, {0.35f, 0.35f, 0.4f}, {0.5f, 0.5f, 0.5f}},
            {{"SM33.tga", puff(), 16, 16}, {"atlas.tga", frames(), 8, 8}});
  ASSERT_EQ(app.world().resource<TyreSmoke>()->groups.size(), 2u);
  app.world().insert_resource(camera::AmbientLight{{1.0f, 1.0f, 1.0f}, 300.0f});
  light::DirectionalLight sun;
  sun.illuminance = 3000.0f;
  app.world().spawn_with(sun, GlobalTransform{Transform::from_translation({0, 0, 0}).looking_at({-1, -2, -1}, {0, 1, 0}).affine()});
  material::StandardMaterial ground;
  ground.base_colour = {0.25f, 0.3f, 0.2f, 1.0f};
  ground.perceptual_roughness = 1.0f;
  ground.cull.reset();
  // The quad stands in XY: turned a quarter round X it lies flat.
  rt::spawn_drawn(app, rt::add_mesh(app, mesh::quad(8.0f, 8.0f)), rt::add_material(app, ground),
                  Transform{{}, quor_engine::math::Quat::from_axis_angle({1, 0, 0}, -1.5707964f), {1, 1, 1}}.affine());
  const auto target = rt::add_image(app, rt::target_image(128, 96));
  const auto view = rt::spawn_scene_camera(app, target, {0.4f, 0.5f, 0.7f, 1.0f}, {0, 3, 9}, {0, 1, 0});
  app.world().insert(view, ViewerCamera{});
  app.world().insert(view, camera::Exposure{9.7f});
  app.world().resource_mut<Shown>()->sprites = {
      sprite({-2.5f, 1.2f, 0.0f}, 1.2f, {0.8f, 0.8f, 0.8f, 0.9f}, 0),
      sprite({-1.5f, 1.0f, 1.0f}, 0.9f, {0.6f, 0.55f, 0.5f, 0.8f}, 0),
      sprite({1.5f, 1.2f, 0.0f}, 0.8f, {1.0f, 1.0f, 1.0f, 1.0f}, 1, 0, 0.4f),
      sprite({3.0f, 1.2f, -1.0f}, 0.8f, {1.0f, 1.0f, 1.0f, 1.0f}, 1, 2, -0.3f),
      sprite({0.0f, 0.02f, 2.0f}, 1.0f, {1.0f, 1.0f, 1.0f, 0.8f}, 1, 3, 0.0f, true),
  };
  const auto shot = rt::screenshot(app, target, 4);
  ASSERT_TRUE(shot.has_value());
  // The smoke is drawn: the flat sprite's white frame lies on the ground, unlike the plane.
  const auto [fx, fy] = rt::pixel_of(app, view, {0.0f, 0.02f, 2.0f});
  EXPECT_GT(rt::texel(*shot, fx, fy)[2], 120);
  const std::string diff = rt::check_golden("tyre_smoke_sprites", *shot);
  EXPECT_TRUE(diff.empty()) << diff;
}

// The smoke drawn at half the resolution and composed back: standing puffs over a ground plane
// against a reviewed picture, close to the full-size drawing inside the puffs, and the graph's
// three passes around the smoke's draws, which leave the transparent phase.
TEST(TyreSmokeGpu, ReducedSmokeIsComposedOverTheScene) {
  const auto scene = [](App& app, bool reduced, camera::Msaa msaa = camera::Msaa::Off) {
    add_smoke(app, Light{{1.0f, 0.9f, 0.8f}, {0.35f, 0.35f, 0.4f}, {0.5f, 0.5f, 0.5f}}, {{"SM33.tga", puff(), 16, 16}});
    if (reduced) {
      ::testing::internal::CaptureStdout();
      const auto installed = smoke_reduced::install(app);
      EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
      EXPECT_TRUE(installed.has_value()) << installed.error();
    }
    app.world().insert_resource(camera::AmbientLight{{1.0f, 1.0f, 1.0f}, 300.0f});
    light::DirectionalLight sun;
    sun.illuminance = 3000.0f;
    app.world().spawn_with(sun, GlobalTransform{Transform::from_translation({0, 0, 0}).looking_at({-1, -2, -1}, {0, 1, 0}).affine()});
    material::StandardMaterial ground;
    ground.base_colour = {0.25f, 0.3f, 0.2f, 1.0f};
    ground.perceptual_roughness = 1.0f;
    ground.cull.reset();
    rt::spawn_drawn(app, rt::add_mesh(app, mesh::quad(8.0f, 8.0f)), rt::add_material(app, ground),
                    Transform{{}, quor_engine::math::Quat::from_axis_angle({1, 0, 0}, -1.5707964f), {1, 1, 1}}.affine());
    // A post standing in the smoke: the puff behind it must not cover it.
    material::StandardMaterial post;
    post.base_colour = {0.6f, 0.1f, 0.1f, 1.0f};
    rt::spawn_drawn(app, rt::add_mesh(app, mesh::cube()), rt::add_material(app, post),
                    Transform{{0.6f, 1.5f, 1.5f}, {}, {0.4f, 3.0f, 0.4f}}.affine());
    const auto target = rt::add_image(app, rt::target_image(128, 96));
    const auto view = rt::spawn_scene_camera(app, target, {0.4f, 0.5f, 0.7f, 1.0f}, {0, 3, 9}, {0, 1, 0});
    app.world().insert(view, ViewerCamera{});
    app.world().insert(view, camera::Exposure{9.7f});
    app.world().insert(view, msaa);
    app.world().resource_mut<Shown>()->sprites = {
        sprite({-2.0f, 1.4f, 0.0f}, 1.4f, {0.8f, 0.8f, 0.8f, 0.9f}, 0),
        sprite({0.5f, 1.2f, 0.0f}, 1.2f, {0.6f, 0.55f, 0.5f, 0.9f}, 0),
        sprite({2.5f, 0.6f, 1.0f}, 1.0f, {0.9f, 0.9f, 0.95f, 0.8f}, 0),
    };
    return std::pair{target, view};
  };
  QUOR_GPU_OR_SKIP(full_owner, rt::offscreen_app({}, true, register_kinds));
  const auto [full_target, full_view] = scene(*full_owner, false);
  const auto full = rt::screenshot(*full_owner, full_target, 4);
  ASSERT_TRUE(full.has_value());

  QUOR_GPU_OR_SKIP(owner, rt::offscreen_app({}, true, register_kinds));
  App& app = *owner;
  const auto [target, view] = scene(app, true);
  const auto names = rt::render(app).world().resource<quor_engine::render::graph::Graph>()->names();
  const auto at = [&](std::string_view name) { return std::ranges::find(names, name) - names.begin(); };
  EXPECT_LT(at("mask"), at(smoke_reduced::reduce_label));
  EXPECT_LT(at(smoke_reduced::reduce_label), at(smoke_reduced::smoke_label));
  EXPECT_LT(at(smoke_reduced::smoke_label), at(smoke_reduced::compose_label));
  EXPECT_LT(at(smoke_reduced::compose_label), at("transparent"));
  const auto shot = rt::screenshot(app, target, 4);
  ASSERT_TRUE(shot.has_value());
  // The view's depth became sampleable and the materials' depth image follows the view's size.
  EXPECT_TRUE(app.world().has<camera::SampledDepth>(view));
  const auto* depth = app.world().resource<quor_engine::assets::Assets<quor_engine::image::Image>>()->get(
      app.world().resource<SmokeDepth>()->image);
  ASSERT_NE(depth, nullptr);
  EXPECT_EQ(depth->width, 64u);
  EXPECT_EQ(depth->height, 48u);
  // The smoke's draws left the transparent phase for the reduced pass.
  rt::render(app).world().query<const quor_engine::render::phase::ViewPhases>().for_each(
      [](quor_engine::ecs::Entity, const quor_engine::render::phase::ViewPhases& phases) {
        EXPECT_TRUE(phases[quor_engine::render::phase::Kind::transparent].items().empty());
        EXPECT_EQ(phases[quor_engine::render::phase::Kind::side].items().size(), 1u);
      });
  // Inside the puffs, away from the ground and the post, the two drawings agree closely; the
  // post in front of the middle puff stays uncovered.
  for (const quor_engine::math::Vec3 p : {quor_engine::math::Vec3{-2.0f, 1.6f, 0.0f}, quor_engine::math::Vec3{2.6f, 0.9f, 1.0f}}) {
    const auto [x, y] = rt::pixel_of(app, view, p);
    const auto got = rt::texel(*shot, x, y);
    const auto want = rt::texel(*full, x, y);
    for (std::size_t k = 0; k < 3; ++k) EXPECT_NEAR(got[k], want[k], 12) << "at " << x << "," << y << " channel " << k;
  }
  const auto [px, py] = rt::pixel_of(app, view, {0.6f, 2.0f, 1.7f});
  const auto on_post = rt::texel(*shot, px, py);
  EXPECT_GT(on_post[0], on_post[1] + 40) << "the post is red";
  const std::string diff = rt::check_golden("tyre_smoke_reduced", *shot);
  EXPECT_TRUE(diff.empty()) << diff;

  // Four samples: the reduction reads sample 0 and the composition runs per sample; inside the
  // puffs the picture is the single-sampled one.
  QUOR_GPU_OR_SKIP(msaa_owner, rt::offscreen_app({}, true, register_kinds));
  if ((rt::render(*msaa_owner).world().resource<quor_engine::render::app::RenderDevice>()->device->features().colour_sample_counts & 4u) == 0) {
    GTEST_SKIP() << "no four-sample colour targets";
  }
  const auto [msaa_target, msaa_view] = scene(*msaa_owner, true, camera::Msaa::Sample4);
  const auto msaa_shot = rt::screenshot(*msaa_owner, msaa_target, 4);
  ASSERT_TRUE(msaa_shot.has_value());
  for (const quor_engine::math::Vec3 p : {quor_engine::math::Vec3{-2.0f, 1.6f, 0.0f}, quor_engine::math::Vec3{2.6f, 0.9f, 1.0f}}) {
    const auto [x, y] = rt::pixel_of(*msaa_owner, msaa_view, p);
    const auto got = rt::texel(*msaa_shot, x, y);
    const auto want = rt::texel(*shot, x, y);
    for (std::size_t k = 0; k < 3; ++k) EXPECT_NEAR(got[k], want[k], 3) << "at " << x << "," << y << " channel " << k;
  }
}

// With "--smoke-order sprites" every sprite is a draw of its own, sorted by its own centre; the
// same sprites far to near give the same picture.
TEST(TyreSmokeGpu, PerSpriteOrderDrawsEachSpriteOnItsOwn) {
  QUOR_GPU_OR_SKIP(owner, rt::offscreen_app({}, true, register_kinds));
  App& app = *owner;
  add_smoke(app, Light{}, {{"SM33.tga", puff(), 16, 16}}, true);
  const auto target = rt::add_image(app, rt::target_image(64, 48));
  const auto view = rt::spawn_scene_camera(app, target, {0.1f, 0.1f, 0.1f, 1.0f}, {0, 1, 6}, {0, 1, 0});
  app.world().insert(view, ViewerCamera{});
  app.world().insert_resource(camera::AmbientLight{{1.0f, 1.0f, 1.0f}, 2000.0f});
  app.world().resource_mut<Shown>()->sprites = {
      sprite({-1.0f, 1.0f, 0.0f}, 1.0f, {1.0f, 0.4f, 0.2f, 1.0f}, 0),
      sprite({0.0f, 1.0f, 1.0f}, 1.0f, {0.2f, 1.0f, 0.4f, 1.0f}, 0),
      sprite({1.0f, 1.0f, 2.0f}, 1.0f, {0.3f, 0.4f, 1.0f, 1.0f}, 0),
  };
  const auto per_sprite = rt::screenshot(app, target, 4);
  ASSERT_TRUE(per_sprite.has_value());
  const TyreSmoke& smoke = *app.world().resource<TyreSmoke>();
  ASSERT_EQ(smoke.sprite_draws.size(), 3u);
  for (const Group& g : smoke.sprite_draws) EXPECT_EQ(g.quads.capacity(), 1u);
  // The group's own entity draws nothing in this order.
  EXPECT_EQ(smoke.groups.front().quads.capacity(), 0u);

  app.world().resource_mut<TyreSmoke>()->per_sprite = false;
  const auto grouped = rt::screenshot(app, target, 4);
  ASSERT_TRUE(grouped.has_value());
  int differing = 0;
  for (int y = 0; y < 48; ++y) {
    for (int x = 0; x < 64; ++x) {
      const auto a = rt::texel(*per_sprite, x, y);
      const auto b = rt::texel(*grouped, x, y);
      for (int k = 0; k < 3; ++k) differing += std::abs(a[k] - b[k]) > 1 ? 1 : 0;
    }
  }
  EXPECT_EQ(differing, 0);
  // The nearest sprite is over the others: its blue holds where it overlaps the green one.
  const auto [nx, ny] = rt::pixel_of(app, view, {0.6f, 1.0f, 2.0f});
  const auto near = rt::texel(*grouped, nx, ny);
  EXPECT_GT(near[2], near[1]);
}

// One sprite filling the middle of a front view, its texture plain white: the pixel's colour is
// the smoke's light and scale as the CPU computes them, within one step of 8 bits.
TEST(TyreSmokeGpu, LightAndScaleMatchTheCpuReference) {
  struct Case {
    const char* name;
    Light particle;
    bool directional;
    std::array<float, 3> towards_light;
    float illuminance;
    float ambient;
    float ev100;
  };
  const Light white;  // what a route without "lighting.xml" gives
  const Light tinted{{1.0f, 0.8f, 0.6f}, {0.2f, 0.3f, 0.4f}, {0.5f, 0.5f, 0.5f}};
  const Case cases[] = {
      {"white light, sun ahead", white, true, {0, 0, 1}, 2.0f, 0.2f, 0.0f},
      {"tinted, sun from the side", tinted, true, {1, 0, 0}, 1.5f, 0.3f, 0.0f},
      {"tinted, sun behind", tinted, true, {0, 0, -1}, 3.0f, 0.1f, 0.5f},
      {"white light, ambient only", white, false, {0, 1, 0}, 0.0f, 0.6f, 0.0f},
  };
  const std::array<float, 4> colour{0.8f, 0.7f, 0.6f, 1.0f};  // sRGB, opaque
  for (const Case& c : cases) {
    QUOR_GPU_OR_SKIP(owner, rt::offscreen_app({}, true, register_kinds));
    App& app = *owner;
    add_smoke(app, c.particle, {{"plain.tga", dds(4, [](auto, auto) { return std::array<std::uint8_t, 4>{255, 255, 255, 255}; }), 4, 4}});
    app.world().insert_resource(camera::AmbientLight{{1.0f, 1.0f, 1.0f}, c.ambient});
    if (c.directional) {
      light::DirectionalLight sun;
      sun.illuminance = c.illuminance;
      const quor_engine::math::Vec3 towards{c.towards_light[0], c.towards_light[1], c.towards_light[2]};
      // The light shines along its -Z: looking away from the way towards it.
      app.world().spawn_with(sun, GlobalTransform{Transform{}.looking_at(towards * -1.0f, std::fabs(towards.y) > 0.9f ? quor_engine::math::Vec3{0, 0, 1} : quor_engine::math::Vec3{0, 1, 0}).affine()});
    }
    const auto target = rt::add_image(app, rt::target_image(32, 32));
    const auto view = rt::spawn_front_camera(app, target, 8.0f);
    app.world().insert(view, ViewerCamera{});
    app.world().insert(view, camera::Exposure{c.ev100});
    app.world().resource_mut<Shown>()->sprites = {sprite({0, 0, 0}, 3.0f, colour, 0)};
    const auto shot = rt::screenshot(app, target, 4);
    ASSERT_TRUE(shot.has_value()) << c.name;

    smoke_light::Scene scene;
    scene.directional = c.directional;
    scene.light_colour = {c.illuminance, c.illuminance, c.illuminance};
    scene.towards_light = c.towards_light;
    scene.ambient = {c.ambient, c.ambient, c.ambient};
    scene.exposure = light::exposure(c.ev100);
    for (const auto& [x, y] : {std::pair{16, 16}, std::pair{9, 20}, std::pair{22, 11}}) {
      // The pixel's centre on the sprite, and the sphere normal there: the corners' normals
      // interpolated across the quad.
      const float px = (static_cast<float>(x) + 0.5f) * 0.25f - 4.0f;
      const float py = 4.0f - (static_cast<float>(y) + 0.5f) * 0.25f;
      smoke_light::Rgb base{};
      for (std::size_t k = 0; k < 3; ++k) base[k] = quor_engine::ui::node::srgb_to_linear(colour[k]);
      const auto expected = smoke_light::smoke_colour(base, {px / 3.0f, py / 3.0f, 1.0f}, c.particle, true, scene);
      const auto got = rt::texel(*shot, x, y);
      for (std::size_t k = 0; k < 3; ++k) {
        EXPECT_NEAR(got[k], rt::srgb_code(expected[k]), 1) << c.name << " pixel " << x << "," << y << " channel " << k;
      }
    }
  }
}

// Without "lighting.xml" the three colours are white, so the scale is the port light's
// luminance over 2.
TEST(TyreSmokeLight, WhiteLightScalesByHalfThePortLuminance) {
  smoke_light::Scene scene;
  scene.directional = true;
  scene.light_colour = {2.0f, 2.0f, 2.0f};
  scene.ambient = {0.2f, 0.2f, 0.2f};
  const float port = smoke_light::luminance(smoke_light::port_light(scene));
  // Facing the light: wrap 1, so the light is sun + ambient = 2.
  const auto out = smoke_light::smoke_colour({0.5f, 0.5f, 0.5f}, {0, 1, 0}, Light{}, true, scene);
  EXPECT_FLOAT_EQ(out[0], 0.5f * 2.0f * port / 2.0f);
  // The burnout rings' unlit ambient takes the place of the wrapped sun.
  const Light rings{{1.0f, 1.0f, 1.0f}, {1.0f, 1.0f, 1.0f}, {0.25f, 0.5f, 1.0f}};
  const auto unlit = smoke_light::smoke_colour({1.0f, 1.0f, 1.0f}, {0, 1, 0}, rings, false, scene);
  EXPECT_FLOAT_EQ(unlit[1], 0.5f * port / 2.0f);
}

// Motion capture of a scene with smoke: eight consecutive frames from the start tick on, each a
// numbered 8-bit RGB picture of the puffs rising, and their list.
TEST(TyreSmokeGpu, MotionCaptureWritesEightNumberedFramesOfRisingSmoke) {
  QUOR_GPU_OR_SKIP(owner, rt::offscreen_app({}, true, register_kinds));
  App& app = *owner;
  add_smoke(app, Light{}, {{"SM33.tga", puff(), 16, 16}});
  const auto target = rt::add_image(app, rt::target_image(96, 64));
  const auto view = rt::spawn_scene_camera(app, target, {0.35f, 0.45f, 0.6f, 1.0f}, {0, 1.5f, 6}, {0, 1.5f, 0});
  app.world().insert(view, ViewerCamera{});
  app.world().insert_resource(camera::AmbientLight{{1.0f, 1.0f, 1.0f}, 4000.0f});
  quor_fixtures::TempDir dir;
  motion_capture::Request request;
  request.start_tick = 5;
  request.frames = 8;
  request.output = dir.path() / "smoke.png";
  request.render_fps = 60;
  request.drive_ticks = 100;
  request.width = 96;
  request.height = 64;
  std::string printed;
  ::testing::internal::CaptureStdout();
  const auto installed = motion_capture::install(app, request);
  printed = ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(installed.has_value()) << installed.error();
  // The drive as a test double, a tick a frame: the puffs rise and grow as the ticks go.
  auto ticks = std::make_shared<std::uint64_t>(0);
  app.add_system_fn(quor_engine::Stage::update, "test::motion_capture",
                    motion_capture::capture_system([ticks](const quor_engine::ecs::World&) {
                      return std::optional<motion_capture::DriveClock>({*ticks, false});
                    }));
  ::testing::internal::CaptureStdout();
  for (int frame = 0; frame < 60 && app.world().resource<motion_capture::Motion>()->captured < 8; ++frame) {
    ++*ticks;
    const float t = static_cast<float>(*ticks - 4) * 0.1f;
    app.world().resource_mut<Shown>()->sprites = {
        sprite({-1.2f, 0.4f + t, 0.0f}, 0.9f + 0.3f * t, {0.9f, 0.9f, 0.9f, 0.9f}, 0, 0, t),
        sprite({1.0f, 0.2f + 0.7f * t, 0.5f}, 0.7f + 0.2f * t, {0.7f, 0.7f, 0.75f, 0.8f}, 0, 0, -t),
    };
    app.update();
  }
  printed += ::testing::internal::GetCapturedStdout();
  EXPECT_NE(printed.find("\nmotion_capture complete=true frames=8\n"), std::string::npos) << printed;
  const auto frames = dir.path() / "smoke-frames";
  std::vector<std::vector<std::uint8_t>> pixels;
  for (std::uint32_t i = 0; i < 8; ++i) {
    const auto bytes = quor_base::file::read(frames / motion_capture::frame_name(i), 1 << 20);
    ASSERT_TRUE(bytes.has_value()) << motion_capture::frame_name(i);
    EXPECT_EQ((*bytes)[24], 8u) << "8 bits: " << motion_capture::frame_name(i);
    EXPECT_EQ((*bytes)[25], 2u) << "RGB: " << motion_capture::frame_name(i);
    const auto png = quor_engine::render::png::decode(*bytes);
    ASSERT_TRUE(png.has_value());
    EXPECT_EQ(png->width, 96u);
    EXPECT_EQ(png->height, 64u);
    pixels.push_back(png->rgba);
  }
  // The smoke moves from frame to frame.
  for (std::size_t i = 1; i < pixels.size(); ++i) EXPECT_NE(pixels[i], pixels[i - 1]) << "frame " << i;
  const auto list = quor_base::file::read(frames / "frames.txt", 1 << 20);
  ASSERT_TRUE(list.has_value());
  const std::string text(list->begin(), list->end());
  EXPECT_EQ(text.substr(0, text.find('\n')), motion_capture::frames_header);
  EXPECT_NE(text.find("frame=0 tick=5 "), std::string::npos) << text;
  if (const char* keep = std::getenv("QUOR_MOTION_FRAMES_KEEP")) {
    std::filesystem::copy(frames, keep, std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing);
  }
}


// The live smoke boundary over the reduced smoke buffer: the five groups' draws are held back
// from the buffer's own pass, drawn into it again after the transparent pass and composed over
// the scene, so that the smoke lies over the blue glass in front of it; the side phase is put
// back after every frame.
TEST(TyreSmokeGpu, TheLiveBoundaryReplaysTheReducedSmokeAfterTheTransparentPass) {
  QUOR_GPU_OR_SKIP(owner, rt::offscreen_app({}, true, register_kinds));
  App& app = *owner;
  std::vector<ts::TextureEntry> textures;
  for (int i = 0; i < 5; ++i) textures.push_back({"S" + std::to_string(i) + ".tga", puff(), 16, 16});
  add_smoke(app, Light{{1.0f, 0.9f, 0.8f}, {0.35f, 0.35f, 0.4f}, {0.5f, 0.5f, 0.5f}}, std::move(textures));
  app.world().resource_mut<TyreSmoke>()->library = std::make_shared<ts::Library>([] {
    ts::Library l;
    for (int i = 0; i < 5; ++i) l.textures.push_back("S" + std::to_string(i) + ".tga");
    l.atlas_layouts.assign(5, {1, 1});
    return l;
  }());
  ASSERT_EQ(app.world().resource<TyreSmoke>()->groups.size(), 5u);
  ::testing::internal::CaptureStdout();
  ASSERT_TRUE(smoke_reduced::install(app));
  (void)::testing::internal::GetCapturedStdout();
  smoke_boundary::mark_groups(app.world());
  const smoke_boundary::live::State state;
  ASSERT_TRUE(smoke_boundary::install_steps(app, std::nullopt, state, true));

  app.world().insert_resource(camera::AmbientLight{{1.0f, 1.0f, 1.0f}, 300.0f});
  light::DirectionalLight sun;
  sun.illuminance = 3000.0f;
  app.world().spawn_with(sun, GlobalTransform{Transform::from_translation({0, 0, 0}).looking_at({-1, -2, -1}, {0, 1, 0}).affine()});
  material::StandardMaterial ground;
  ground.base_colour = {0.25f, 0.3f, 0.2f, 1.0f};
  ground.perceptual_roughness = 1.0f;
  ground.cull.reset();
  rt::spawn_drawn(app, rt::add_mesh(app, mesh::quad(8.0f, 8.0f)), rt::add_material(app, ground),
                  Transform{{}, quor_engine::math::Quat::from_axis_angle({1, 0, 0}, -1.5707964f), {1, 1, 1}}.affine());
  material::StandardMaterial glass;
  glass.base_colour = {0.1f, 0.2f, 0.9f, 0.7f};
  glass.unlit = true;
  glass.alpha_mode = material::AlphaMode::blend;
  glass.cull.reset();
  rt::spawn_drawn(app, rt::add_mesh(app, mesh::quad(0.5f, 0.5f)), rt::add_material(app, glass),
                  Transform{{-1.0f, 1.2f, 3.0f}, {}, {3.0f, 1.2f, 1.0f}}.affine());
  const auto target = rt::add_image(app, rt::target_image(128, 96));
  const auto view = rt::spawn_scene_camera(app, target, {0.4f, 0.5f, 0.7f, 1.0f}, {0, 3, 9}, {0, 1, 0});
  app.world().insert(view, ViewerCamera{});
  app.world().insert(view, camera::Exposure{9.7f});
  app.world().resource_mut<Shown>()->sprites = {
      sprite({-2.5f, 1.3f, 0.0f}, 1.1f, {0.9f, 0.9f, 0.9f, 0.95f}, 0), sprite({-1.0f, 1.2f, 0.0f}, 1.0f, {0.9f, 0.9f, 0.9f, 0.95f}, 1),
      sprite({0.5f, 1.1f, 0.0f}, 0.9f, {0.8f, 0.8f, 0.8f, 0.9f}, 2), sprite({2.0f, 1.0f, 0.0f}, 0.9f, {0.7f, 0.7f, 0.7f, 0.9f}, 3),
      sprite({3.2f, 0.9f, -1.0f}, 0.8f, {0.9f, 0.9f, 0.95f, 0.9f}, 4),
  };
  const auto shot = rt::screenshot(app, target, 4);
  ASSERT_TRUE(shot.has_value());
  const auto counters = state.counters();
  EXPECT_EQ(counters.error, std::nullopt);
  EXPECT_GT(counters.replayed, 0u);
  EXPECT_EQ(counters.fallback_counts, (std::array<std::uint64_t, smoke_boundary::live::fallback_count>{}));
  // The groups stayed in the side phase, back on their own draws.
  const auto ids = rt::render(app).world().resource<smoke_boundary::Steps>()->ids;
  rt::render(app).world().query<const quor_engine::render::phase::ViewPhases>().for_each(
      [&](quor_engine::ecs::Entity, const quor_engine::render::phase::ViewPhases& phases) {
        const auto& side = phases[quor_engine::render::phase::Kind::side].items();
        EXPECT_EQ(side.size(), 5u);
        for (const auto& item : side) EXPECT_EQ(item.draw_function, ids.side_standard);
      });
  // The smoke over the glass: grey, not the glass's blue.
  const auto [x, y] = rt::pixel_of(app, view, {-1.0f, 1.4f, 0.0f});
  const auto over_glass = rt::texel(*shot, x, y);
  EXPECT_LT(over_glass[2], over_glass[0] + 60) << "the smoke over the blue glass";
  const std::string diff = rt::check_golden("smoke_boundary_reduced", *shot);
  EXPECT_TRUE(diff.empty()) << diff;

  // Four samples: the reduced composition after the transparent pass has no resolve of its own,
  // so the automatic kind says once that the view does not allow it and draws the ordinary way.
  QUOR_GPU_OR_SKIP(msaa_owner, rt::offscreen_app({}, true, register_kinds));
  App& msaa = *msaa_owner;
  if ((rt::render(msaa).world().resource<quor_engine::render::app::RenderDevice>()->device->features().colour_sample_counts & 4u) == 0) {
    GTEST_SKIP() << "no four-sample colour targets";
  }
  std::vector<ts::TextureEntry> again;
  for (int i = 0; i < 5; ++i) again.push_back({"S" + std::to_string(i) + ".tga", puff(), 16, 16});
  add_smoke(msaa, Light{}, std::move(again));
  ::testing::internal::CaptureStdout();
  ASSERT_TRUE(smoke_reduced::install(msaa));
  (void)::testing::internal::GetCapturedStdout();
  smoke_boundary::mark_groups(msaa.world());
  const smoke_boundary::live::State sampled;
  ASSERT_TRUE(smoke_boundary::install_steps(msaa, std::nullopt, sampled, true));
  rt::render(msaa).world().insert_resource(smoke_boundary::live::LiveProfile{2});
  const auto msaa_target = rt::add_image(msaa, rt::target_image(64, 48));
  const auto msaa_view = rt::spawn_scene_camera(msaa, msaa_target, {0.4f, 0.5f, 0.7f, 1.0f}, {0, 3, 9}, {0, 1, 0});
  msaa.world().insert(msaa_view, ViewerCamera{});
  msaa.world().insert(msaa_view, camera::Msaa::Sample4);
  msaa.world().resource_mut<Shown>()->sprites = app.world().resource<Shown>()->sprites;
  ::testing::internal::CaptureStdout();
  ASSERT_TRUE(rt::screenshot(msaa, msaa_target, 4).has_value());
  const std::string printed = ::testing::internal::GetCapturedStdout();
  const std::string said = "smoke_boundary_live event=unsupported_capability mode=automatic frame=";
  const auto first = printed.find(said);
  ASSERT_NE(first, std::string::npos) << printed;
  EXPECT_EQ(printed.find(said, first + 1), std::string::npos) << printed;
  const auto msaa_counters = sampled.counters();
  EXPECT_EQ(msaa_counters.error, std::nullopt);
  EXPECT_EQ(msaa_counters.replayed, 0u);
  EXPECT_GT(msaa_counters.fallback_counts[static_cast<std::size_t>(smoke_boundary::live::Fallback::attachment)], 0u);
}

}  // namespace
}  // namespace quor_app::tyre_smoke
