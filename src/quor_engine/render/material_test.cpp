/*
 * Draws small scenes into offscreen images and compares the texels read back with colours worked
 * out on the CPU or with stored golden images; other tests inspect pipeline descriptors and
 * material kind registration without drawing. A drawing test fills the app's world with a target
 * image, a camera, meshes and materials, takes a screenshot, and then looks up chosen world points
 * in it through the same camera. Expected colours are kept linear and encoded to sRGB codes just
 * before the comparison. Tests with a shader of their own register a material kind while the app
 * is being built, then insert the shader text into the render world before the first frame is
 * drawn. The helpers at the top and between the tests supply the placements, flat materials,
 * images and the sphere they share.
 */
#include "quor_engine/render/material.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "quor_base/result.hpp"
#include "quor_engine/gpu/commands.hpp"
#include "quor_engine/gpu/testing/gpu_harness.hpp"
#include "quor_engine/render/app.hpp"
#include "quor_engine/render/lighting/light.hpp"
#include "quor_engine/render/post.hpp"
#include "quor_engine/render/resources/shader.hpp"
#include "quor_engine/render/testing/render_harness.hpp"
#include "quor_engine/scene/camera.hpp"
#include "quor_engine/scene/transform.hpp"

namespace {

using namespace quor_engine;
using namespace quor_engine::render;
using material::AlphaMode;
using material::StandardMaterial;
using quor_engine::image::Image;
using quor_engine::image::TextureFormat;
using render::testing::texel;

// Builds the world matrix of a drawn entity; left at the defaults for rotation and scale, it is a
// plain translation.
math::Affine placed(math::Vec3 at, math::Quat rotation = {}, math::Vec3 scale = {1, 1, 1}) {
  return transform::Transform{at, rotation, scale}.affine();
}

// An unlit material shows its base colour without lighting or exposure, which lets a test predict
// a texel from the linear colour alone.
StandardMaterial unlit(std::array<float, 4> colour, AlphaMode mode = AlphaMode::opaque) {
  StandardMaterial m;
  m.base_colour = colour;
  m.unlit = true;
  m.alpha_mode = mode;
  // With no cull face the plate shows from both sides, so the winding of the quad plays no part in
  // the result.
  m.cull.reset();
  return m;
}

// A 4x4 checker whose dark squares are fully transparent.
Image checker() {
  // Alpha is 255 where x + y is even and 0 elsewhere, with white colour throughout: texel (0, 0)
  // is kept and (1, 0) is a hole. Tests that sample single cells rely on that first cell being
  // solid.
  Image image;
  image.width = image.height = 4;
  image.format = TextureFormat::Rgba8UnormSrgb;
  // Nearest filtering keeps the sampled alpha at exactly 0 or 1. Linear filtering would make
  // in-between values at the cell edges and move the outline of the mask.
  image.sampler.mag = image.sampler.min = quor_engine::image::SamplerFilter::nearest;
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 4; ++x) {
      const bool on = ((x + y) & 1) == 0;
      image.data.insert(image.data.end(), {255, 255, 255, static_cast<std::uint8_t>(on ? 255 : 0)});
    }
  }
  return image;
}

// Compares the three colour channels in 8-bit codes; the alpha of the texel is not looked at. The
// failure text carries the label and channel number, because one test calls this many times.
void expect_near(std::array<std::uint8_t, 4> got, std::array<std::uint8_t, 3> want, int tolerance, const char* what) {
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(int(got[c]), int(want[c]), tolerance) << what << " channel " << c;
}

// Encodes linear channels to the 8-bit codes an sRGB target stores. Blending and lighting sums
// must be finished before this call, since the encoding is not linear.
std::array<std::uint8_t, 3> srgb(std::array<float, 3> linear) {
  return {render::testing::srgb_code(linear[0]), render::testing::srgb_code(linear[1]), render::testing::srgb_code(linear[2])};
}

// Opaque, masked and blended cubes under one directional light, with unlit plates for the exact
// checks: two pairs of overlapping plates (the nearer must win whichever is drawn first) and a
// blended plate over an opaque one.
TEST(ForwardPass, SceneMatchesItsGoldenWithExactUnlitDepthAndBlendTexels) {
  QUOR_OFFSCREEN_APP(app);
  const auto target = render::testing::add_image(app, render::testing::target_image(256, 256));
  const ecs::Entity camera =
      render::testing::spawn_scene_camera(app, target, {0.02f, 0.03f, 0.05f, 1.0f}, {0.0f, 0.0f, 6.0f}, {0.0f, 0.0f, 0.0f});
  app.world().spawn_with(light::DirectionalLight{{1.0f, 0.95f, 0.9f}, 2500.0f},
                         transform::GlobalTransform{transform::Transform::from_translation({0, 0, 0})
                                                        .looking_at({-0.4f, -1.0f, -0.6f}, {0, 1, 0})
                                                        .affine()});
  const auto cube = render::testing::add_mesh(app, mesh::cube());
  const auto plate = render::testing::add_mesh(app, mesh::quad(0.5f, 0.5f));
  // Turned about two axes, the cubes show several faces at different angles to the light, so the
  // golden holds more than one shade for each.
  const math::Quat turned = math::Quat::from_axis_angle({0, 1, 0}, 0.6f) * math::Quat::from_axis_angle({1, 0, 0}, 0.4f);

  StandardMaterial lit;
  lit.base_colour = {0.8f, 0.3f, 0.2f, 1.0f};
  lit.perceptual_roughness = 0.4f;
  render::testing::spawn_drawn(app, cube, render::testing::add_material(app, lit), placed({-1.3f, 0.9f, 0.0f}, turned));

  StandardMaterial masked;
  masked.base_colour = {0.3f, 0.8f, 0.35f, 1.0f};
  masked.base_colour_texture = render::testing::add_image(app, checker());
  masked.alpha_mode = AlphaMode::mask;
  // The inner side of the far faces is visible through the holes, so back faces must be drawn as
  // well.
  masked.cull.reset();
  render::testing::spawn_drawn(app, cube, render::testing::add_material(app, masked), placed({1.3f, 0.9f, 0.0f}, turned));

  StandardMaterial glass;
  glass.base_colour = {0.2f, 0.4f, 0.9f, 0.5f};
  glass.alpha_mode = AlphaMode::blend;
  // Standing at z 0.5, nearer the camera than the other two cubes, the glass cube blends over
  // whatever was drawn behind it.
  render::testing::spawn_drawn(app, cube, render::testing::add_material(app, glass), placed({0.0f, 0.3f, 0.5f}, turned, {0.8f, 0.8f, 0.8f}));

  // Depth: plates of colours A and B, each pair with the other one in front.
  const std::array<float, 3> a{0.5f, 0.25f, 0.125f};
  const std::array<float, 3> b{0.1f, 0.6f, 0.3f};
  const auto mat_a = render::testing::add_material(app, unlit({a[0], a[1], a[2], 1.0f}));
  const auto mat_b = render::testing::add_material(app, unlit({b[0], b[1], b[2], 1.0f}));
  // The quad's arguments are half extents, so this plate spans x -2.1 to -1.1 and the next one
  // -1.7 to -0.7, half a unit further back. They share the stretch from -1.7 to -1.1.
  render::testing::spawn_drawn(app, plate, mat_a, placed({-1.6f, -1.0f, -1.0f}));
  render::testing::spawn_drawn(app, plate, mat_b, placed({-1.2f, -1.0f, -1.5f}));
  // The materials change places in this pair. If draws are grouped by material, the nearer plate
  // comes first in one pair and last in the other, so the depth test has to settle the result and
  // not the order.
  render::testing::spawn_drawn(app, plate, mat_b, placed({-0.3f, -1.0f, -1.0f}));
  render::testing::spawn_drawn(app, plate, mat_a, placed({0.1f, -1.0f, -1.5f}));
  // Blend: a quarter-opaque red plate over an opaque blue one.
  const std::array<float, 3> under{0.1f, 0.2f, 0.7f};
  // The last component is the opacity, 0.25. The colour is not premultiplied, as the blend mode
  // does that multiplication itself.
  const std::array<float, 4> over{1.0f, 0.2f, 0.2f, 0.25f};
  render::testing::spawn_drawn(app, plate, render::testing::add_material(app, unlit({under[0], under[1], under[2], 1.0f})),
                               placed({1.3f, -1.0f, -1.0f}));
  // Scaled to half size, this plate covers x 1.05 to 1.55 of the blue one's 0.8 to 1.8, which
  // leaves a blue rim for the check beside the blend.
  render::testing::spawn_drawn(app, plate, render::testing::add_material(app, unlit(over, AlphaMode::blend)),
                               placed({1.3f, -1.0f, -0.5f}, {}, {0.5f, 0.5f, 1.0f}));

  const auto shot = render::testing::screenshot(app, target);
  ASSERT_TRUE(shot.has_value());
  ASSERT_EQ(shot->width, 256u);

  // Turns a world point into a pixel through the camera and reads the screenshot there. The depth
  // of the point matters under a perspective view, so callers pass the z of the plate they mean to
  // hit.
  const auto at = [&](math::Vec3 p) {
    const auto [x, y] = render::testing::pixel_of(app, camera, p);
    return texel(*shot, x, y);
  };
  // Plate A alone, plate B alone, and the overlaps where the nearer plate must show.
  expect_near(at({-1.95f, -1.0f, -1.0f}), srgb(a), 1, "plate A alone");
  // The line from the eye at z 6 through x -1.4 on the front plate reaches z -1.5 at x -1.5, which
  // lies inside plate B's span of -1.7 to -0.7. B really is behind this texel.
  expect_near(at({-1.4f, -1.0f, -1.0f}), srgb(a), 1, "A in front of B");
  expect_near(at({-0.5f, -1.0f, -1.0f}), srgb(b), 1, "B in front of A");
  // On its way to this point the line of sight crosses z -1 at x 0.42, to the right of the front
  // plate's edge at 0.2, so the rear plate is seen unobstructed.
  expect_near(at({0.45f, -1.35f, -1.5f}), srgb(a), 1, "plate A behind, alone");
  // Blend in linear space, then encoded.
  std::array<float, 3> blended{};
  // Red gives 1.0 * 0.25 + 0.1 * 0.75 = 0.325, green 0.2 and blue 0.575. Encoding the two colours
  // first and mixing the codes would give other values.
  for (int c = 0; c < 3; ++c) blended[c] = over[c] * over[3] + under[c] * (1.0f - over[3]);
  expect_near(at({1.3f, -1.0f, -0.5f}), srgb(blended), 1, "blended plate");
  // The line of sight passes z -0.5 at x 1.58, just outside the blended plate's edge at 1.55, so
  // the point must be moved with care if the plates are.
  expect_near(at({1.7f, -1.3f, -1.0f}), srgb(under), 1, "opaque plate beside the blend");

  // An empty string stands for a match; otherwise the text says what differed and becomes the
  // failure message.
  const std::string golden = render::testing::check_golden("forward_scene", *shot);
  EXPECT_TRUE(golden.empty()) << golden;
}

}  // namespace

