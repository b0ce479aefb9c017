/*
 * Checks the water rendering on an offscreen GPU app in three ways: pixels of drawn ponds against
 * the same shading done on the CPU, the six layers of a captured probe cube against known wall
 * colours, and a sample pond against a golden picture. The helpers above the first test build
 * inputs small enough to recompute by hand, namely one-texel normal maps, a cube with one texel a
 * face and quads with a single normal and colour. Both water-drawing tests register the water
 * extension through the app's setup callback and add its shaders to the render world before
 * anything is drawn. The two probe tests install the probe first, run the app until its capture
 * state is done, and only then read the cube back or take the screenshot.
 */
#include "quor_app/scene/water/water.hpp"
#include "quor_app/scene/water/water_probe.hpp"
#include "quor_app/camera/orbit.hpp"
#include "quor_app/cars/matrix4.hpp"
#include "quor_app/graphics/textures/texture_upload.hpp"
#include "quor_fixtures/core/temp_dir.hpp"
#include "quor_fixtures/install/sample_install.hpp"
#include "quor_tools/race/route.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "quor_base/result.hpp"
#include "quor_engine/render/capture.hpp"
#include "quor_engine/render/resources/shader.hpp"
#include "quor_engine/scene/camera.hpp"
#include "quor_engine/render/testing/render_harness.hpp"
#include "quor_engine/scene/transform.hpp"

