// The sky dome and the light-shaft cards on the device: the sample's dome behind a near
// triangle against a reviewed golden, the dome's tone against its CPU formula, and the shaft
// alpha's distance, near-plane and facing terms against their CPU reference.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>

#include "quor_app/graphics/textures/texture_upload.hpp"
#include "quor_app/scene/sky/light_shafts.hpp"
#include "quor_app/scene/sky/sky.hpp"
#include "quor_app/scene/sky/sky_environment.hpp"
#include "quor_base/result.hpp"
#include "quor_engine/render/resources/shader.hpp"
#include "quor_engine/render/testing/render_harness.hpp"
#include "quor_engine/scene/transform.hpp"
#include "quor_fixtures/render/sky_package.hpp"
#include "quor_formats/container/pssg.hpp"
#include "quor_formats/render/sky.hpp"

namespace {

namespace material = quor_engine::render::material;
namespace render = quor_engine::render;
namespace testing = quor_engine::render::testing;
namespace sky = quor_app::sky;
namespace shafts = quor_app::light_shafts;
using quor_engine::App;
using quor_engine::image::Image;
using quor_engine::image::TextureFormat;

// The app factory of each test here takes this as its set-up step. Both kinds are registered
// whichever test runs, though the dome tests draw no shaft card and the shaft test sets up no
// dome.
void register_kinds(App& app) {
  auto& kinds = app.world().insert_resource_if_absent<material::Kinds>();
  quor_base::must(kinds.add(sky::extension()));
  quor_base::must(kinds.add(shafts::extension()));
}

// The sky of a package description as the installation builds it, showing `look`.
sky::SourceSky source_sky(const quor_fixtures::pssg::SkyDescription& description, const sky::SkyLook& look) {
  // The description is written out as package bytes and read back, so the dome's geometry and
  // textures reach the test through the same parser as a real package.
  const auto bytes = quor_fixtures::pssg::sky_package(description);
  const auto tree = quor_base::must(quor_formats::pssg::read_tree(bytes));
  const auto package = quor_base::must(quor_formats::sky::read(tree));
  sky::SourceSky out;
  out.positions = package.positions;
  out.uvs = package.uvs;
  out.indices = package.indices;
  // The count and the images come from the same slot list, and the loop below pushes one image per
  // slot in slot order, so a slot's index is also its image's index.
  out.slot_count = static_cast<std::uint32_t>(package.slots.size());
  quor_engine::image::ImageSampler sampler;
  // Clamping in v keeps filtering at the dome's top and bottom from blending in the texture's
  // opposite edge. The other sampler settings keep their defaults.
  sampler.address_v = quor_engine::image::SamplerAddress::clamp_to_edge;
  for (std::size_t i = 0; i < package.slots.size(); ++i) {
    out.slot_images.push_back(
        quor_base::must(quor_app::texture_upload::image_with_color_space(package.texture(i).validated_dds().bytes, sampler, true)));
  }
  out.look = look;
  return out;
}

// What a test needs after the scene is built: the image to read back, and the camera through which
// a world point is turned into a pixel of that image.
struct DomeScene {
  quor_engine::assets::Handle<Image> target;
  quor_engine::ecs::Entity camera;
};

// The dome and a red triangle 5 m ahead of a camera at the dome's centre, looking a little up.
DomeScene dome_scene(App& app, sky::SourceSky source, std::uint32_t width, std::uint32_t height) {
  // The shaders go into the render world, the source into the main one. `setup` is handed nothing
  // but the main world, so the source has to be inserted before it is called.
  sky::add_shaders(*testing::render(app).world().resource_mut<render::shader::Shaders>());
  app.world().insert_resource(std::move(source));
  // EXPECT and not ASSERT, because a fatal assertion returns without a value and this function
  // returns a scene.
  EXPECT_TRUE(sky::setup(app.world()));
  DomeScene s;
  s.target = testing::add_image(app, testing::target_image(width, height));
  render::view::Projection projection;
  projection.kind = render::view::Perspective{1.2f, 0.1f, 100.0f};
  s.camera = testing::spawn_scene_camera(app, s.target, {0, 0, 0, 1}, {0, 0, 0}, {0, 0.35f, -1}, projection);
  material::StandardMaterial red;
  // Unlit, so the triangle's pixels are the plain base colour and a test can ask for exactly 255,
  // 0, 0.
  red.unlit = true;
  red.base_colour = {1, 0, 0, 1};
  // With culling off the triangle is drawn whichever way its corners wind.
  red.cull.reset();
  render::mesh::Mesh triangle;
  triangle.set_f32x3(render::mesh::attribute::position, std::vector<quor_engine::math::Vec3>{{-1, 0, -5}, {1, 0, -5}, {0, 2, -5}});
  triangle.indices = std::vector<std::uint16_t>{0, 1, 2};
  testing::spawn_drawn(app, testing::add_mesh(app, std::move(triangle)), testing::add_material(app, red),
                       quor_engine::transform::Transform{}.affine());
  return s;
}

// One exact texel shows the depth order between dome and triangle; the golden image then covers
// the rest of the picture. A failure of the first points at ordering, a failure of the second
// alone at the dome's look.
TEST(SkyDomeDraw, TheSamplesDomeLiesBehindANearTriangleAsTheReviewedGolden) {
  QUOR_GPU_OR_SKIP(owner, testing::offscreen_app({}, true, register_kinds));
  App& app = *owner;
  const DomeScene s = dome_scene(app, source_sky(quor_fixtures::pssg::sample_sky(), {0, 0, 0.0f, 1.25f, 1.0f}), 96, 64);
  const auto shot = testing::screenshot(app, s.target);
  ASSERT_TRUE(shot.has_value());
  // At height 0.6 the triangle, 2 high and 2 wide at its base, still spans x from -0.7 to 0.7, so
  // the point at x = 0 lies well inside it and away from blended edges.
  const auto [x, y] = testing::pixel_of(app, s.camera, {0, 0.6f, -5});
  EXPECT_EQ(testing::texel(*shot, x, y), (std::array<std::uint8_t, 4>{255, 0, 0, 255})) << "the dome never covers it";
  const std::string diff = testing::check_golden("source_sky_dome", *shot);
  EXPECT_TRUE(diff.empty()) << diff;
}

// With a texture of one colour, neither the uv nor the filtering matters: the dome has the same
// expected colour wherever it is seen, and only the tone formula is under test.
TEST(SkyDomeDraw, TheDomesColourIsTheToneOfItsTexture) {
  QUOR_GPU_OR_SKIP(owner, testing::offscreen_app({}, true, register_kinds));
  App& app = *owner;
  auto plain = quor_fixtures::pssg::sample_sky();
  // The colour is packed in 5, 6 and 5 bits: 16, 32 and 16. Widening repeats the top bits below:
  // 16 * 8 + 4 = 132 and 32 * 4 + 2 = 130.
  plain.textures = {quor_fixtures::pssg::block_texture("sample_sky", 16, 16, {0x8410})};
  const sky::SkyLook look{0, 0, 0.0f, 1.5f, 0.8f};
  const DomeScene s = dome_scene(app, source_sky(plain, look), 32, 32);
  const auto shot = testing::screenshot(app, s.target);
  ASSERT_TRUE(shot.has_value());
  // 0x8410 widens to (132, 130, 132).
  const auto toned = sky::shade({quor_app::sky_environment::linear(132), quor_app::sky_environment::linear(130),
                                 quor_app::sky_environment::linear(132)},
                                {0, 0, 0}, look);
  // `shade` works on linear values, so its result is coded back to sRGB bytes before it is
  // compared with the texels.
  const std::array<std::uint8_t, 3> expected{testing::srgb_code(toned[0]), testing::srgb_code(toned[1]),
                                             testing::srgb_code(toned[2])};
  // The points have to miss the triangle. Its tip stands atan(2 / 5), about 21.8 degrees, above
  // the horizon and the camera looks up by atan(0.35), about 19.3, so the tip is just above the
  // middle of the image. Rows 1 to 12 of 32 lie higher still and show the dome alone.
  for (const auto& [x, y] : {std::pair{1, 1}, std::pair{30, 2}, std::pair{16, 4}, std::pair{2, 12}}) {
    const auto t = testing::texel(*shot, x, y);
    for (std::size_t c = 0; c < 3; ++c) EXPECT_NEAR(t[c], expected[c], 1) << x << "," << y << " channel " << c;
    EXPECT_EQ(t[3], 255);
  }
}

// Shaft cards of a white texture seen from the origin: one per case, each filling its own cell.
TEST(LightShaftDraw, TheAlphaMatchesItsCpuReference) {
  QUOR_GPU_OR_SKIP(owner, testing::offscreen_app({}, true, register_kinds));
  App& app = *owner;
  shafts::add_shader(*testing::render(app).world().resource_mut<render::shader::Shaders>());
  Image white;
  white.width = white.height = 4;
  // White decodes to 1 in every channel, so the texture leaves the shaft's own alpha unchanged.
  white.format = TextureFormat::Rgba8UnormSrgb;
  white.data.assign(4 * 4 * 4, 255);
  const auto texture = testing::add_image(app, white);
  // This target has no sRGB curve. An alpha of 0.5 over black reads back as about 128 here, where
  // an sRGB target would store about 188.
  const auto target = testing::add_image(app, testing::target_image(64, 64, TextureFormat::Rgba8Unorm));
  render::view::Projection projection;
  projection.kind = render::view::Perspective{1.2f, 0.05f, 200.0f};
  const auto camera = testing::spawn_scene_camera(app, target, {0, 0, 0, 1}, {0, 0, 0}, {0, 0, -1}, projection);

  struct Case {
    const char* what;
    float distance;
    float tilt;  // radians the card turns about its vertical axis
    bool edge_on = false;  // its normals lie across the view ray, whatever the card's turn
  };
  // The order matters: the checks at the end of the test name cases 0, 4 and 5 by index.
  const std::vector<Case> cases = {{"near the eye", 0.5f, 0.0f},   {"ahead", 4.0f, 0.0f},  {"turned", 6.0f, 0.9f},
                                   {"in the fade", 15.0f, 0.0f},   {"past the fade", 25.0f, 0.0f},
                                   {"edge-on", 8.0f, 0.0f, true}};
  shafts::Shaft shaft;
  shaft.colour = {1, 1, 1, 1};
  shaft.controls = {0.0f, 1.0f, 1.0f, 0.0f};  // no strength: the body is the shape's alpha, 1
  // The fade runs from 10 to 20, so the card at 15 is inside it, the one at 25 beyond it, and
  // those at 4, 6 and 8 short of it.
  shaft.motion = {0, 0, 10.0f, 20.0f};
  material::StandardMaterial base;
  base.base_colour_texture = texture;
  // The centre finds the card's pixel in the shot; the fragment is what the CPU reference is
  // evaluated on for that same point.
  struct Placed {
    quor_engine::math::Vec3 centre;
    shafts::Fragment fragment;
  };
  std::vector<Placed> placed;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    // A card in the direction of its own screen cell, turned by the tilt.
    const float column = -0.45f + 0.3f * static_cast<float>(i % 4);
    // `i / 4` is an integer division, so the first four cases share the upper row and the rest go
    // to the lower one. Case 5 gets column -0.15 and row -0.25.
    const float row = 0.25f - 0.5f * static_cast<float>(i / 4);
    const quor_engine::math::Vec3 dir = quor_engine::math::normalize({column, row, -1.0f});
    const quor_engine::math::Vec3 centre{dir.x * c.distance, dir.y * c.distance, dir.z * c.distance};
    // The size grows with the distance, so each card takes up about the same part of the view:
    // half a side is 0.02 at 0.5 and 1 at 25. That keeps neighbours, 0.3 apart in direction, from
    // overlapping.
    const float half = 0.04f * c.distance;
    render::mesh::Mesh card;
    const float cs = std::cos(c.tilt), sn = std::sin(c.tilt);
    // The corners are turned about the vertical axis here, not by the transform, which just moves
    // the card to its centre. The card's x axis becomes (cs, 0, -sn), at right angles to the
    // normal (sn, 0, cs).
    card.set_f32x3(render::mesh::attribute::position,
                   std::vector<quor_engine::math::Vec3>{{-half * cs, -half, half * sn}, {half * cs, -half, -half * sn},
                                                        {half * cs, half, -half * sn}, {-half * cs, half, half * sn}});
    // (-dir.z, 0, dir.x) has a zero dot product with `dir`. For the edge-on case only the normal
    // attribute changes; the card itself stays broad to the camera, so its pixel is still covered
    // and the facing term alone decides the result.
    const quor_engine::math::Vec3 normal =
        c.edge_on ? quor_engine::math::normalize({-dir.z, 0.0f, dir.x}) : quor_engine::math::Vec3{sn, 0, cs};
    card.set_f32x3(render::mesh::attribute::normal, std::vector<quor_engine::math::Vec3>(4, normal));
    card.set_f32x2(render::mesh::attribute::uv0, std::vector<std::array<float, 2>>{{0, 1}, {1, 1}, {1, 0}, {0, 0}});
    card.indices = std::vector<std::uint16_t>{0, 1, 2, 0, 2, 3};
    testing::spawn_drawn(app, testing::add_mesh(app, std::move(card)), testing::add_material(app, shafts::shaft_material(base, shaft)),
                         quor_engine::transform::Transform::from_translation(centre).affine());
    // The reference gets the same centre and normal as the mesh, so at the centre pixel both sides
    // work from the same input.
    placed.push_back({centre, {{centre.x, centre.y, centre.z}, {normal.x, normal.y, normal.z}, {0, 0, 0}, 1.0f}});
  }
  const auto shot = testing::screenshot(app, target);
  ASSERT_TRUE(shot.has_value());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto [x, y] = testing::pixel_of(app, camera, placed[i].centre);
    const float a = shafts::alpha(shaft, 1.0f, placed[i].fragment);
    // White over black: the drawn value is the alpha (a linear target).
    const auto t = testing::texel(*shot, x, y);
    EXPECT_NEAR(t[0], std::lround(a * 255.0f), 1) << cases[i].what << " alpha " << a;
  }
  // These pin the reference itself. Without them the comparison above would also pass if shader
  // and CPU shared the same mistake at the near, far and edge-on ends.
  EXPECT_EQ(shafts::alpha(shaft, 1.0f, placed[0].fragment), 0.0f);
  EXPECT_EQ(shafts::alpha(shaft, 1.0f, placed[4].fragment), 0.0f);
  EXPECT_EQ(shafts::alpha(shaft, 1.0f, placed[5].fragment), 0.0f);
}

}  // namespace