namespace {

// The shader's direct term over a table of (N.L, roughness, metallic), one texel per case in a
// 32-bit float target, against the CPU reference.
TEST(StandardMaterial, DirectLightTermMatchesTheCpuReferenceWithinOneStep) {
  QUOR_TEST_DEVICE(device);
  // The comparison needs unclamped, unrounded values, so a device that cannot render to 32-bit
  // float has nothing to test here.
  if (!device->supports(gpu::Format::rgba32_float, gpu::FormatUse::colour_target)) GTEST_SKIP() << "no RGBA32F target";
  // Four angles, three roughnesses and two metallic values give 24 cases. The fourth component is
  // padding that brings an entry to the size of a vec4.
  std::vector<std::array<float, 4>> cases;
  for (float n_dot_l : {0.05f, 0.3f, 0.7f, 1.0f}) {
    for (float roughness : {0.1f, 0.5f, 1.0f}) {
      for (float metallic : {0.0f, 1.0f}) cases.push_back({n_dot_l, roughness, metallic, 0.0f});
    }
  }
  // The shader's array and the CPU copy of it both hold 32 entries, and the copy below does not
  // check its destination. Adding values to the loops above must keep the product within that.
  ASSERT_LE(cases.size(), 32u);
  // The pixel's column picks the case: gl_FragCoord.x is 0.5 in the first pixel and truncates to
  // 0. L is built in the xz plane with its z equal to N.L, so 0.3 gives about (0.954, 0, 0.3). N,
  // V, the base colour and the final 0.5 must stay equal to the ones in the CPU loop below. The
  // alpha expression reads uv so that the input stays in use.
  const std::string fragment = R"(#version 450
#include "quor_pbr.glsl"
layout(location = 0) in vec2 uv;
layout(set = 0, binding = 0) uniform Table { vec4 cases[32]; } table;
layout(location = 0) out vec4 colour;
void main() {
  vec4 c = table.cases[int(gl_FragCoord.x)];
  vec3 N = vec3(0.0, 0.0, 1.0);
  vec3 V = normalize(vec3(-0.4, 0.0, 0.9));
  vec3 L = vec3(sqrt(1.0 - c.x * c.x), 0.0, c.x);
  colour = vec4(quor_direct_light(N, V, L, vec3(0.8, 0.5, 0.3), c.y, c.z, 0.5), uv.x >= -1.0 ? 1.0 : 0.0);
})";
  // The compiler resolves the #include of quor_pbr.glsl by name from this map, so the test runs
  // the library text the materials themselves use.
  std::map<std::string, std::string> libraries;
  for (const auto& [name, text] : material::library_texts()) libraries.emplace(name, std::string(text));
  auto spirv = shader::compile({"direct_term.frag", shader::Stage::fragment, fragment}, {}, libraries);
  ASSERT_TRUE(spirv.has_value()) << spirv.error();
  const auto width = static_cast<std::uint32_t>(cases.size());
  // The image is one pixel high and one pixel wide per case. It is drawn to and afterwards copied
  // from, hence the two usages.
  const auto target = quor_base::must(device->create_image({"direct term", gpu::Format::rgba32_float, width, 1, 1, 1, false, 1,
                                                            gpu::image_usage::colour_target | gpu::image_usage::copy_src}));
  const auto target_view = quor_base::must(device->create_default_view(target));
  // Sized to the full 32 entries, with the rows past the cases left at zero, because the copy into
  // the buffer reads the whole table.
  std::vector<std::array<float, 4>> table(32);
  std::ranges::copy(cases, table.begin());
  const auto uniform = quor_base::must(device->create_buffer({"table", sizeof(float) * 4 * 32, gpu::buffer_usage::uniform, gpu::Memory::upload}));
  // A uniform array of vec4 has a stride of 16 bytes, the same as four packed floats, so the table
  // can be copied in one piece without padding.
  std::memcpy(uniform.mapped().data(), table.data(), sizeof(float) * 4 * 32);
  const auto layout = quor_base::must(device->bind_group_layout({{0, gpu::BindingKind::uniform_buffer, gpu::stage::fragment}}));
  const auto group = quor_base::must(device->create_bind_group(layout, {{0, gpu::BufferBinding{uniform, 0, 0}}}));
  gpu::GraphicsPipelineDesc desc;
  desc.label = "direct term";
  desc.layouts = {layout};
  const auto vertex = shader::fixed_spirv(shader::Fixed::fullscreen_vertex);
  desc.vertex_spirv.assign(vertex.begin(), vertex.end());
  desc.fragment_spirv = std::move(*spirv);
  // No blend state is given, so the shader's floats reach the target unmixed.
  desc.targets = {gpu::ColourTarget{gpu::Format::rgba32_float, std::nullopt, 0xf}};
  const auto pipeline = quor_base::must(device->create_pipeline(desc));
  // 24 pixels of 16 bytes are 384 bytes before the padding that image copies ask for. With one row
  // to copy, the buffer needs no more than a single padded row.
  const std::uint32_t row = gpu::padded_row_bytes(width * 16);
  const auto readback = quor_base::must(device->create_buffer({"read", row, gpu::buffer_usage::copy_dst, gpu::Memory::readback}));
  auto encoder = quor_base::must(device->begin_frame());
  {
    // The inner block ends the life of the pass before the copy is recorded on the same encoder.
    gpu::RenderPassDesc pass_desc;
    pass_desc.colour.push_back(gpu::ColourAttachment{target_view, gpu::LoadOp::clear, {0, 0, 0, 0}, true, std::nullopt});
    gpu::RenderPass pass = encoder.begin_pass(pass_desc);
    pass.set_pipeline(pipeline);
    pass.set_bind_group(0, group);
    // Three vertices make one triangle that covers the whole target, so the fragment shader runs
    // for each case's pixel.
    pass.draw(3);
  }
  encoder.copy_image_to_buffer(target, 0, 0, readback, 0, row);
  // The readback memory may be read only after this wait, when the GPU has finished the copy.
  ASSERT_TRUE(device->submit_and_wait(std::move(encoder)).has_value());
  std::vector<float> got(width * 4);
  // Copies just the pixels; padding at the end of the row is left behind.
  std::memcpy(got.data(), readback.mapped().data(), got.size() * sizeof(float));

  const math::Vec3 n{0, 0, 1};
  const math::Vec3 v = math::normalize({-0.4f, 0.0f, 0.9f});
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto [n_dot_l, roughness, metallic, unused] = cases[i];
    // Mirrors the L of the shader. Since N is the z axis, the vector's z is N.L, and the square
    // root makes its length 1.
    const math::Vec3 l{std::sqrt(1.0f - n_dot_l * n_dot_l), 0.0f, n_dot_l};
    const math::Vec3 want = material::direct_light(n, v, l, {0.8f, 0.5f, 0.3f}, roughness, metallic, 0.5f);
    const float wanted[3] = {want.x, want.y, want.z};
    // A wanted value of 0.2 allows an error of 1/255, about 0.0039, and a highlight of 5 allows
    // five times that, about 0.0196.
    for (int c = 0; c < 3; ++c) {
      // One 8-bit step, relative where the term exceeds 1 (sharp highlights).
      const float tolerance = (1.0f / 255.0f) * std::max(1.0f, std::fabs(wanted[c]));
      EXPECT_NEAR(got[i * 4 + c], wanted[c], tolerance)
          << "N.L " << n_dot_l << " roughness " << roughness << " metallic " << metallic << " channel " << c;
    }
  }
}

