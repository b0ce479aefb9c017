/*
 * Checks the colour path after the scene passes, first the CPU tone-mapping functions alone and
 * then whole rendered frames. A rendered test builds its own offscreen app, adds target images,
 * spawns cameras and meshes, and then takes a screenshot or runs frames until a shared counter
 * moves. The pixels are compared with the CPU reference, with hand-computed sums, or with a
 * constant that filtering must not change. Scenes are unlit or only cleared wherever an exact
 * colour has to reach the post passes. The cube tests read single layers and levels back through
 * the two helpers in the second half.
 */
#include "quor_engine/render/post.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <set>

#include "quor_base/result.hpp"
#include "quor_engine/gpu/commands.hpp"
#include "quor_engine/gpu/device.hpp"
#include "quor_engine/render/capture.hpp"
#include "quor_engine/render/lighting/light.hpp"
#include "quor_engine/render/resources/shader.hpp"
#include "quor_engine/render/view.hpp"
#include "quor_engine/render/testing/render_harness.hpp"
#include "quor_engine/scene/camera.hpp"
#include "quor_engine/scene/transform.hpp"

namespace {

using namespace quor_engine;
using namespace quor_engine::render;
using quor_engine::image::Image;
using quor_engine::image::TextureFormat;
using render::testing::half_bits;
using render::testing::half_texel;
using render::testing::texel;

// Inputs with exact float results are compared with equality; the AgX curve is only bounded. Its
// inputs have three equal channels, so looking at x is enough.
TEST(Tonemap, OperatorsMapTheirFixedPoints) {
  const camera::ColorGrading neutral;
  const math::Vec3 one{1.0f, 1.0f, 1.0f};
  EXPECT_EQ(post::tonemap({2.0f, 0.5f, 0.0f}, camera::Tonemapping::None, neutral), (math::Vec3{2.0f, 0.5f, 0.0f}));
  EXPECT_EQ(post::reinhard(one), (math::Vec3{0.5f, 0.5f, 0.5f}));
  // Reinhard is x / (1 + x), so 3 gives 3 / 4 = 0.75. The -1 has to be clamped to 0 first, as the
  // bare formula would divide by zero there.
  EXPECT_EQ(post::reinhard({-1.0f, 3.0f, 0.0f}), (math::Vec3{0.0f, 0.75f, 0.0f}));
  // AgX keeps black black, maps middle grey near the middle and keeps a bright white below 1.
  const math::Vec3 black = post::agx({});
  EXPECT_LT(black.x, 1e-3f);
  const math::Vec3 grey = post::agx({0.18f, 0.18f, 0.18f});
  EXPECT_GT(grey.x, 0.1f);
  EXPECT_LT(grey.x, 0.3f);
  const math::Vec3 bright = post::agx({100.0f, 100.0f, 100.0f});
  EXPECT_GT(bright.x, 0.9f);
  EXPECT_LE(bright.x, 1.0f);
  // Grading: the exposure doubles per stop, saturation 0 leaves the luma.
  camera::ColorGrading g;
  // One stop is a factor of 2^1, so 0.25 becomes 0.5 with no operator applied.
  g.exposure = 1.0f;
  EXPECT_EQ(post::tonemap({0.25f, 0.25f, 0.25f}, camera::Tonemapping::None, g), (math::Vec3{0.5f, 0.5f, 0.5f}));
  // Back to neutral, so that the exposure set above does not double the luma checked next.
  g = {};
  g.post_saturation = 0.0f;
  const math::Vec3 grey_out = post::tonemap({1.0f, 0.0f, 0.0f}, camera::Tonemapping::None, g);
  // Pure red has luma 0.2126, its own weight. Blue started at 0, so finding the same value there
  // shows the channels were mixed and not merely scaled down.
  EXPECT_FLOAT_EQ(grey_out.x, 0.2126f);
  EXPECT_FLOAT_EQ(grey_out.z, 0.2126f);
}

// A ramp of known values in an HDR view's RGBA16F scene colour (an unlit plate textured with
// the ramp, a texel a column, each value exact in half floats) through each operator with a grading that moves every
// section, tone mapped into an RGBA16F target: every column matches the CPU within one 8-bit
// step.
TEST(Tonemap, AnHdrRampThroughEachOperatorMatchesTheCpuWithinOneStep) {
  QUOR_OFFSCREEN_APP(app);
  constexpr int width = 32;
  const auto target = render::testing::add_image(app, render::testing::target_image(width, 4, TextureFormat::Rgba16Float));
  // The view is 4 units high on a target of 4 rows, so a unit is a pixel and the 32 columns span
  // 32 units. The plate below reaches 16 units to each side and 2 up and down, which fills the
  // view exactly.
  const ecs::Entity camera = render::testing::spawn_front_camera(app, target, 4.0f);
  app.world().get_mut<camera::Camera>(camera)->hdr = true;
  camera::ColorGrading grading;
  grading.exposure = -0.5f;
  grading.hue = 0.1f;
  grading.post_saturation = 0.8f;
  grading.shadows.lift = 0.01f;
  grading.shadows.saturation = 0.9f;
  grading.midtones.saturation = 1.2f;
  grading.midtones.contrast = 1.1f;
  grading.highlights.gain = 0.9f;
  grading.highlights.gamma = 1.1f;
  app.world().insert(camera, grading);
  // The ramp as a 32x1 texture drawn unlit over the whole view, a texel a column.
  Image ramp;
  ramp.width = width;
  ramp.format = TextureFormat::Rgba16Float;
  // Linear filtering could blend neighbouring texels, and a column would then no longer hold the
  // single input it is compared with.
  ramp.sampler.mag = ramp.sampler.min = quor_engine::image::SamplerFilter::nearest;
  std::vector<math::Vec3> inputs;
  for (int i = 0; i < width; ++i) {
    // The steps are powers of two, which keeps the values exact as halves. Column 5 is (1.25,
    // 0.625, 1.625) and column 31 is (7.75, 3.875, 0), so blue falls while red and green rise and
    // the channels differ along the ramp.
    const math::Vec3 c{static_cast<float>(i) * 0.25f, static_cast<float>(i) * 0.125f, static_cast<float>(31 - i) * 0.0625f};
    inputs.push_back(c);
    for (float v : {c.x, c.y, c.z, 1.0f}) {
      const std::uint16_t h = half_bits(v);
      // Low byte first: 1.0 is 0x3c00 as a half and is stored as 0x00, 0x3c.
      ramp.data.push_back(static_cast<std::uint8_t>(h & 0xff));
      ramp.data.push_back(static_cast<std::uint8_t>(h >> 8));
    }
  }
  material::StandardMaterial m;
  m.base_colour_texture = render::testing::add_image(app, ramp);
  // Lighting would change the texel values before they reach tone mapping, and the inputs kept for
  // the CPU side would no longer apply.
  m.unlit = true;
  render::testing::spawn_drawn(app, render::testing::add_mesh(app, mesh::quad(16.0f, 2.0f)), render::testing::add_material(app, m),
                               math::Affine{});
  for (const camera::Tonemapping op : {camera::Tonemapping::None, camera::Tonemapping::Reinhard, camera::Tonemapping::AgX}) {
    // The operator is swapped on the same camera, so the three screenshots differ in nothing but
    // the tone mapping.
    app.world().insert(camera, op);
    const auto shot = render::testing::screenshot(app, target);
    ASSERT_TRUE(shot.has_value());
    for (int i = 0; i < width; ++i) {
      const math::Vec3 want = post::tonemap(inputs[static_cast<std::size_t>(i)], op, grading);
      const float wanted[3] = {want.x, want.y, want.z};
      const auto got = half_texel(*shot, i, 1);
      for (std::size_t c = 0; c < 3; ++c) {
        // One 8-bit step, relative above 1 (the untouched operator keeps HDR values).
        EXPECT_NEAR(got[c], wanted[c], (1.0f / 255.0f) * std::max(1.0f, std::fabs(wanted[c])))
            << camera::debug(op) << " column " << i << " channel " << c;
      }
    }
  }
}

// An HDR camera's scene through AgX lands in its sRGB target as the CPU maps it.
TEST(Tonemap, AnHdrCameraDrawsItsSceneToneMapped) {
  QUOR_OFFSCREEN_APP(app);
  const auto target = render::testing::add_image(app, render::testing::target_image(8, 8));
  const ecs::Entity camera = render::testing::spawn_front_camera(app, target, 2.0f);
  app.world().get_mut<camera::Camera>(camera)->hdr = true;
  app.world().insert(camera, camera::Tonemapping::AgX);
  material::StandardMaterial m;
  // Red at 4.0 survives only because the HDR scene colour is floating point. A clamp to 1 ahead of
  // AgX would give a different result from the CPU call below.
  m.base_colour = {4.0f, 1.0f, 0.25f, 1.0f};
  m.unlit = true;
  render::testing::spawn_drawn(app, render::testing::add_mesh(app, mesh::quad(2.0f, 2.0f)), render::testing::add_material(app, m),
                               math::Affine{});
  const auto shot = render::testing::screenshot(app, target);
  ASSERT_TRUE(shot.has_value());
  const math::Vec3 want = post::tonemap({4.0f, 1.0f, 0.25f}, camera::Tonemapping::AgX, {});
  const auto got = texel(*shot, 4, 4);
  // The CPU result is linear while the target holds sRGB codes, so it is encoded before the
  // comparison. One code of slack covers rounding.
  EXPECT_NEAR(int(got[0]), int(render::testing::srgb_code(want.x)), 1);
  EXPECT_NEAR(int(got[1]), int(render::testing::srgb_code(want.y)), 1);
  EXPECT_NEAR(int(got[2]), int(render::testing::srgb_code(want.z)), 1);
}

// The shader is registered under this id and the pass names it as its fragment, so the two uses
// must agree.
constexpr std::uint64_t halve_shader = 0x7465'7374'0000'0001;

// A pass after tone mapping that halves the colour and adds the uniform's offset; it runs on an
// HDR view (in RGBA16F) and a plain one (in its RGBA8 sRGB target's format), each pipeline made
// once for its format.
TEST(AfterTonemap, APassRunsOnBothPostFormats) {
  QUOR_OFFSCREEN_APP(app);
  // This local hides the namespace of the same name for plain uses only. In `render::testing::`
  // the lookup before `::` ignores variables, so those calls still resolve.
  ecs::World& render = render::testing::render(app).world();
  // The three bindings have to follow `pass_layout`: texture, sampler, uniform block. Alpha is
  // passed through, so only rgb changes.
  render.resource_mut<shader::Shaders>()->insert(halve_shader, {"halve.frag", shader::Stage::fragment, R"(#version 450
layout(location = 0) in vec2 uv;
layout(location = 0) out vec4 colour;
layout(set = 0, binding = 0) uniform texture2D scene;
layout(set = 0, binding = 1) uniform sampler scene_sampler;
layout(set = 0, binding = 2) uniform Values { vec4 offset; } values;
void main() {
  vec4 s = texture(sampler2D(scene, scene_sampler), uv);
  colour = vec4(s.rgb * 0.5 + values.offset.rgb, s.a);
})"});
  post::FullScreenPass pass;
  pass.label = "halve";
  pass.fragment = halve_shader;
  // Bytes are returned whatever the view, which makes the pass apply to both cameras; an empty
  // optional would leave that view out. Four floats make the 16 bytes of the block's vec4, whose
  // last component the shader does not read.
  pass.uniform = [](const ecs::World&, ecs::Entity) -> std::optional<std::vector<std::uint8_t>> {
    const float offset[4] = {0.1f, 0.0f, 0.05f, 0.0f};
    std::vector<std::uint8_t> bytes(sizeof offset);
    std::memcpy(bytes.data(), offset, sizeof offset);
    return bytes;
  };
  // `accepts` and `drawn` stay empty, so no format is refused. The list holds a copy, and later
  // changes to the local `pass` would not reach it.
  render.resource_mut<post::AfterTonemap>()->passes.push_back(pass);

  const std::array<float, 4> clear{0.2f, 0.4f, 0.6f, 1.0f};
  const auto hdr_target = render::testing::add_image(app, render::testing::target_image(8, 8));
  const auto plain_target = render::testing::add_image(app, render::testing::target_image(8, 8));
  // Nothing is drawn in either view: the clear colour is the whole scene, so each texel of a
  // target should hold the same result.
  const ecs::Entity hdr = render::testing::spawn_camera(app, hdr_target, clear, 0);
  app.world().get_mut<camera::Camera>(hdr)->hdr = true;
  render::testing::spawn_camera(app, plain_target, clear, 1);
  const auto hdr_shot = render::testing::screenshot(app, hdr_target);
  const auto plain_shot = render::testing::screenshot(app, plain_target);
  ASSERT_TRUE(hdr_shot && plain_shot);
  // In linear values this is (0.2, 0.2, 0.35). Halving sRGB codes instead of decoded colour would
  // miss it on the plain view.
  const float want[3] = {0.2f * 0.5f + 0.1f, 0.4f * 0.5f, 0.6f * 0.5f + 0.05f};
  for (const Image* shot : {&*hdr_shot, &*plain_shot}) {
    const auto got = texel(*shot, 3, 5);
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(int(got[c]), int(render::testing::srgb_code(want[c])), 1) << (shot == &*hdr_shot ? "hdr" : "plain") << c;
  }
  const auto& cache = *render.resource<pipeline::Cache>();
  // A multiset keeps duplicates, so a second pipeline made for the same format would show up as an
  // extra element; a set would hide it.
  std::multiset<gpu::Format> formats;
  for (pipeline::Id id = 0; id < cache.total(); ++id) {
    // Ids run from 0 to total() - 1, and one without a descriptor is skipped before its label is
    // read.
    const pipeline::Descriptor* d = cache.descriptor(id);
    if (d != nullptr && d->label == "halve") formats.insert(d->targets.at(0).format);
  }
  EXPECT_EQ(formats, (std::multiset<gpu::Format>{gpu::Format::rgba8_srgb, gpu::Format::rgba16_float}));
}

// One texel of 64 in an RGBA16F view: energy-conserving bloom spreads it and keeps the total;
// additive bloom adds the intensity's share of it.
TEST(Bloom, OneBrightTexelKeepsOrAddsItsEnergy) {
  struct Case {
    std::optional<camera::BloomComposite> composite;
    float total;
  };
  // An empty composite means no bloom component at all. Additive bloom at intensity 0.5 adds half
  // of the energy again: 64 * 1.5 = 96.
  for (const Case& c : {Case{std::nullopt, 64.0f}, Case{camera::BloomComposite::EnergyConserving, 64.0f},
                        Case{camera::BloomComposite::Additive, 64.0f * 1.5f}}) {
    // A new app per case, so neither the camera's bloom nor the drawn plate carries over to the
    // next one.
    QUOR_OFFSCREEN_APP(app);
    const auto target = render::testing::add_image(app, render::testing::target_image(64, 64, TextureFormat::Rgba16Float));
    // 64 units over 64 rows makes a texel one unit wide, the size of the plate drawn below.
    const ecs::Entity camera = render::testing::spawn_front_camera(app, target, 64.0f);
    app.world().get_mut<camera::Camera>(camera)->hdr = true;
    if (c.composite) {
      camera::Bloom bloom;
      bloom.intensity = 0.5f;
      bloom.composite = *c.composite;
      app.world().insert(camera, bloom);
    }
    material::StandardMaterial m;
    m.base_colour = {64.0f, 64.0f, 64.0f, 1.0f};
    m.unlit = true;
    // The view's centre is a corner shared by four texels. Moving the plate half a unit right and
    // up puts it on exactly one of them.
    render::testing::spawn_drawn(app, render::testing::add_mesh(app, mesh::quad(0.5f, 0.5f)), render::testing::add_material(app, m),
                                 transform::Transform{{0.5f, 0.5f, 0.0f}}.affine());
    const auto shot = render::testing::screenshot(app, target);
    ASSERT_TRUE(shot.has_value());
    double total = 0.0;
    float peak = 0.0f;
    int lit = 0;
    for (int y = 0; y < 64; ++y) {
      for (int x = 0; x < 64; ++x) {
        // The plate is grey, so red alone stands for the energy.
        const float r = half_texel(*shot, x, y)[0];
        total += r;
        peak = std::max(peak, r);
        if (r > 1e-3f) ++lit;
      }
    }
    const std::string what = c.composite ? std::string(c.composite == camera::BloomComposite::Additive ? "additive" : "energy") : "none";
    // The slack is 3% of the expected total, 1.92 for 64 and 2.88 for 96, far less than the 32
    // that separates the two modes.
    EXPECT_NEAR(total, c.total, c.total * 0.03) << what;
    // The baseline: without bloom the light sits in one texel at full value, so whatever spread
    // the other cases show comes from bloom.
    if (!c.composite) {
      EXPECT_EQ(lit, 1);
      EXPECT_FLOAT_EQ(peak, 64.0f);
    } else {
      EXPECT_GT(lit, 50) << what;
      // Additive bloom would reach 96 only if all the added light fell back on the source texel,
      // and the conserving mix would stay at 64 only if none left it. Both must therefore peak
      // lower.
      EXPECT_LT(peak, c.composite == camera::BloomComposite::Additive ? 64.0f * 1.5f : 64.0f) << what;
    }
  }
}

// Two cameras share smaa, and three frames run. Five components over three frames could give 15
// lines; four are expected, which covers repeats across cameras as well as across frames.
TEST(UnbuiltFeatures, EachIsNamedOncePerRenderer) {
  QUOR_OFFSCREEN_APP(app);
  const auto target = render::testing::add_image(app, render::testing::target_image(8, 8));
  const ecs::Entity first = render::testing::spawn_camera(app, target, {0, 0, 0, 1}, 0);
  const ecs::Entity second = render::testing::spawn_camera(app, target, {0, 0, 0, 1}, 1);
  app.world().insert(first, camera::Smaa{});
  app.world().insert(first, camera::ScreenSpaceAmbientOcclusion{});
  app.world().insert(second, camera::Smaa{});
  app.world().insert(second, camera::MotionBlur{});
  app.world().insert(second, camera::OrderIndependentTransparency{});
  ::testing::internal::CaptureStderr();
  for (int i = 0; i < 3; ++i) app.update();
  const std::string said = ::testing::internal::GetCapturedStderr();
  // Comparing the whole text also fixes the order, the first camera's features ahead of the new
  // ones of the second, and rejects other output on standard error.
  EXPECT_EQ(said,
            "quor-engine: render feature smaa is not built\n"
            "quor-engine: render feature ssao is not built\n"
            "quor-engine: render feature motion_blur is not built\n"
            "quor-engine: render feature oit is not built\n");
  const auto& warned = render::testing::render(app).world().resource<post::Warnings>()->said;
  EXPECT_EQ(warned.size(), 4u);
}

}  // namespace

namespace {

// The read-back of one layer and level of an image in the store.
std::optional<capture::ReadbackComplete> read_back(App& app, assets::Handle<Image> image, std::uint32_t layer, std::uint32_t mip) {
  // The request is an entity of its own, and the observer is attached before frames run so the
  // completion cannot be missed. The entity is not despawned here, so the callback can outlive
  // this call; sharing the result keeps its pointer valid. If no completion arrives the optional
  // comes back empty, which callers must check.
  const ecs::Entity e = app.world().spawn_with(capture::Readback{image, layer, mip});
  auto got = std::make_shared<std::optional<capture::ReadbackComplete>>();
  app.world().observe<capture::ReadbackComplete>(e, [got](ecs::World&, ecs::Entity, const capture::ReadbackComplete& r) { *got = r; });
  render::testing::run_until(app, [&] { return got->has_value(); });
  return *got;
}

// Wraps the bytes as an image so that `half_texel` can decode them. The level must be RGBA16F, as
// nothing here checks the format, and x and y must lie inside it. The bytes are copied on each
// call, which is fine for the tiny levels read here.
std::array<float, 4> half_at(const capture::ReadbackComplete& r, std::uint32_t x, std::uint32_t y) {
  Image image;
  image.width = r.width;
  image.height = r.height;
  image.format = TextureFormat::Rgba16Float;
  image.data = r.bytes;
  return half_texel(image, static_cast<int>(x), static_cast<int>(y));
}

// With a fill, the cube gets data for one level only, so callers pass mips = 1: size 8 gives 8 * 8
// * 6 = 384 texels of 8 bytes. Without one it has no data and is marked as a render target for the
// prefilter to write.
Image float_cube(std::uint32_t size, std::uint32_t mips, std::optional<std::array<float, 4>> fill) {
  Image cube;
  cube.width = cube.height = size;
  cube.layers = 6;
  cube.mip_levels = mips;
  cube.dimension = quor_engine::image::Dimension::cube;
  cube.format = TextureFormat::Rgba16Float;
  cube.render_target = !fill.has_value();
  if (fill) {
    for (std::uint32_t i = 0; i < size * size * 6; ++i) {
      for (float v : *fill) {
        const std::uint16_t h = half_bits(v);
        cube.data.push_back(static_cast<std::uint8_t>(h & 0xff));
        cube.data.push_back(static_cast<std::uint8_t>(h >> 8));
      }
    }
  }
  return cube;
}

// Six unlit walls around the origin, each its own colour; six face cameras at the origin draw
// into RGBA16F faces that are copied into a cube. Each layer holds the wall its face looks at.
TEST(CubeCapture, SixColouredWallsGiveEachAxisItsColour) {
  QUOR_OFFSCREEN_APP(app);
  const std::array<std::array<float, 3>, 6> colours{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 0}, {1, 0, 1}, {0, 1, 1}}};
  const auto wall = render::testing::add_mesh(app, mesh::quad(3.0f, 3.0f));
  for (std::size_t f = 0; f < 6; ++f) {
    material::StandardMaterial m;
    m.base_colour = {colours[f][0], colours[f][1], colours[f][2], 1.0f};
    m.unlit = true;
    // With culling off, a wall is visible from the origin whichever side its quad turns inwards.
    m.cull.reset();
    // At distance 2 a 90-degree view spans 2 units each way, and the wall reaches 3, so it fills
    // the face. Neighbouring walls cross it only outside that view, where they cannot cover it.
    const math::Vec3 at = post::cube_faces[f].forward * 2.0f;
    // For the two walls on the Y axis the usual up would be parallel to the viewing direction and
    // give no valid orientation, so Z is used.
    const math::Vec3 up = std::fabs(post::cube_faces[f].forward.y) > 0.5f ? math::Vec3{0, 0, 1} : math::Vec3{0, 1, 0};
    render::testing::spawn_drawn(app, wall, render::testing::add_material(app, m),
                                 transform::Transform::from_translation(at).looking_at({}, up).affine());
  }
  post::CubeCopy copy;
  for (std::uint32_t f = 0; f < 6; ++f) {
    copy.faces[f] = render::testing::add_image(app, render::testing::target_image(8, 8, TextureFormat::Rgba16Float));
    const ecs::Entity camera = render::testing::spawn_camera(app, copy.faces[f], {0, 0, 0, 1}, static_cast<std::int32_t>(f));
    app.world().get_mut<camera::Camera>(camera)->hdr = true;
    app.world().insert(camera, transform::GlobalTransform{post::face_transform(f, {})});
    app.world().insert(camera, view::Projection{view::Perspective{post::face_fov, 0.1f, 10.0f}});
  }
  // The cube matches the faces in size and format, as the copy requires. It starts black, a colour
  // no wall has, so a layer that was not copied fails the check.
  Image cube = float_cube(8, 1, std::array<float, 4>{0, 0, 0, 0});
  copy.cube = render::testing::add_image(app, cube);
  // The counter is shared, so the copy of the component in the world advances the same atomic this
  // pointer reads.
  const auto copies = copy.copies;
  app.world().spawn_with(copy);
  ASSERT_TRUE(render::testing::run_until(app, [&] { return copies->load() >= 2; }));
  // Lighting looks the cube up the way its faces were drawn: a plate facing +Z, lit only by the
  // cube, takes the colour of the wall at +Z (face 5, cyan), not of the one at -Z (magenta).
  const auto plate_target = render::testing::add_image(app, render::testing::target_image(4, 4));
  const ecs::Entity viewer = render::testing::spawn_scene_camera(app, plate_target, {0, 0, 0, 1}, {0, 0, 105}, {0, 0, 100});
  // The viewer and the plate share a layer of their own, which keeps the walls out of this view
  // and the plate out of the face cameras.
  app.world().insert(viewer, view::RenderLayers{2});
  app.world().insert(viewer, camera::Exposure{0.0f});
  app.world().insert(viewer, light::EnvironmentMapLight{copy.cube, copy.cube, 1.2f, {}});
  // With the ambient light at zero, the cube is the only source of the plate's colour.
  app.world().insert_resource(camera::AmbientLight{{0, 0, 0}, 0.0f});
  material::StandardMaterial white;
  white.perceptual_roughness = 1.0f;
  const ecs::Entity plate = render::testing::spawn_drawn(app, render::testing::add_mesh(app, mesh::quad(3.0f, 3.0f)),
                                                         render::testing::add_material(app, white),
                                                         transform::Transform::from_translation({0, 0, 100}).affine());
  app.world().insert(plate, view::RenderLayers{2});
  const auto lit = render::testing::screenshot(app, plate_target);
  ASSERT_TRUE(lit.has_value());
  const auto seen = texel(*lit, 2, 2);
  // Cyan has no red. Sampling the -Z wall by mistake would give magenta, with red present and
  // green missing.
  EXPECT_EQ(seen[0], 0);
  EXPECT_GT(seen[1], 100);
  EXPECT_GT(seen[2], 100);
  for (std::uint32_t f = 0; f < 6; ++f) {
    const auto layer = read_back(app, copy.cube, f, 0);
    ASSERT_TRUE(layer.has_value()) << f;
    // The points lie in different parts of the face, so one that is only partly covered is
    // noticed. Exact comparison works because the wall colours are 0 and 1.
    for (auto [x, y] : {std::pair{1u, 1u}, std::pair{4u, 4u}, std::pair{6u, 2u}}) {
      const auto t = half_at(*layer, x, y);
      for (int c = 0; c < 3; ++c) EXPECT_FLOAT_EQ(t[static_cast<std::size_t>(c)], colours[f][static_cast<std::size_t>(c)]) << "face " << f;
    }
  }
}