namespace {

namespace water = quor_app::water;
namespace material = quor_engine::render::material;
namespace render = quor_engine::render;
namespace testing = quor_engine::render::testing;
namespace math = quor_engine::math;
using math::Vec3;
using quor_engine::App;
using quor_engine::image::Image;
using quor_engine::image::SamplerFilter;
using quor_engine::image::TextureFormat;

// One texel a face, in face order +X, -X, +Y, -Y, +Z, -Z of the sampling direction.
constexpr std::array<std::array<std::uint8_t, 4>, 6> cube_faces{{
    {255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}, {255, 255, 0, 255}, {0, 255, 255, 255}, {255, 0, 255, 255}}};

// The data is the six faces' texels end to end, 6 x 4 = 24 bytes, in the layer order cube_lookup
// indexes. Nearest filtering keeps a sample to one face's pure colour, so the CPU side needs no
// blending across edges.
Image cube_image() {
  Image out;
  out.layers = 6;
  out.dimension = quor_engine::image::Dimension::cube;
  out.format = TextureFormat::Rgba8Unorm;
  out.sampler.mag = out.sampler.min = out.sampler.mipmap = SamplerFilter::nearest;
  for (const auto& face : cube_faces) out.data.insert(out.data.end(), face.begin(), face.end());
  return out;
}

// CPU twin of sampling cube_image: the component of largest magnitude picks the axis and its sign
// picks the face. For (0.5, -0.7, 0.1) the y axis wins with a negative sign, giving face 3 and the
// colour (1, 1, 0). On a tie x goes before y and y before z, and d need not be normalised because
// only the comparisons and signs matter.
water::Point cube_lookup(water::Point d) {
  const float ax = std::abs(d[0]), ay = std::abs(d[1]), az = std::abs(d[2]);
  std::size_t face = 0;
  if (ax >= ay && ax >= az) {
    face = d[0] > 0 ? 0 : 1;
  } else if (ay >= az) {
    face = d[1] > 0 ? 2 : 3;
  } else {
    face = d[2] > 0 ? 4 : 5;
  }
  const auto& t = cube_faces[face];
  return {t[0] / 255.0f, t[1] / 255.0f, t[2] / 255.0f};
}

// The unorm format hands the shader each byte as byte / 255 with no sRGB curve, which is the
// decoding the pond test repeats when it works out its tap.
Image texel_image(std::array<std::uint8_t, 4> texel) {
  Image out;
  out.format = TextureFormat::Rgba8Unorm;
  out.sampler.mag = out.sampler.min = out.sampler.mipmap = SamplerFilter::nearest;
  out.data.assign(texel.begin(), texel.end());
  return out;
}

// Passed to offscreen_app as its setup callback. An existing Kinds resource is kept and added to,
// not replaced.
void register_water(App& app) {
  auto& kinds = app.world().insert_resource_if_absent<material::Kinds>();
  quor_base::must(kinds.add(water::extension()));
}

// A quad facing the camera, its normal turned, with one vertex colour.
quor_engine::render::mesh::Mesh pond(Vec3 normal, std::array<float, 4> colour) {
  auto m = quor_engine::render::mesh::quad(1.0f, 1.0f);
  m.set_f32x3(quor_engine::render::mesh::attribute::normal, std::vector<Vec3>(4, normal));
  m.set_f32x4(quor_engine::render::mesh::attribute::colour, std::vector<std::array<float, 4>>(4, colour));
  // Tangents are generated after the normals are replaced, so that they belong to the turned
  // normals and not to the quad's own.
  quor_base::must(m.generate_tangents());
  return m;
}

// The mesh must already have tangents, as pond's meshes do, since the attribute is read without a
// null check. The first vertex stands for the whole quad because its four vertices share one
// normal. The fourth component is read but dropped.
water::Point first_tangent(const quor_engine::render::mesh::Mesh& m) {
  const auto* t = m.get(quor_engine::render::mesh::attribute::tangent);
  std::array<float, 4> v{};
  std::memcpy(v.data(), t->bytes.data(), sizeof v);
  return {v[0], v[1], v[2]};
}

// Needs a vector of non-zero length, since it divides by it.
water::Point normalized(water::Point p) {
  const float l = std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
  return {p[0] / l, p[1] / l, p[2] / l};
}

// Four ponds of one material each, their normals, vertex colours and normal maps differing,
// drawn by the water shader and computed on the CPU.
TEST(WaterShader, ThePondsMatchTheCpuSteps) {
  QUOR_GPU_OR_SKIP(owner, testing::offscreen_app({}, true, register_water));
  App& app = *owner;
  water::add_shaders(*testing::render(app).world().resource_mut<render::shader::Shaders>());

  // 64 pixels cover a view 16 units high, so one unit is 4 pixels; the pixel-to-world sum further
  // down relies on both numbers.
  const auto target = testing::add_image(app, testing::target_image(64, 64, TextureFormat::Rgba8Unorm));
  const auto camera = testing::spawn_front_camera(app, target, 16.0f);
  const auto cube = testing::add_image(app, cube_image());

  water::Definition d;
  d.constants = {{"deepColour", {0.2f, 0.3f, 0.6f}},      {"waterAmount", {0.8f}},
                 {"shallowColour", {0.5f, 0.7f, 0.4f}},   {"bumpHeight", {0.9f}},
                 {"reflectionColour", {0.9f, 1.0f, 0.8f}}, {"reflectionAmount", {0.6f}},
                 {"fresnelBias", {0.2f}},                 {"fresnelPower", {2.0f}}};
  // Made from the same definition that goes into each pond's material, so the CPU steps and the
  // shader start from the same constants.
  const auto u = water::uniforms(d);

  struct Placed {
    const char* what;
    Vec3 centre;
    Vec3 normal;
    std::array<float, 4> colour;
    std::array<std::uint8_t, 4> normal_texel;
  };
  const std::vector<Placed> placed{
      {"flat map, facing", {-2.5f, 2.5f, 0}, {0, 0, 1}, {1, 0, 1, 1}, {128, 128, 255, 255}},
      {"tilted map, facing", {2.5f, 2.5f, 0}, {0, 0, 1}, {1, 0, 1, 1}, {220, 90, 200, 255}},
      {"tilted map, turned", {-2.5f, -2.5f, 0}, math::normalize({0.6f, 0.3f, 1.0f}), {1, 0.25f, 1, 1},
       {60, 200, 180, 255}},
      {"green stops the bump", {2.5f, -2.5f, 0}, math::normalize({-0.4f, 0.5f, 1.0f}), {1, 1, 1, 1},
       {220, 90, 200, 255}},
  };
  // Kept in step with placed: entry i is the tangent of pond i, taken from the very mesh that is
  // uploaded.
  std::vector<water::Point> tangents;
  for (const Placed& p : placed) {
    const auto mesh = pond(p.normal, p.colour);
    tangents.push_back(first_tangent(mesh));
    const auto map = testing::add_image(app, texel_image(p.normal_texel));
    testing::spawn_drawn(app, testing::add_mesh(app, mesh), testing::add_material(app, water::water_material(d, map, cube)),
                         quor_engine::transform::Transform{p.centre}.affine());
  }
  const auto shot = testing::screenshot(app, target);
  ASSERT_TRUE(shot.has_value());

  for (std::size_t i = 0; i < placed.size(); ++i) {
    const Placed& p = placed[i];
    water::Point tap{};
    // Unpacks a byte from 0..255 to -1..1. 220 becomes about 0.725 and 90 about -0.294, while 128
    // becomes about 0.004, so even the flat map leans very slightly.
    for (int k = 0; k < 3; ++k) tap[k] = p.normal_texel[k] / 255.0f * 2.0f - 1.0f;
    for (const float dx : {-0.75f, 0.0f, 0.75f}) {
      for (const float dy : {-0.75f, 0.0f, 0.75f}) {
        const auto [x, y] = testing::pixel_of(app, camera, {p.centre.x + dx, p.centre.y + dy, 0.0f});
        // The shader runs at pixel centres, so the CPU must shade the centre of the chosen pixel
        // and not the point asked for. Column 22 has its centre at 22.5 / 4 - 8 = -2.375, though
        // the pond's centre is at -2.5. Rows count downwards, hence the reversed sign for y.
        const water::Point at{(static_cast<float>(x) + 0.5f) / 4.0f - 8.0f, 8.0f - (static_cast<float>(y) + 0.5f) / 4.0f,
                              0.0f};
        water::ShadeInput in;
        in.normal = {p.normal.x, p.normal.y, p.normal.z};
        in.tangent = tangents[i];
        in.colour = p.colour;
        // The direction from an eye at (0, 0, 5) to the shaded point, so it differs from pixel to
        // pixel.
        in.incident = normalized({at[0], at[1], at[2] - 5.0f});
        // Three taps of one texel: their sum normalised is the texel's direction.
        in.n = normalized(tap);
        const auto r = water::reflected(in, u.at(water::binding::shallow)[3]);
        // The reflected direction's z is negated before the lookup because the cube is stored
        // mirrored in z; without it, directions that are mostly along z would take the opposite
        // face's colour.
        const auto want = water::shade(in, u, cube_lookup({r[0], r[1], -r[2]}));
        const auto got = testing::texel(*shot, x, y);
        for (int ch = 0; ch < 3; ++ch) {
          // The target holds only 0..1, so the expected value is clamped first. The tolerance is
          // one step of an 8-bit channel plus a little for float error.
          EXPECT_NEAR(got[ch] / 255.0f, std::clamp(want[ch], 0.0f, 1.0f), 1.0f / 255.0f + 1e-4f)
              << p.what << " at (" << dx << ", " << dy << ") channel " << ch;
        }
      }
    }
  }
}

namespace probe_walls {

namespace water_probe = quor_app::water_probe;

// Indexed by cube layer below, so its order has to be that of the layers, with -Z before +Z.
constexpr const auto& wall_colours = testing::cube_wall_colours;

// The wall test draws no water material, so its app needs no extension registered.
void register_nothing(App&) {}

// Each face camera looks along its face's direction (+X, -X, +Y, -Y, -Z, +Z) and its picture
// goes into the cube's layer of that number, so layers 4 and 5 hold the world's -Z and +Z: the
// z mirror the lookups turn round.
TEST(WaterProbeCapture, AProbeAmongSixWallsSeesEachWallInItsFace) {
  QUOR_GPU_OR_SKIP(owner, testing::offscreen_app({}, true, register_nothing));
  App& app = *owner;
  // The walls and the probe share this point. It lies away from the world's origin, so the
  // position passed to install matters to the result.
  const Vec3 origin{3, 2, -1};
  testing::spawn_cube_walls(app, origin);
  const auto view_target = testing::add_image(app, testing::target_image(16, 16, TextureFormat::Rgba8Unorm));
  const auto viewer = testing::spawn_front_camera(app, view_target, 4.0f);
  app.world().insert(viewer, quor_app::ViewerCamera{});
  app.world().insert(viewer, quor_engine::camera::Exposure{0.0f});
  std::vector<water_probe::ImageHandle> cubes;
  ::testing::internal::CaptureStdout();
  cubes = water_probe::install(app, {{origin.x, origin.y, origin.z}});
  ASSERT_EQ(cubes.size(), 1u);
  const bool done = testing::run_until(
      app, [&] { return app.world().resource<water_probe::Capture>()->state == water_probe::State::done; }, 200);
  // Taken before the assertion on done, so that a capture that never finishes still reports what
  // it printed.
  const std::string out = ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(done) << out;
  // The space after the 6 is part of the match, so a longer number starting with 6 would not pass.
  EXPECT_NE(out.find("water_probe capture=start cameras=6 "), std::string::npos) << out;

  // Each entry stays empty until its readback completes, which is how the wait below tells an
  // arrived layer from a pending one.
  std::array<std::optional<std::vector<std::uint8_t>>, 6> layers;
  for (std::uint32_t layer = 0; layer < 6; ++layer) {
    const auto reader = app.world().spawn_with(render::capture::Readback{cubes[0], layer, 0});
    // The callback runs later, while the app is being run, so it takes layer by value; a reference
    // would outlive the loop's variable.
    app.world().observe<render::capture::ReadbackComplete>(
        reader, [&layers, layer](quor_engine::ecs::World&, quor_engine::ecs::Entity, const render::capture::ReadbackComplete& r) {
          layers[layer] = r.bytes;
        });
  }
  ASSERT_TRUE(testing::run_until(app, [&] {
    return std::all_of(layers.begin(), layers.end(), [](const auto& l) { return l.has_value(); });
  }));
  for (std::size_t f = 0; f < 6; ++f) {
    const auto& bytes = *layers[f];
    ASSERT_EQ(bytes.size(), 128u * 128u * 8u);
    // The texel at column 64, row 64, near the middle of a 128 x 128 face. Each texel is four
    // 16-bit halves, 8 bytes, so the offset is (64 x 128 + 64) x 8 = 66048, and channel ch starts
    // ch x 2 bytes further on.
    const std::size_t at = (64u * 128u + 64u) * 8u;
    for (std::size_t ch = 0; ch < 3; ++ch) {
      std::uint16_t bits = 0;
      std::memcpy(&bits, &bytes[at + ch * 2], 2);
      EXPECT_NEAR(testing::half_value(bits), wall_colours[f][ch], 0.01f) << "face " << f << " channel " << ch;
    }
  }
}

// The sample's pond with a red box hanging above its far side, drawn after its probe captured: the
// box shows in the water through the probe's cube.
TEST(WaterProbeCapture, TheSamplesPondReflectsABoxThroughItsProbe) {
  QUOR_GPU_OR_SKIP(owner, testing::offscreen_app({}, true, register_water));
  App& app = *owner;
  water::add_shaders(*testing::render(app).world().resource_mut<render::shader::Shaders>());
  quor_fixtures::TempDir dir;
  const auto root = dir.path() / "sample";
  ASSERT_TRUE(quor_fixtures::sample_install::write(root));
  ::testing::internal::CaptureStdout();
  auto read = water::read_source(root, quor_tools::route::Route::default_route());
  ASSERT_TRUE(read) << read.error();
  ASSERT_EQ(read->source.draws.size(), 1u);
  // The handle is bound into the pond's material below, before the wait for the capture to be
  // done, so the material has to keep referring to the same cube image.
  const auto cubes = water_probe::install(app, read->origins);
  ASSERT_EQ(cubes.size(), 1u);

  const water::Draw& pond = read->source.draws[0];
  const water::Definition& definition = read->source.definitions.at(pond.material);
  auto normal = quor_app::texture_upload::image_with_color_space(read->source.normal_maps.at(definition.normal_map),
                                                                  {}, false);
  ASSERT_TRUE(normal) << normal.error();
  const auto entity = testing::spawn_drawn(
      app, testing::add_mesh(app, pond.mesh),
      testing::add_material(app, water::water_material(definition, testing::add_image(app, std::move(*normal)), cubes[0])),
      quor_app::matrix4::transform_of(pond.world).affine());
  app.world().insert(entity, water_probe::WaterSurface{});

  material::StandardMaterial red;
  // Unlit, so the box's colour does not depend on any light in the scene.
  red.unlit = true;
  red.base_colour = {0.9f, 0.1f, 0.05f, 1.0f};
  testing::spawn_drawn(app, testing::add_mesh(app, quor_engine::render::mesh::cube()), testing::add_material(app, red),
                       quor_engine::transform::Transform{{78.0f, 7.0f, 56.0f}, {}, {5, 5, 5}}.affine());

  const auto target = testing::add_image(app, testing::target_image(160, 120, TextureFormat::Rgba8UnormSrgb));
  // The eye looks down and towards -z at the water, with the box beyond the point looked at: z
  // runs from 84 at the eye through 66 at the target to 56 at the box.
  const auto camera = testing::spawn_scene_camera(app, target, {0.2f, 0.2f, 0.2f, 1}, {76.0f, 6.0f, 84.0f},
                                                  {77.0f, 0.0f, 66.0f}, render::view::Projection{});
  app.world().insert(camera, quor_app::ViewerCamera{});
  const bool done = testing::run_until(
      app, [&] { return app.world().resource<water_probe::Capture>()->state == water_probe::State::done; }, 200);
  const std::string out = ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(done) << out;
  const auto shot = testing::screenshot(app, target);
  ASSERT_TRUE(shot.has_value());
  // An empty string means the picture matched; otherwise the text describes the difference and
  // becomes the failure message.
  const std::string diff = testing::check_golden("water_sample_pond", *shot);
  EXPECT_TRUE(diff.empty()) << diff;
}

}  // namespace probe_walls
}  // namespace