// A camera that asks for a sampled depth gets a depth target later passes can read, listed by
// its view; without the ask the depth is a depth target only and is not listed.
TEST(StandardMaterial, ASampledDepthIsMadeSampleableAndListed) {
  QUOR_OFFSCREEN_APP(app);
  const auto target = render::testing::add_image(app, render::testing::target_image(32, 16, TextureFormat::Rgba8Unorm));
  const ecs::Entity camera = render::testing::spawn_front_camera(app, target, 2.0f);
  app.world().insert(camera, camera::SampledDepth{});
  // Four samples are asked for as well, so that the listed depth can be checked to have the view's
  // sample count.
  app.world().insert(camera, camera::Msaa::Sample4);
  const auto plate = render::testing::add_mesh(app, mesh::quad(1.0f, 1.0f));
  render::testing::spawn_drawn(app, plate, render::testing::add_material(app, unlit({1, 1, 1, 1}, AlphaMode::opaque)),
                               placed({0.0f, 0.0f, 0.0f}));
  ASSERT_TRUE(render::testing::screenshot(app, target).has_value());
  // Fetches the list from the render world anew at each call, so the checks after the second frame
  // do not work on a pointer from the first.
  const auto listed = [&] { return render::app::render_app(app)->world().resource<post::SceneDepths>(); };
  ASSERT_NE(listed(), nullptr);
  // This has to hold before the next line, which dereferences the first entry. The reference taken
  // there is not used after the following screenshot, which empties the list.
  ASSERT_EQ(listed()->by_view.size(), 1u);
  const gpu::ImageDesc& depth = listed()->by_view.begin()->second.image.desc();
  EXPECT_NE(depth.usage & gpu::image_usage::sampled, 0u);
  EXPECT_EQ(depth.format, gpu::Format::d32_float);
  EXPECT_EQ(depth.samples, 4u);
  EXPECT_EQ(depth.width, 32u);

  // Taking the component away must take effect on a running view: the next frame has to drop the
  // entry, while the resource itself stays in place.
  app.world().remove<camera::SampledDepth>(camera);
  ASSERT_TRUE(render::testing::screenshot(app, target).has_value());
  EXPECT_TRUE(listed()->by_view.empty());
}

// Four plates of alpha 0, 0.25, 0.5 and 1 in a four-sample view: each pixel keeps as many
// samples as its alpha gives, so the resolved white reads 0, 1/4, 1/2 and all of it.
TEST(StandardMaterial, AlphaToCoverageUnderFourSamplesCoversByAlpha) {
  QUOR_OFFSCREEN_APP(app);
  // A plain Unorm target stores the resolved fraction as it is, so half coverage reads about 128.
  // An sRGB target would store about 188 for it.
  const auto target = render::testing::add_image(app, render::testing::target_image(64, 16, TextureFormat::Rgba8Unorm));
  const ecs::Entity camera = render::testing::spawn_front_camera(app, target, 2.0f);
  app.world().insert(camera, camera::Msaa::Sample4);
  const auto plate = render::testing::add_mesh(app, mesh::quad(1.0f, 1.0f));
  const float alphas[4] = {0.0f, 0.25f, 0.5f, 1.0f};
  // The view is 2 units high and 8 wide, which makes 8 pixels a unit. Plates 2 units wide at x -3,
  // -1, 1 and 3 therefore fill one 16-pixel column block each.
  for (int i = 0; i < 4; ++i) {
    render::testing::spawn_drawn(app, plate,
                                 render::testing::add_material(app, unlit({1, 1, 1, alphas[i]}, AlphaMode::alpha_to_coverage)),
                                 placed({-3.0f + 2.0f * static_cast<float>(i), 0.0f, 0.0f}));
  }
  const auto shot = render::testing::screenshot(app, target);
  ASSERT_TRUE(shot.has_value());
  for (int i = 0; i < 4; ++i) {
    double sum = 0.0;
    int count = 0;
    // Averages the inner 12 by 12 pixels of a plate's block, for instance x 18 to 29 for the
    // second plate. The two-pixel margin keeps neighbouring plates out, and averaging allows the
    // coverage pattern to differ from pixel to pixel.
    for (int y = 2; y < 14; ++y) {
      for (int x = i * 16 + 2; x < i * 16 + 14; ++x) {
        sum += texel(*shot, x, y)[0];
        ++count;
      }
    }
    // The expected means are 0, 63.75, 127.5 and 255, with room for the rounding of the resolve.
    EXPECT_NEAR(sum / count, 255.0 * alphas[i], 2.0) << "alpha " << alphas[i];
  }
}

// The defines and states of the pipelines by alpha mode and sample count.
TEST(StandardMaterial, PipelinesFollowTheAlphaModeAndSampleCount) {
  const material::Kinds kinds;
  material::PipelineKey key;
  // The smallest layout that will do: a 12-byte vertex holding nothing but a position of three
  // floats.
  key.vertex_layout = {12, false, {{0, gpu::VertexFormat::f32x3, 0}}};
  // True when both the vertex and the fragment stage carry the define. It is false for a
  // descriptor without a fragment and also when just one stage has it.
  const auto has = [](const pipeline::Descriptor& d, const char* name) {
    return std::ranges::any_of(d.vertex.defines, [&](const shader::Define& x) { return x.name == name; }) &&
           d.fragment && std::ranges::any_of(d.fragment->defines, [&](const shader::Define& x) { return x.name == name; });
  };
  StandardMaterial m;
  // Coverage needs several samples to work with. At four samples the pipeline state does the
  // masking and no discard is compiled in; at one sample, below, the same material falls back to
  // discarding fragments.
  m.alpha_mode = AlphaMode::alpha_to_coverage;
  key.samples = 4;
  auto four = quor_base::must(material::descriptor(m, key, kinds));
  EXPECT_TRUE(four.multisample.alpha_to_coverage);
  EXPECT_TRUE(has(four, "ALPHA_TO_COVERAGE"));
  EXPECT_FALSE(has(four, "MAY_DISCARD"));
  // The key keeps one sample from here on, and the descriptors further down are built from it.
  key.samples = 1;
  auto one = quor_base::must(material::descriptor(m, key, kinds));
  EXPECT_FALSE(one.multisample.alpha_to_coverage);
  EXPECT_FALSE(has(one, "ALPHA_TO_COVERAGE"));
  EXPECT_TRUE(has(one, "MAY_DISCARD"));

  struct Case {
    AlphaMode mode;
    phase::Kind phase;
    bool depth_write;
    std::optional<gpu::BlendState> blend;
  };
  using gpu::BlendFactor;
  // The result is src + dst * (1 - src alpha). With a source alpha of 0 this is plain addition,
  // which is why the additive mode can share the state.
  const gpu::BlendState premultiplied{{BlendFactor::one, BlendFactor::one_minus_src_alpha, gpu::BlendOp::add},
                                      {BlendFactor::one, BlendFactor::one_minus_src_alpha, gpu::BlendOp::add}};
  // The modes drawn in the transparent phase test depth but do not write it, so one such surface
  // does not hide another that is drawn later behind it. In the multiply row the colour is src *
  // dst + dst * (1 - alpha): 0.5 over 0.8 at alpha 1 gives 0.4, and the target's own alpha is
  // kept.
  const Case cases[] = {
      {AlphaMode::opaque, phase::Kind::opaque, true, std::nullopt},
      {AlphaMode::mask, phase::Kind::mask, true, std::nullopt},
      {AlphaMode::blend, phase::Kind::transparent, false, gpu::BlendState::alpha_blending()},
      {AlphaMode::premultiplied, phase::Kind::transparent, false, premultiplied},
      {AlphaMode::add, phase::Kind::transparent, false, premultiplied},
      {AlphaMode::multiply, phase::Kind::transparent, false,
       gpu::BlendState{{BlendFactor::dst, BlendFactor::one_minus_src_alpha, gpu::BlendOp::add},
                       {BlendFactor::zero, BlendFactor::one, gpu::BlendOp::add}}},
  };
  for (const Case& c : cases) {
    m.alpha_mode = c.mode;
    const auto d = quor_base::must(material::descriptor(m, key, kinds));
    EXPECT_EQ(material::phase_of(c.mode), c.phase) << material::debug(c.mode);
    EXPECT_EQ(d.depth->write, c.depth_write) << material::debug(c.mode);
    // Depth is reversed, so a nearer surface has the larger value. The equal part lets the main
    // pass draw a surface whose depth a prepass has already written.
    EXPECT_EQ(d.depth->compare, gpu::CompareOp::greater_equal);
    EXPECT_EQ(d.targets.at(0).blend, c.blend) << material::debug(c.mode);
  }
  // Starts again from a default, opaque material, so that nothing from the last row of the table
  // carries over into the bias and prepass checks.
  m = StandardMaterial{};
  m.depth_bias = 2.0f;
  m.cull.reset();
  const auto biased = quor_base::must(material::descriptor(m, key, kinds));
  EXPECT_EQ(biased.depth->bias_constant, 2.0f);
  EXPECT_EQ(biased.primitive.cull, gpu::CullMode::none);
  material::PipelineKey prepass = key;
  prepass.pass = material::Pass::prepass;
  // An opaque material in a plain prepass contributes depth alone, so its pipeline has neither a
  // fragment stage nor a colour target.
  EXPECT_FALSE(quor_base::must(material::descriptor(m, prepass, kinds)).fragment.has_value());
  EXPECT_TRUE(quor_base::must(material::descriptor(m, prepass, kinds)).targets.empty());

  // A view with a normal prepass: its prepass draws the standard fragment into the normal target,
  // its main pass loads the normals from set 0 binding 13; without it set 0 stops at 12.
  const auto binds_normals = [](const pipeline::Descriptor& d) {
    // Looks in set 0, the first layout of the descriptor, which holds the bindings of the view.
    return std::ranges::any_of(d.layouts.at(0), [](const gpu::BindingLayout& b) { return b.binding == 13; });
  };
  EXPECT_FALSE(binds_normals(quor_base::must(material::descriptor(m, key, kinds))));
  prepass.normal_prepass = true;
  const auto writes = quor_base::must(material::descriptor(m, prepass, kinds));
  ASSERT_TRUE(writes.fragment.has_value());
  EXPECT_EQ(writes.fragment->shader, pipeline::ShaderRef{material::standard_fragment_shader});
  EXPECT_TRUE(has(writes, "NORMAL_PREPASS"));
  // The prepass is the one that writes the normals, and it cannot load from the target it is
  // drawing into. The two defines therefore exclude each other, as do the layouts.
  EXPECT_FALSE(has(writes, "QUOR_LOAD_PREPASS_NORMALS"));
  ASSERT_EQ(writes.targets.size(), 1u);
  EXPECT_EQ(writes.targets[0].format, material::prepass_normal_format);
  EXPECT_FALSE(writes.targets[0].blend.has_value());
  EXPECT_FALSE(binds_normals(writes));
  // The same flag on the main pass key has the opposite effect: the shader loads the normals and
  // the layout gains their binding.
  material::PipelineKey loads = key;
  loads.normal_prepass = true;
  const auto reads = quor_base::must(material::descriptor(m, loads, kinds));
  EXPECT_TRUE(has(reads, "QUOR_LOAD_PREPASS_NORMALS"));
  EXPECT_FALSE(has(reads, "NORMAL_PREPASS"));
  EXPECT_TRUE(binds_normals(reads));
}