// A constant cube filtered into specular levels and diffuse irradiance stays constant in every
// level and face.
TEST(EnvironmentPrefilter, TheMipsOfAConstantCubeStayConstant) {
  QUOR_OFFSCREEN_APP(app);
  const std::array<float, 4> value{0.25f, 0.5f, 1.0f, 1.0f};
  post::EnvironmentPrefilter p;
  p.source = render::testing::add_image(app, float_cube(8, 1, value));
  // Four levels from size 8 are 8, 4, 2 and 1 texels wide, for roughness 0, 1/3, 2/3 and 1.
  p.specular = render::testing::add_image(app, float_cube(8, 4, std::nullopt));
  p.diffuse = render::testing::add_image(app, float_cube(4, 1, std::nullopt));
  p.samples = 32;
  const auto done = p.done;
  app.world().spawn_with(p);
  ASSERT_TRUE(render::testing::run_until(app, [&] { return done->load() >= 1; }));
  // An ASSERT inside the lambda returns from the lambda only, so after a failed read-back the
  // remaining levels are still checked.
  const auto check = [&](assets::Handle<Image> image, std::uint32_t mip, std::uint32_t size) {
    for (std::uint32_t f = 0; f < 6; ++f) {
      const auto level = read_back(app, image, f, mip);
      ASSERT_TRUE(level.has_value());
      ASSERT_EQ(level->width, size);
      for (std::uint32_t y = 0; y < size; ++y) {
        for (std::uint32_t x = 0; x < size; ++x) {
          const auto t = half_at(*level, x, y);
          for (std::size_t c = 0; c < 3; ++c) EXPECT_NEAR(t[c], value[c], 2e-3f) << "mip " << mip << " face " << f << " " << x << "," << y;
        }
      }
    }
  };
  for (std::uint32_t mip = 0; mip < 4; ++mip) check(p.specular, mip, 8u >> mip);
  check(p.diffuse, 0, 4);
}

}  // namespace