TEST(MaterialKinds, RegistrationIsRefusedAfterTheFinishAndBelowBinding100) {
  material::Kinds kinds;
  // A refused registration returns its reason as an error and does not throw. The braces give, in
  // order, the name, uniform bindings, fragment shader, descriptor hook and texture bindings.
  EXPECT_EQ(kinds.add({"low", {99}, std::nullopt, {}, {}}).error(), "material kind low binds 99: extension bindings start at 100");
  ASSERT_TRUE(kinds.add({"ok", {100, 101}, std::nullopt, {}, {}}).has_value());
  // The name alone identifies a kind, so a second registration is refused even though its bindings
  // differ.
  EXPECT_EQ(kinds.add({"ok", {}, std::nullopt, {}, {}}).error(), "material kind ok is registered already");
  // After the close the set of kinds is fixed; a name that was never used before is refused too.
  kinds.close();
  EXPECT_EQ(kinds.add({"late", {}, std::nullopt, {}, {}}).error(), "material kind late registered after the plug-ins finished");
  StandardMaterial unknown;
  unknown.extension = material::ExtensionData{"missing", {}, {}};
  // A material may name a kind that does not exist, and this surfaces as an error when its
  // pipeline is described. No vertex layout has to be filled in to get there.
  EXPECT_EQ(material::descriptor(unknown, {}, kinds).error(), "material kind missing is not registered");
}

// The key that joins a kind to its shader: the registration names it as the fragment, and the test
// inserts the source under the same value. The two uses must agree.
constexpr std::uint64_t tint_fragment = 0x5155'4f52'5445'0001;

// Two kinds: "strict" refuses single-sample pipelines; "tinted" draws with a fragment of its own
// that reads binding 100 and a define its hook adds.
void register_kinds(App& app) {
  // Uses the registry already in the world if there is one, so kinds registered earlier are kept.
  auto& kinds = app.world().insert_resource_if_absent<material::Kinds>();
  quor_base::must(kinds.add({"strict", {}, std::nullopt, [](pipeline::Descriptor&, const material::PipelineKey& key)
                                                              -> std::expected<void, std::string> {
                               // The cameras of the test are given no multisampling, so this
                               // condition is expected to refuse the pipeline.
                               if (key.samples != 4) return std::unexpected(std::string("needs four samples"));
                               return {};
                             }, {}}));
  quor_base::must(kinds.add({"tinted", {100}, tint_fragment, [](pipeline::Descriptor& d, const material::PipelineKey&)
                                                                 -> std::expected<void, std::string> {
                               // TINT_SCALE is defined nowhere else, so the shader compiles only
                               // if the hook ran first. The hook writes through d.fragment and so
                               // expects a descriptor that has one.
                               d.fragment->defines.push_back({"TINT_SCALE", "0.5"});
                               return {};
                             }, {}}));
}

TEST(MaterialKinds, AHookRefusalSkipsTheItemAndAnExtensionDrawsWithItsBindingAndFragment) {
  // The registration function is handed to the app builder because it has to run before the
  // plug-ins finish; the next check shows that the registry is closed by the time the app is
  // returned.
  QUOR_GPU_OR_SKIP(owner, render::testing::offscreen_app({}, true, register_kinds));
  App& app = *owner;
  EXPECT_EQ(app.world().resource_mut<material::Kinds>()->add({"late", {}, std::nullopt, {}, {}}).error(),
            "material kind late registered after the plug-ins finished");
  // Kinds live in the main world but shaders in the render world, so the source is inserted there,
  // before the screenshot that first needs it.
  auto& shaders = *render::testing::render(app).world().resource_mut<shader::Shaders>();
  // The inputs follow the outputs of the standard vertex stage, location by location. Their sum is
  // added under a condition on view.counts.y that ordinary views do not meet, which keeps the
  // inputs in use without changing the colour.
  shaders.insert(tint_fragment, {"tint.frag", shader::Stage::fragment, R"(#version 450
#include "quor_view.glsl"
layout(location = 0) in vec3 world_position;
layout(location = 1) in vec3 world_normal;
layout(location = 2) in vec2 uv;
layout(location = 3) in vec4 world_tangent;
layout(location = 4) in vec4 vertex_colour;
layout(location = 5) flat in float fade;
layout(set = 1, binding = 100) uniform Tint { vec4 colour; } tint;
layout(location = 0) out vec4 out_colour;
void main() {
  vec3 unused = world_position + world_normal + world_tangent.xyz + vertex_colour.rgb + vec3(uv, fade);
  out_colour = vec4(tint.colour.rgb * TINT_SCALE, 1.0);
  if (view.counts.y == 0xffffffffu) out_colour.rgb += unused;
})"});

  const auto target = render::testing::add_image(app, render::testing::target_image(32, 16));
  const ecs::Entity camera = render::testing::spawn_front_camera(app, target, 2.0f);
  const auto plate = render::testing::add_mesh(app, mesh::quad(1.0f, 1.0f));
  StandardMaterial strict = unlit({1, 0, 0, 1});
  strict.extension = material::ExtensionData{"strict", {}, {}};
  // The view is 4 units wide, so this red plate would fill the left half of the image and the
  // tinted one fills the right. A refusal that also stopped the second item would show there.
  render::testing::spawn_drawn(app, plate, render::testing::add_material(app, strict), placed({-1, 0, 0}));
  StandardMaterial tinted = unlit({1, 1, 1, 1});
  const float tint[4] = {0.8f, 0.4f, 0.2f, 1.0f};
  // An extension passes its uniform data as raw bytes keyed by binding number; the 16 bytes here
  // are the vec4 of the shader's block.
  std::vector<std::uint8_t> tint_bytes(sizeof tint);
  std::memcpy(tint_bytes.data(), tint, sizeof tint);
  tinted.extension = material::ExtensionData{"tinted", {{100, tint_bytes}}, {}};
  render::testing::spawn_drawn(app, plate, render::testing::add_material(app, tinted), placed({1, 0, 0}));
  const auto shot = render::testing::screenshot(app, target);
  ASSERT_TRUE(shot.has_value());

  const auto* refusals = render::testing::render(app).world().resource<material::Refusals>();
  ASSERT_NE(refusals, nullptr);
  // One message in total also shows that the tinted kind was not refused, and it makes reading the
  // first entry valid.
  ASSERT_EQ(refusals->messages.size(), 1u);
  EXPECT_EQ(refusals->messages.begin()->second, "material strict refused its pipeline: needs four samples");
  const auto [sx, sy] = render::testing::pixel_of(app, camera, {-1, 0, 0});
  // Black is the clear colour. Had the plate been drawn with the standard shader as a fallback,
  // the texel would be red.
  EXPECT_EQ(texel(*shot, sx, sy), (std::array<std::uint8_t, 4>{0, 0, 0, 255})) << "the refused plate is not drawn";
  const auto [tx, ty] = render::testing::pixel_of(app, camera, {1, 0, 0});
  // The tint 0.8, 0.4, 0.2 times the hook's 0.5 gives 0.4, 0.2, 0.1. The white base colour of the
  // material does not enter, as the shader ignores it.
  expect_near(texel(*shot, tx, ty), srgb({0.4f, 0.2f, 0.1f}), 1, "tinted plate");
}

// Shared by the registration and the shader insertion below, as with the tint key above.
constexpr std::uint64_t sampled_fragment = 0x5155'4f52'5445'0002;

// "sampled": a 2-D texture at 100 (sampler 101) and a cube at 102 (sampler 103), and a block at
// 104 choosing what a plate shows: x 0 the 2-D texture at its uv, 1 the cube along yzw.
void register_sampled(App& app) {
  auto& kinds = app.world().insert_resource_if_absent<material::Kinds>();
  // A texture entry takes two binding numbers, one for the image and one for its sampler, followed
  // by its dimension. The uniform block is listed apart from them.
  quor_base::must(kinds.add({"sampled", {104}, sampled_fragment, {},
                             {{100, 101, material::TextureDimension::d2}, {102, 103, material::TextureDimension::cube}}}));
}

TEST(MaterialKinds, TextureBindingsAreRefusedBelow100AndWhenUsedTwice) {
  material::Kinds kinds;
  // The image binding of 100 is allowed, but the sampler's 99 is not: both halves of an entry are
  // checked against the lower limit.
  EXPECT_EQ(kinds.add({"low", {}, std::nullopt, {}, {{100, 99, material::TextureDimension::d2}}}).error(),
            "material kind low binds 99: extension bindings start at 100");
  // The clash is between two different lists, the uniform bindings and the texture bindings, so
  // they have to be checked together.
  EXPECT_EQ(kinds.add({"twice", {102}, std::nullopt, {}, {{100, 101, material::TextureDimension::d2},
                                                          {102, 103, material::TextureDimension::cube}}}).error(),
            "material kind twice binds 102 twice");
  ASSERT_TRUE(kinds.add({"ok", {104}, std::nullopt, {}, {{100, 101, material::TextureDimension::d2}}}).has_value());
  const auto layout = material::material_layout(kinds.find("ok"));
  // Finds a layout entry by its binding number and yields the end iterator when there is none,
  // which is what the assertions rule out before looking at the kind.
  const auto at = [&](std::uint32_t b) { return std::ranges::find(layout, b, &gpu::BindingLayout::binding); };
  ASSERT_NE(at(100), layout.end());
  EXPECT_EQ(at(100)->kind, gpu::BindingKind::sampled_image);
  ASSERT_NE(at(101), layout.end());
  EXPECT_EQ(at(101)->kind, gpu::BindingKind::sampler);
  EXPECT_EQ(at(104)->kind, gpu::BindingKind::uniform_buffer);
}

TEST(MaterialKinds, AnExtensionSamplesItsTwoDimensionalAndCubeTexturesAsBound) {
  QUOR_GPU_OR_SKIP(owner, render::testing::offscreen_app({}, true, register_sampled));
  App& app = *owner;
  auto& shaders = *render::testing::render(app).world().resource_mut<shader::Shaders>();
  // The choice block lets one shader, and so one kind, serve four plates. Below 0.5 its x selects
  // the flat texture at the plate's uv; otherwise the cube is read along a constant direction,
  // which gives the whole plate a single face's colour.
  shaders.insert(sampled_fragment, {"sampled.frag", shader::Stage::fragment, R"(#version 450
#include "quor_view.glsl"
layout(location = 0) in vec3 world_position;
layout(location = 1) in vec3 world_normal;
layout(location = 2) in vec2 uv;
layout(location = 3) in vec4 world_tangent;
layout(location = 4) in vec4 vertex_colour;
layout(location = 5) flat in float fade;
layout(set = 1, binding = 100) uniform texture2D flat_texture;
layout(set = 1, binding = 101) uniform sampler flat_sampler;
layout(set = 1, binding = 102) uniform textureCube cube_texture;
layout(set = 1, binding = 103) uniform sampler cube_sampler;
layout(set = 1, binding = 104) uniform Select { vec4 select; } choice;
layout(location = 0) out vec4 out_colour;
void main() {
  vec3 unused = world_position + world_normal + world_tangent.xyz + vertex_colour.rgb + vec3(uv, fade);
  if (choice.select.x < 0.5) {
    out_colour = texture(sampler2D(flat_texture, flat_sampler), uv);
  } else {
    out_colour = texture(samplerCube(cube_texture, cube_sampler), choice.select.yzw);
  }
  if (view.counts.y == 0xffffffffu) out_colour.rgb += unused;
})"});

  // Four texels of the 2-D image and one texel a face of the cube, every one distinct.
  const std::array<std::array<std::uint8_t, 4>, 4> flat_texels{{{255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}, {255, 255, 0, 255}}};
  // The faces are laid out in the usual cube order +X, -X, +Y, -Y, +Z, -Z, so index 0 is +X and
  // index 5 is -Z.
  const std::array<std::array<std::uint8_t, 4>, 6> faces{
      {{0, 255, 255, 255}, {255, 0, 255, 255}, {128, 0, 0, 255}, {0, 128, 0, 255}, {0, 0, 128, 255}, {64, 192, 32, 255}}};
  Image flat;
  flat.width = flat.height = 2;
  flat.format = TextureFormat::Rgba8Unorm;
  // With only two texels a side, linear filtering would mix neighbours over much of the plate.
  // Nearest filtering gives a whole quarter of the plate one colour.
  flat.sampler.mag = flat.sampler.min = quor_engine::image::SamplerFilter::nearest;
  for (const auto& t : flat_texels) flat.data.insert(flat.data.end(), t.begin(), t.end());
  Image cube;
  // Six layers of one texel each: the 24 bytes appended below are the faces one after another.
  cube.layers = 6;
  cube.dimension = quor_engine::image::Dimension::cube;
  cube.format = TextureFormat::Rgba8Unorm;
  cube.sampler.mag = cube.sampler.min = quor_engine::image::SamplerFilter::nearest;
  for (const auto& t : faces) cube.data.insert(cube.data.end(), t.begin(), t.end());
  const auto flat_handle = render::testing::add_image(app, std::move(flat));
  const auto cube_handle = render::testing::add_image(app, std::move(cube));

  const auto target = render::testing::add_image(app, render::testing::target_image(48, 16));
  const ecs::Entity camera = render::testing::spawn_front_camera(app, target, 2.0f);
  const auto plate = render::testing::add_mesh(app, mesh::quad(0.5f, 0.5f));
  // Makes a plate's material from its choice block. Without binding, the texture list stays empty
  // and the renderer has to put something in place of both textures.
  const auto sampled = [&](std::array<float, 4> select, bool bound) {
    StandardMaterial m = unlit({1, 1, 1, 1});
    std::vector<std::uint8_t> bytes(sizeof select);
    std::memcpy(bytes.data(), select.data(), sizeof select);
    m.extension = material::ExtensionData{"sampled", {{104, bytes}}, {}};
    if (bound) m.extension->textures = {{100, flat_handle}, {102, cube_handle}};
    return render::testing::add_material(app, m);
  };
  // The view is 6 units wide and the plates 1 unit each, so these four stand clear of one another.
  render::testing::spawn_drawn(app, plate, sampled({0, 0, 0, 0}, true), placed({-2, 0, 0}));
  // The last three numbers are the direction: (1, 0, 0) meets face +X here, and (0, 0, -1) on the
  // next plate meets -Z. The unbound plate looks along +Y.
  render::testing::spawn_drawn(app, plate, sampled({1, 1, 0, 0}, true), placed({-0.7f, 0, 0}));
  render::testing::spawn_drawn(app, plate, sampled({1, 0, 0, -1}, true), placed({0.7f, 0, 0}));
  render::testing::spawn_drawn(app, plate, sampled({1, 0, 1, 0}, false), placed({2, 0, 0}));
  const auto shot = render::testing::screenshot(app, target);
  ASSERT_TRUE(shot.has_value());

  // The textures are Unorm, so a byte is read as a linear value and then encoded for the target. A
  // texture byte of 128 comes out as about 188.
  const auto code = [](std::uint8_t byte) { return render::testing::srgb_code(static_cast<float>(byte) / 255.0f); };
  // The points for the flat texture lie a quarter unit from the plate's centre, in the middle of
  // the 2 by 2 texels, where a small shift of the pixel does no harm.
  const auto expect_texel = [&](math::Vec3 at, std::array<std::uint8_t, 4> want, const char* what) {
    const auto [x, y] = render::testing::pixel_of(app, camera, at);
    expect_near(texel(*shot, x, y), {code(want[0]), code(want[1]), code(want[2])}, 1, what);
  };
  // uv (0, 0) is the plate's top left; image rows run downwards.
  expect_texel({-2.25f, 0.25f, 0}, flat_texels[0], "2-D texel (0, 0)");
  expect_texel({-1.75f, 0.25f, 0}, flat_texels[1], "2-D texel (1, 0)");
  expect_texel({-2.25f, -0.25f, 0}, flat_texels[2], "2-D texel (0, 1)");
  expect_texel({-1.75f, -0.25f, 0}, flat_texels[3], "2-D texel (1, 1)");
  expect_texel({-0.7f, 0, 0}, faces[0], "cube face +X");
  expect_texel({0.7f, 0, 0}, faces[5], "cube face -Z");
  // The placeholder for a missing cube is white, so a material with unset textures still draws.
  expect_texel({2, 0, 0}, {255, 255, 255, 255}, "an unbound cube reads white");
}

}  // namespace

namespace {

// A depth prepass and an HDR view change nothing of what the test can compute: the nearer plate
// wins, the masked holes show what is behind, and colours up to 1 come through (above it they
// clamp in the target until tone mapping comes).
TEST(ForwardPass, DepthPrepassAndHdrViewsKeepExactTexels) {
  QUOR_OFFSCREEN_APP(app);
  const auto plate = render::testing::add_mesh(app, mesh::quad(1.0f, 1.0f));
  const std::array<float, 3> far{0.25f, 0.5f, 0.125f};
  const std::array<float, 3> near{0.75f, 0.1f, 0.4f};
  // The camera looks straight down the z axis without perspective, so this plate lies exactly
  // behind the masked one and a hole at some x and y shows it at the same x and y.
  render::testing::spawn_drawn(app, plate, render::testing::add_material(app, unlit({far[0], far[1], far[2], 1})), placed({0, 0, -1}));
  StandardMaterial holes = unlit({near[0], near[1], near[2], 1}, AlphaMode::mask);
  holes.base_colour_texture = render::testing::add_image(app, checker());
  render::testing::spawn_drawn(app, plate, render::testing::add_material(app, holes), placed({0, 0, 0}));
  // Red at 2.0 is above what the target can hold. It is expected to end as 1.0 in the plain view
  // and in the HDR view alike.
  render::testing::spawn_drawn(app, plate, render::testing::add_material(app, unlit({2.0f, 0.5f, 0.0f, 1})), placed({2.5f, 0, 0}));

  struct Case {
    bool prepass;
    bool hdr;
    bool normals = false;
  };
  // The scene is spawned once and shared by the four cases; each brings a target and camera of its
  // own, with nothing left over from the case before.
  for (const Case c : {Case{true, false}, Case{false, true}, Case{true, true}, Case{false, false, true}}) {
    const auto target = render::testing::add_image(app, render::testing::target_image(48, 16));
    // Centred on x 1, the 6-unit-wide view runs from x -2 to 4 and takes in both the stacked
    // plates and the bright one at 2.5.
    const ecs::Entity camera = render::testing::spawn_scene_camera(app, target, {0, 0, 0, 1}, {1, 0, 5}, {1, 0, 0},
                                                                   view::Projection{view::Orthographic{2.0f, 0.0f, 100.0f}});
    app.world().get_mut<camera::Camera>(camera)->hdr = c.hdr;
    if (c.prepass) app.world().insert(camera, camera::DepthPrepass{});
    if (c.normals) app.world().insert(camera, camera::NormalPrepass{});
    for (int i = 0; i < 3; ++i) app.update();
    const auto shot = render::testing::screenshot(app, target);
    ASSERT_TRUE(shot.has_value());
    const auto at = [&](math::Vec3 p) {
      const auto [x, y] = render::testing::pixel_of(app, camera, p);
      return texel(*shot, x, y);
    };
    const std::string what = std::string(c.prepass ? "prepass " : "") + (c.normals ? "normal prepass " : "") + (c.hdr ? "hdr" : "");
    // The checker's first cell (top left) is opaque, the next one along is a hole.
    expect_near(at({-0.75f, 0.75f, 0}), srgb(near), 1, (what + " mask kept").c_str());
    expect_near(at({-0.25f, 0.75f, 0}), srgb(far), 1, (what + " mask hole").c_str());
    expect_near(at({2.5f, 0, 0}), srgb({1.0f, 0.5f, 0.0f}), 1, (what + " bright").c_str());
    // The camera is switched off and not removed, so that later cases do not go on drawing this
    // view.
    app.world().get_mut<camera::Camera>(camera)->active = false;
  }
}

}  // namespace

namespace {

// A plate facing the camera, lit straight on, with ambient light and emission: the texel is the
// CPU's (direct times light plus ambient) times exposure plus emission.
TEST(ForwardPass, ALitPlateReadsWhatTheCpuComputes) {
  QUOR_OFFSCREEN_APP(app);
  const auto target = render::testing::add_image(app, render::testing::target_image(16, 16));
  const ecs::Entity camera = render::testing::spawn_front_camera(app, target, 2.0f);
  app.world().insert(camera, camera::Exposure{10.0f});
  const math::Vec3 light_colour{1.0f, 0.9f, 0.8f};
  // The light shines along -z, so the direction towards it is +z, the same as the plate's normal
  // and the direction to the camera. This is why the CPU call can pass n three times.
  app.world().spawn_with(light::DirectionalLight{light_colour, 1500.0f},
                         transform::GlobalTransform{transform::Transform{}.looking_at({0, 0, -1}, {0, 1, 0}).affine()});
  app.world().insert_resource(camera::AmbientLight{{0.5f, 0.6f, 1.0f}, 200.0f});
  StandardMaterial m;
  m.base_colour = {0.6f, 0.4f, 0.2f, 1.0f};
  m.perceptual_roughness = 0.7f;
  m.metallic = 0.2f;
  m.emissive = {0.05f, 0.0f, 0.1f, 1.0f};
  render::testing::spawn_drawn(app, render::testing::add_mesh(app, mesh::quad(1.0f, 1.0f)), render::testing::add_material(app, m),
                               math::Affine{});
  const auto shot = render::testing::screenshot(app, target);
  ASSERT_TRUE(shot.has_value());
  const math::Vec3 n{0, 0, 1};
  const math::Vec3 base{0.6f, 0.4f, 0.2f};
  const math::Vec3 direct = material::direct_light(n, n, n, base, 0.7f, 0.2f, 0.5f) * light_colour * 1500.0f;
  // The factor 0.8 is 1 minus the metallic value of 0.2, as the metallic part takes no share in
  // the ambient term. Changing m.metallic means changing it here and in the direct term.
  const math::Vec3 ambient = base * 0.8f * math::Vec3{0.5f, 0.6f, 1.0f} * 200.0f;
  // Exposure scales the light that arrives, but emission is added afterwards and is not affected
  // by it.
  const math::Vec3 want = (direct + ambient) * light::exposure(10.0f) + math::Vec3{0.05f, 0.0f, 0.1f};
  expect_near(texel(*shot, 8, 8), srgb({want.x, want.y, want.z}), 1, "lit plate");
}

// The same plate under a clear coat: the coat's lobe adds its highlight and holds back what it
// reflects from the base, as the CPU reference computes it; a coat of 0 leaves the plate as it was.
TEST(ForwardPass, AClearCoatedPlateReadsWhatTheCpuComputes) {
  const math::Vec3 n{0, 0, 1};
  // Without a coat the layer must be neutral: it adds nothing and lets the full light of the base
  // through, so uncoated materials keep their look.
  const auto none = material::clear_coat_light(n, n, n, 0.0f, 0.3f);
  EXPECT_EQ(none.specular, 0.0f);
  EXPECT_EQ(none.through, 1.0f);
  const auto full = material::clear_coat_light(n, n, n, 1.0f, 0.5f);
  EXPECT_FLOAT_EQ(full.through, 0.96f) << "4 % reflected at normal incidence";
  EXPECT_EQ(material::clear_coat_light(n, n, {0, 0, -1}, 1.0f, 0.5f).specular, 0.0f) << "lit from behind";

  // A fresh app for every strength keeps the lights and plates of one round out of the next.
  for (const float coat : {0.0f, 0.5f, 1.0f}) {
    QUOR_OFFSCREEN_APP(app);
    const auto target = render::testing::add_image(app, render::testing::target_image(16, 16));
    const ecs::Entity camera = render::testing::spawn_front_camera(app, target, 2.0f);
    app.world().insert(camera, camera::Exposure{10.0f});
    const math::Vec3 light_colour{1.0f, 0.9f, 0.8f};
    app.world().spawn_with(light::DirectionalLight{light_colour, 400.0f},
                           transform::GlobalTransform{transform::Transform{}.looking_at({0, 0, -1}, {0, 1, 0}).affine()});
    app.world().insert_resource(camera::AmbientLight{{0.5f, 0.6f, 1.0f}, 200.0f});
    StandardMaterial m;
    m.base_colour = {0.6f, 0.1f, 0.1f, 1.0f};
    m.perceptual_roughness = 0.7f;
    m.clear_coat = coat;
    m.clear_coat_perceptual_roughness = 0.6f;
    render::testing::spawn_drawn(app, render::testing::add_mesh(app, mesh::quad(1.0f, 1.0f)),
                                 render::testing::add_material(app, m), math::Affine{});
    const auto shot = render::testing::screenshot(app, target);
    ASSERT_TRUE(shot.has_value());
    const math::Vec3 base{0.6f, 0.1f, 0.1f};
    const auto layer = material::clear_coat_light(n, n, n, coat, 0.6f);
    const math::Vec3 lobe{layer.specular, layer.specular, layer.specular};
    // The coat first reduces the base's light by the share it lets through, then adds its own
    // highlight, which is colourless until the light's colour multiplies it. At strength 0 this is
    // the plain direct term.
    const math::Vec3 direct = (material::direct_light(n, n, n, base, 0.7f, 0.0f, 0.5f) * layer.through + lobe) *
                              light_colour * 400.0f;
    // The ambient term is not reduced by the coat. The material is not metallic, so no factor for
    // that appears either.
    const math::Vec3 ambient = base * math::Vec3{0.5f, 0.6f, 1.0f} * 200.0f;
    const math::Vec3 want = (direct + ambient) * light::exposure(10.0f);
    expect_near(texel(*shot, 8, 8), srgb({want.x, want.y, want.z}), 1, coat == 0.0f ? "uncoated" : "coated");
  }
}

// A UV sphere of radius 1 around the origin, with its normals.
mesh::Mesh sphere(int rings, int segments) {
  // Needs at least one ring and one segment, since both are divisors. A point lies at (sin theta
  // cos phi, cos theta, -sin theta sin phi), so theta runs from the +y pole down to the -y pole.
  std::vector<math::Vec3> p;
  std::vector<std::array<float, 2>> uv;
  std::vector<std::uint16_t> idx;
  constexpr float pi = 3.14159265358979f;
  for (int r = 0; r <= rings; ++r) {
    const float theta = pi * static_cast<float>(r) / static_cast<float>(rings);
    // The count includes the last segment, which repeats the first column's positions with u at 1
    // instead of 0. Sharing those vertices would squeeze the whole texture back into the final
    // strip.
    for (int s = 0; s <= segments; ++s) {
      const float phi = 2.0f * pi * static_cast<float>(s) / static_cast<float>(segments);
      p.push_back({std::sin(theta) * std::cos(phi), std::cos(theta), -std::sin(theta) * std::sin(phi)});
      uv.push_back({static_cast<float>(s) / static_cast<float>(segments), static_cast<float>(r) / static_cast<float>(rings)});
    }
  }
  // A row holds one vertex more than there are segments. With 48 segments, ring 1, segment 2
  // starts at index 1 * 49 + 2 = 51, and the vertex below it is 100.
  const int row = segments + 1;
  for (int r = 0; r < rings; ++r) {
    for (int s = 0; s < segments; ++s) {
      // Indices are 16-bit and would wrap above 65535, so (rings + 1) * (segments + 1) must not
      // exceed 65536. The sphere drawn below uses 25 * 49 = 1225.
      const auto a = static_cast<std::uint16_t>(r * row + s);
      const auto b = static_cast<std::uint16_t>((r + 1) * row + s);
      // Two triangles for each cell, wound counter-clockwise when seen from outside. At the poles
      // one triangle of the cell collapses to a line and draws nothing.
      for (std::uint16_t k : {a, b, static_cast<std::uint16_t>(b + 1), a, static_cast<std::uint16_t>(b + 1),
                              static_cast<std::uint16_t>(a + 1)}) {
        idx.push_back(k);
      }
    }
  }
  mesh::Mesh m;
  m.set_f32x3(mesh::attribute::position, p);
  // On a unit sphere around the origin a point is its own normal, so the positions serve twice. A
  // different radius would need them normalised first.
  m.set_f32x3(mesh::attribute::normal, p);
  m.set_f32x2(mesh::attribute::uv0, uv);
  m.indices = std::move(idx);
  return m;
}

// Two spheres of the same red paint, the left without a clear coat, the right under a full,
// smooth one: the right one carries a second, tight highlight over the paint's broad one.
TEST(ForwardPass, PaintSpheresWithoutAndWithAClearCoatMatchTheirGolden) {
  QUOR_OFFSCREEN_APP(app);
  const auto target = render::testing::add_image(app, render::testing::target_image(256, 128));
  const ecs::Entity camera =
      render::testing::spawn_scene_camera(app, target, {0.02f, 0.03f, 0.05f, 1.0f}, {0.0f, 0.0f, 6.0f}, {0.0f, 0.0f, 0.0f});
  app.world().insert(camera, camera::Exposure{10.0f});
  app.world().spawn_with(light::DirectionalLight{{1.0f, 0.97f, 0.92f}, 600.0f},
                         transform::GlobalTransform{transform::Transform::from_translation({0, 0, 0})
                                                        .looking_at({-0.5f, -0.6f, -1.0f}, {0, 1, 0})
                                                        .affine()});
  app.world().insert_resource(camera::AmbientLight{{0.6f, 0.7f, 1.0f}, 60.0f});
  const auto ball = render::testing::add_mesh(app, sphere(24, 48));
  // Paint, roughness and light are the same for both spheres; the coat's strength is what tells
  // them apart, and it also chooses the side.
  for (const float coat : {0.0f, 1.0f}) {
    StandardMaterial paint;
    paint.base_colour = {0.55f, 0.04f, 0.04f, 1.0f};
    paint.perceptual_roughness = 0.55f;
    paint.clear_coat = coat;
    paint.clear_coat_perceptual_roughness = 0.12f;
    render::testing::spawn_drawn(app, ball, render::testing::add_material(app, paint),
                                 placed({coat == 0.0f ? -1.15f : 1.15f, 0.0f, 0.0f}));
  }
  const auto shot = render::testing::screenshot(app, target);
  ASSERT_TRUE(shot.has_value());
  const std::string golden = render::testing::check_golden("clear_coat_spheres", *shot);
  EXPECT_TRUE(golden.empty()) << golden;
}

// A plate in the fading margin of its visibility range is drawn in half its pixels, dithered.
TEST(ForwardPass, AVisibilityRangeFadeDithersThePlate) {
  QUOR_OFFSCREEN_APP(app);
  const auto target = render::testing::add_image(app, render::testing::target_image(16, 16));
  render::testing::spawn_front_camera(app, target, 1.0f);
  const ecs::Entity plate = render::testing::spawn_drawn(app, render::testing::add_mesh(app, mesh::quad(2.0f, 2.0f)),
                                                         render::testing::add_material(app, unlit({1, 1, 1, 1})), math::Affine{});
  // Two pairs of distances: one for fading in, one for fading out. Both ends of the first are 0,
  // so there is no fade in, and the second runs from 4 to 6, which makes a distance of 5 its
  // middle.
  app.world().insert(plate, view::VisibilityRange{{0.0f, 0.0f}, {4.0f, 6.0f}});
  const auto shot = render::testing::screenshot(app, target);
  ASSERT_TRUE(shot.has_value());
  int lit = 0;
  for (int y = 0; y < 16; ++y) {
    // Counts the pixels where the white plate was kept. Without the fade it would fill all 256.
    for (int x = 0; x < 16; ++x) lit += texel(*shot, x, y)[0] == 255 ? 1 : 0;
  }
  // An exact count is possible because the dither pattern depends on the pixel and not on chance.
  EXPECT_EQ(lit, 128);
}

// Margins a million metres wide, as level fades use them: at any camera distance the plate
// halfway through fading out covers about half its pixels.
TEST(ForwardPass, AMillionWideFadeHalfwayOutCoversHalfThePlate) {
  QUOR_OFFSCREEN_APP(app);
  const auto target = render::testing::add_image(app, render::testing::target_image(16, 16));
  render::testing::spawn_front_camera(app, target, 1.0f);
  const ecs::Entity plate = render::testing::spawn_drawn(app, render::testing::add_mesh(app, mesh::quad(2.0f, 2.0f)),
                                                         render::testing::add_material(app, unlit({1, 1, 1, 1})), math::Affine{});
  // The fade-in margin lies far below zero and is long past. At a distance of 5 the fade-out
  // stands at 500005 of 1000000, a fraction of 0.500005.
  app.world().insert(plate, view::VisibilityRange{{-3'000'000.0f, -2'000'000.0f}, {-500'000.0f, 500'000.0f}});
  const auto shot = render::testing::screenshot(app, target);
  ASSERT_TRUE(shot.has_value());
  int lit = 0;
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 16; ++x) lit += texel(*shot, x, y)[0] == 255 ? 1 : 0;
  }
  // The fraction is close to a half but not exact, so the count is given some room, unlike in the
  // test above.
  EXPECT_NEAR(lit, 128, 16);
}

}  // namespace

namespace {

// Material bindings are kept between frames; a changed material is bound anew.
TEST(ForwardPass, AChangedMaterialIsDrawnWithItsNewValues) {
  QUOR_OFFSCREEN_APP(app);
  const auto target = render::testing::add_image(app, render::testing::target_image(8, 8));
  render::testing::spawn_front_camera(app, target, 1.0f);
  const auto material = render::testing::add_material(app, unlit({0.5f, 0.0f, 0.0f, 1}));
  render::testing::spawn_drawn(app, render::testing::add_mesh(app, mesh::quad(2.0f, 2.0f)), material, math::Affine{});
  auto shot = render::testing::screenshot(app, target);
  ASSERT_TRUE(shot.has_value());
  expect_near(texel(*shot, 4, 4), srgb({0.5f, 0.0f, 0.0f}), 1, "first colour");
  // The edit goes through the asset store under the same handle, and the drawn entity is left
  // alone. The second shot is green only if the kept binding is replaced.
  app.world().resource_mut<assets::Assets<StandardMaterial>>()->get_mut(material)->base_colour = {0.0f, 0.25f, 0.0f, 1.0f};
  shot = render::testing::screenshot(app, target);
  ASSERT_TRUE(shot.has_value());
  expect_near(texel(*shot, 4, 4), srgb({0.0f, 0.25f, 0.0f}), 1, "changed colour");
}

}  // namespace

namespace {

// A camera with a viewport draws into that part of its target only, with the viewport's aspect.
TEST(ForwardPass, AViewportBoundsWhatTheCameraDraws) {
  QUOR_OFFSCREEN_APP(app);
  const auto target = render::testing::add_image(app, render::testing::target_image(32, 16));
  const ecs::Entity camera = render::testing::spawn_front_camera(app, target, 2.0f);
  // Given as x, y, width and height: the right-hand square of a target twice as wide as it is
  // high. With the target's aspect instead of the viewport's, the view would be 4 units wide and
  // the plate would fill just half of it.
  app.world().insert(camera, view::Viewport{16, 0, 16, 16});
  // A plate as wide as the viewport's square view: it fills the right half exactly.
  render::testing::spawn_drawn(app, render::testing::add_mesh(app, mesh::quad(1.0f, 1.0f)),
                               render::testing::add_material(app, unlit({1, 1, 1, 1})), math::Affine{});
  const auto shot = render::testing::screenshot(app, target);
  ASSERT_TRUE(shot.has_value());
  for (int y = 0; y < 16; y += 5) {
    // Steps of 3 visit x 15 and x 18, one on each side of the viewport's edge at 16, without
    // reading every pixel.
    for (int x = 0; x < 32; x += 3) {
      const std::uint8_t want = x >= 16 ? 255 : 0;
      EXPECT_EQ(texel(*shot, x, y)[0], want) << x << ", " << y;
    }
  }
}

}  // namespace

namespace {

// One Unorm texel makes a map with the same value everywhere, equal to byte / 255 with no sRGB
// decoding: 102 reads as 0.4.
Image solid(std::array<std::uint8_t, 4> texel) {
  Image image;
  image.width = image.height = 1;
  image.format = TextureFormat::Rgba8Unorm;
  image.data.assign(texel.begin(), texel.end());
  return image;
}

// The texture maps of a lit plate: occlusion scales the ambient term, the metallic-roughness
// map scales its values, the emissive map the emission, and a flat normal map leaves the
// normal as it is.
TEST(ForwardPass, TextureMapsReachTheLightingAsTheCpuComputesThem) {
  QUOR_OFFSCREEN_APP(app);
  const auto target = render::testing::add_image(app, render::testing::target_image(8, 8));
  const ecs::Entity camera = render::testing::spawn_front_camera(app, target, 1.0f);
  app.world().insert(camera, camera::Exposure{8.0f});
  app.world().spawn_with(light::DirectionalLight{{1, 1, 1}, 300.0f},
                         transform::GlobalTransform{transform::Transform{}.looking_at({0, 0, -1}, {0, 1, 0}).affine()});
  app.world().insert_resource(camera::AmbientLight{{1.0f, 1.0f, 1.0f}, 150.0f});
  mesh::Mesh plate = mesh::quad(2.0f, 2.0f);
  // The normal map is given relative to the surface, so the mesh needs tangents before it is
  // handed over.
  ASSERT_TRUE(plate.generate_tangents().has_value());
  StandardMaterial m;
  m.base_colour = {0.5f, 0.5f, 0.5f, 1.0f};
  // The map multiplies these two factors, so with both at 1 the texture's own values of 0.6 and
  // 0.2 come through unchanged.
  m.perceptual_roughness = 1.0f;
  m.metallic = 1.0f;
  m.emissive = {0.2f, 0.1f, 0.0f, 1.0f};
  m.occlusion_texture = render::testing::add_image(app, solid({102, 0, 0, 255}));              // 0.4
  m.metallic_roughness_texture = render::testing::add_image(app, solid({0, 153, 51, 255}));   // roughness 0.6, metallic 0.2
  // Green takes the emission from 0.1 down to 0.1 * 127 / 255, about 0.05. Blue stays 0 although
  // the map is full there, which shows that the map scales and does not replace.
  m.emissive_texture = render::testing::add_image(app, solid({255, 127, 255, 255}));
  // A byte of 128 decodes to about 0.004 and not to 0, so the normal is tilted a trace, too little
  // to move the result by more than the tolerance.
  m.normal_map_texture = render::testing::add_image(app, solid({128, 128, 255, 255}));
  render::testing::spawn_drawn(app, render::testing::add_mesh(app, plate), render::testing::add_material(app, m), math::Affine{});
  const auto shot = render::testing::screenshot(app, target);
  ASSERT_TRUE(shot.has_value());
  const math::Vec3 n{0, 0, 1};
  const math::Vec3 base{0.5f, 0.5f, 0.5f};
  const float roughness = 0.6f;
  const float metallic = 0.2f;
  const math::Vec3 direct = material::direct_light(n, n, n, base, roughness, metallic, 0.5f) * 300.0f;
  // The occlusion of 0.4 acts here and not on the direct term: 0.5 * 0.8 * 150 * 0.4 = 24 in each
  // channel before exposure.
  const math::Vec3 ambient = base * (1.0f - metallic) * 150.0f * 0.4f;
  const math::Vec3 emissive{0.2f, 0.1f * 127.0f / 255.0f, 0.0f};
  const math::Vec3 want = (direct + ambient) * light::exposure(8.0f) + emissive;
  expect_near(texel(*shot, 4, 4), srgb({want.x, want.y, want.z}), 1, "mapped plate");
}

// Links the kind registered below to the shader text that its test inserts.
constexpr std::uint64_t behind_fragment = 0x5155'4f52'5445'0003;

// "behind": a transmissive kind whose fragment shows the scene copied behind it with its red and
// green swapped, and the copied depth in blue (1 where the scene behind is nearer than the plate).
void register_behind(App& app) {
  auto& kinds = app.world().insert_resource_if_absent<material::Kinds>();
  // No bindings are declared because the shader reads the copied scene from set 2, which is not
  // part of the material's own set.
  quor_base::must(kinds.add({"behind", {}, behind_fragment, {}, {}}));
}

TEST(TransmissivePhase, APlateDrawnAfterTheSceneCopyReadsTheColourBehindIt) {
  QUOR_GPU_OR_SKIP(owner, render::testing::offscreen_app({}, true, register_behind));
  App& app = *owner;
  auto& shaders = *render::testing::render(app).world().resource_mut<shader::Shaders>();
  // texelFetch reads the copy at the fragment's own pixel, without filtering or offset, so the
  // colour behind arrives exactly. The copied depth counts as nearer when it is larger, in keeping
  // with the reversed depth.
  shaders.insert(behind_fragment, {"behind.frag", shader::Stage::fragment, R"(#version 450
#include "quor_view.glsl"
layout(location = 0) in vec3 world_position;
layout(location = 1) in vec3 world_normal;
layout(location = 2) in vec2 uv;
layout(location = 3) in vec4 world_tangent;
layout(location = 4) in vec4 vertex_colour;
layout(location = 5) flat in float fade;
layout(set = 2, binding = 0) uniform texture2D transmission;
layout(set = 2, binding = 1) uniform sampler transmission_sampler;
layout(set = 2, binding = 2) uniform texture2D transmission_depth;
layout(set = 2, binding = 3) uniform sampler transmission_depth_sampler;
layout(location = 0) out vec4 out_colour;
void main() {
  vec3 unused = world_position + world_normal + world_tangent.xyz + vertex_colour.rgb + vec3(uv, fade);
  vec4 behind = texelFetch(sampler2D(transmission, transmission_sampler), ivec2(gl_FragCoord.xy), 0);
  float depth = texelFetch(sampler2D(transmission_depth, transmission_depth_sampler), ivec2(gl_FragCoord.xy), 0).r;
  out_colour = vec4(behind.g, behind.r, depth > gl_FragCoord.z ? 1.0 : 0.0, 1.0);
  if (view.counts.y == 0xffffffffu) out_colour.rgb += unused;
})"});

  const auto target = render::testing::add_image(app, render::testing::target_image(32, 16));
  const ecs::Entity camera = render::testing::spawn_front_camera(app, target, 2.0f);
  const auto plate = render::testing::add_mesh(app, mesh::quad(1.0f, 1.0f));
  const auto small = render::testing::add_mesh(app, mesh::quad(0.5f, 0.5f));
  render::testing::spawn_drawn(app, plate, render::testing::add_material(app, unlit({1, 0, 0, 1})), placed({-1, 0, 0}));
  render::testing::spawn_drawn(app, plate, render::testing::add_material(app, unlit({0, 1, 0, 1})), placed({1, 0, 0}));
  StandardMaterial behind = unlit({1, 1, 1, 1});
  // The alpha mode is still opaque, so it is the transmission that sets this plate apart from the
  // two coloured ones and has it drawn after the copy.
  behind.specular_transmission = 1.0f;
  behind.extension = material::ExtensionData{"behind", {}, {}};
  // Half a unit to each side of x 0, the small plate straddles the seam where the red plate ends
  // and the green one begins, so both can be read through it.
  render::testing::spawn_drawn(app, small, render::testing::add_material(app, behind), placed({0, 0, 1}));
  const auto shot = render::testing::screenshot(app, target);
  ASSERT_TRUE(shot.has_value());
  const auto at = [&](math::Vec3 p) {
    const auto [x, y] = render::testing::pixel_of(app, camera, p);
    return texel(*shot, x, y);
  };
  // The tolerance can be 0 because the channels are 0 or 1, and both encode exactly. Blue is 0 as
  // the copied scene lies further away than the plate.
  expect_near(at({-0.25f, 0.0f, 1.0f}), {0, 255, 0}, 0, "red behind, swapped");
  expect_near(at({0.25f, 0.0f, 1.0f}), {255, 0, 0}, 0, "green behind, swapped");
  // Beside the plate the colours are not swapped, which shows that the copy is read by the plate
  // alone and the scene itself is left as it was.
  expect_near(at({-1.5f, 0.0f, 0.0f}), {255, 0, 0}, 0, "the scene beside the plate");
  expect_near(at({1.5f, 0.0f, 0.0f}), {0, 255, 0}, 0, "the scene beside the plate");
}

}  // namespace
