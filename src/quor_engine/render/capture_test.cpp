/*
 * Runs captures end to end in an offscreen app and compares the delivered bytes with ones worked
 * out on the CPU. The drawing tests build compressed images from solid blocks, whose decoded
 * colours follow from integer arithmetic; draw_and_capture puts left_quad in the graph's opaque
 * node to draw such an image over half of a cleared target, then takes a screenshot. The read-back
 * test draws no quad and requests uploaded images directly. Both keep updating after the results
 * have arrived, so that a second delivery would show in the call counts.
 */
#include "quor_engine/render/capture.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "quor_base/result.hpp"
#include "quor_engine/gpu/commands.hpp"
#include "quor_engine/render/resources/image.hpp"
#include "quor_engine/render/resources/pipeline.hpp"
#include "quor_engine/render/resources/shader.hpp"
#include "quor_engine/render/testing/render_harness.hpp"

namespace {

using namespace quor_engine;
using namespace quor_engine::render;
using quor_engine::image::Image;
using quor_engine::image::SamplerFilter;
using quor_engine::image::TextureFormat;
using render::testing::add_image;
using render::testing::run_until;
using render::testing::spawn_camera;
using render::testing::target_image;

// Channel values must already fit their 5, 6 and 5 bits, since word() does not mask them. {3, 17,
// 29} packs as 6144 + 544 + 29 = 6717, or 0x1a3d.
struct Rgb565 {
  std::uint8_t r5, g6, b5;
  std::uint16_t word() const { return static_cast<std::uint16_t>((r5 << 11) | (g6 << 5) | b5); }
  // The 8-bit channels by bit replication, as a decoder widens them.
  std::array<std::uint8_t, 3> widened() const {
    // Copying the top bits into the low ones makes full scale exact: 31 becomes 248 | 7 = 255, and
    // {3, 17, 29} becomes {24, 69, 239}.
    return {static_cast<std::uint8_t>((r5 << 3) | (r5 >> 2)), static_cast<std::uint8_t>((g6 << 2) | (g6 >> 4)),
            static_cast<std::uint8_t>((b5 << 3) | (b5 >> 2))};
  }
};

// A BC1 block of one colour: c0 = the colour, c1 = 0 (so c0 > c1, four-colour mode), every
// index 0.
void put_solid_bc1(std::vector<std::uint8_t>& out, Rgb565 colour) {
  const std::uint16_t c0 = colour.word();
  // Colours are stored low byte first, so 0x1a3d goes in as 0x3d, 0x1a; two zero bytes for c1 and
  // four bytes of 2-bit indices for 16 texels complete the 8.
  out.insert(out.end(), {static_cast<std::uint8_t>(c0 & 0xff), static_cast<std::uint8_t>(c0 >> 8), 0, 0, 0, 0, 0, 0});
}
// A BC3 block: alpha a0 everywhere (index 0), then the BC1-style colour block.
void put_solid_bc3(std::vector<std::uint8_t>& out, Rgb565 colour, std::uint8_t alpha) {
  // After the two alpha endpoints come six bytes, 16 indices of 3 bits. Index 0 picks the first
  // endpoint whichever of the two is larger, so alpha 0 works as well.
  out.insert(out.end(), {alpha, 0, 0, 0, 0, 0, 0, 0});
  put_solid_bc1(out, colour);
}

const Rgb565 block_colours[4] = {{31, 0, 0}, {0, 63, 0}, {3, 17, 29}, {20, 40, 10}};
const std::uint8_t block_alphas[4] = {255, 128, 7, 0};

// The 8x8 image of four blocks, row-major blocks: 0 1 / 2 3.
Image blocks_image(TextureFormat format) {
  Image image;
  image.width = 8;
  image.height = 8;
  image.format = format;
  // Nearest filtering keeps the solid blocks from blending at their borders, which would spoil the
  // exact comparison.
  image.sampler.mag = image.sampler.min = SamplerFilter::nearest;
  for (int b = 0; b < 4; ++b) {
    if (format == TextureFormat::Bc1RgbaUnormSrgb) {
      put_solid_bc1(image.data, block_colours[b]);
    } else {
      put_solid_bc3(image.data, block_colours[b], block_alphas[b]);
    }
  }
  return image;
}

// What a 16x8 target holds after the blocks fill its left half through a quad and the clear
// colour (linear 0.2, which sRGB-encodes to 124) the right half.
std::vector<std::uint8_t> expected_target(bool with_alpha, bool magenta = false) {
  std::vector<std::uint8_t> out;
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 16; ++x) {
      if (x >= 8) {
        out.insert(out.end(), {124, 124, 124, 255});
      } else if (magenta) {
        out.insert(out.end(), {255, 0, 255, 255});
      } else {
        const int b = (y / 4) * 2 + (x / 4);
        const auto c = block_colours[b].widened();
        out.insert(out.end(), {c[0], c[1], c[2], with_alpha ? block_alphas[b] : std::uint8_t{255}});
      }
    }
  }
  return out;
}

constexpr std::array<float, 4> grey{0.2f, 0.2f, 0.2f, 1.0f};
constexpr std::uint64_t quad_shader_vertex = 0x5175'6164'0001;
constexpr std::uint64_t quad_shader_fragment = 0x5175'6164'0002;

// A quad over the left half of the target, from a vertex buffer, textured through shaders
// compiled at run time.
graph::Run left_quad(assets::Handle<Image> source) {
  return [source](graph::Context& c) -> std::expected<void, std::string> {
    auto& shaders = c.world.insert_resource_if_absent<shader::Shaders>();
    // The node runs again each frame, so the sources are inserted once. Both go in together, which
    // is why testing the vertex key is enough.
    if (shaders.get(quad_shader_vertex) == nullptr) {
      shaders.insert(quad_shader_vertex, {"quad.vert", shader::Stage::vertex, R"(#version 450
layout(location = 0) in vec2 position;
layout(location = 1) in vec2 uv_in;
layout(location = 0) out vec2 uv;
void main() { uv = uv_in; gl_Position = vec4(position, 0.0, 1.0); })"});
      shaders.insert(quad_shader_fragment, {"quad.frag", shader::Stage::fragment, R"(#version 450
layout(location = 0) in vec2 uv;
layout(location = 0) out vec4 colour;
layout(set = 0, binding = 0) uniform texture2D image;
layout(set = 0, binding = 1) uniform sampler image_sampler;
void main() { colour = texture(sampler2D(image, image_sampler), uv) * TINT; })"});
    }
    const std::vector<gpu::BindingLayout> entries{{0, gpu::BindingKind::sampled_image, gpu::stage::fragment},
                                                  {1, gpu::BindingKind::sampler, gpu::stage::fragment}};
    pipeline::Descriptor d;
    d.label = "left quad";
    d.layouts = {entries};
    d.vertex = {quad_shader_vertex, {}};
    // The fragment source uses TINT without defining it, so it compiles only with a definition
    // from here; vec4(1.0) leaves the sampled colour unchanged.
    d.fragment = pipeline::ShaderStage{quad_shader_fragment, {{"TINT", "vec4(1.0)"}}};
    d.vertex_buffers = {{16, false, {{0, gpu::VertexFormat::f32x2, 0}, {1, gpu::VertexFormat::f32x2, 8}}}};
    // Block 3 has alpha 0 and its colour is still expected in the target, so the quad must
    // overwrite, not blend.
    d.targets = {gpu::ColourTarget{c.target.format, std::nullopt, 0xf}};
    auto* cache = c.world.resource_mut<pipeline::Cache>();
    const gpu::Pipeline* made = cache->get(cache->queue(d));
    const render::image::GpuImage* gpu = c.world.resource<render::image::GpuImages>()->get(source);
    // Until the pipeline is ready and the image uploaded, the node draws nothing and succeeds,
    // leaving the clear colour; callers have to run some frames before they capture.
    if (made == nullptr || gpu == nullptr) return {};
    // Two triangles of x, y, u, v. With x from -1 to 0 they cover 8 of the target's 16 columns, so
    // the 8x8 image maps one texel to one pixel: column 3 samples u = 3.5 / 8, the centre of texel
    // 3.
    const float quad[] = {-1, -1, 0, 0, 0, -1, 1, 0, 0, 1, 1, 1, -1, -1, 0, 0, 0, 1, 1, 1, -1, 1, 0, 1};
    QUOR_TRY(auto vertices, c.device.create_buffer({"quad", sizeof quad, gpu::buffer_usage::vertex | gpu::buffer_usage::copy_dst,
                                                    gpu::Memory::device}));
    QUOR_TRY(c.encoder.write_buffer(vertices, 0, std::span(reinterpret_cast<const std::uint8_t*>(quad), sizeof quad)));
    QUOR_TRY(auto layout, c.device.bind_group_layout(entries));
    QUOR_TRY(auto group, c.device.create_bind_group(layout, {{0, gpu->view}, {1, gpu->sampler}}));
    c.encoder.use_bind_group(group);
    gpu::RenderPassDesc desc;
    // load keeps the clear colour already in the target, which the right half is compared with.
    desc.colour.push_back(gpu::ColourAttachment{c.target.view, gpu::LoadOp::load, {}, true, std::nullopt});
    gpu::RenderPass pass = c.encoder.begin_pass(desc);
    pass.set_pipeline(*made);
    pass.set_bind_group(0, group);
    pass.set_vertex_buffer(0, vertices);
    pass.draw(6);
    return {};
  };
}

struct Captured {
  int calls = 0;
  Image image;
};

// Draws the source into a fresh 16x8 target and returns the target's screenshot.
Captured draw_and_capture(App& app, const Image& source, TextureFormat target_format) {
  const auto source_handle = add_image(app, source);
  const auto target = add_image(app, target_image(16, 8, target_format));
  spawn_camera(app, target, grey);
  quor_base::must(render::testing::render(app).world().resource_mut<graph::Graph>()->replace(graph::nodes::opaque,
                                                                                            left_quad(source_handle)));
  // A few frames first, so the pipeline is ready and the quad is drawn when the shot is taken.
  for (int i = 0; i < 3; ++i) app.update();
  // The observer stays in the app's world after this function returns, so it shares the result
  // instead of referring to a local.
  auto captured = std::make_shared<Captured>();
  const ecs::Entity request = app.world().spawn_with(capture::Screenshot{view::ImageTarget{target}});
  app.world().observe<capture::ScreenshotCaptured>(request, [captured](ecs::World&, ecs::Entity, const capture::ScreenshotCaptured& shot) {
    ++captured->calls;
    captured->image = shot.image;
  });
  run_until(app, [&] { return captured->calls > 0; });
  // A second delivery of the same request would have time to arrive in these extra frames and
  // raise calls to 2.
  for (int i = 0; i < 4; ++i) app.update();
  return *captured;
}

TEST(Capture, Bc1SrgbQuadReadsBackExactlyBesideTheClearColour) {
  QUOR_OFFSCREEN_APP(app);
  const Captured shot = draw_and_capture(app, blocks_image(TextureFormat::Bc1RgbaUnormSrgb), TextureFormat::Rgba8UnormSrgb);
  ASSERT_EQ(shot.calls, 1);
  EXPECT_EQ(shot.image.width, 16u);
  EXPECT_EQ(shot.image.height, 8u);
  EXPECT_EQ(shot.image.format, TextureFormat::Rgba8UnormSrgb);
  EXPECT_EQ(shot.image.data, expected_target(false));
  EXPECT_FALSE(app.world().has<capture::Screenshot>(app.world().entities().back()));
}

TEST(Capture, Bc3QuadKeepsItsAlpha) {
  QUOR_OFFSCREEN_APP(app);
  const Captured shot = draw_and_capture(app, blocks_image(TextureFormat::Bc3RgbaUnormSrgb), TextureFormat::Rgba8UnormSrgb);
  ASSERT_EQ(shot.calls, 1);
  EXPECT_EQ(shot.image.data, expected_target(true));
}

TEST(Capture, WithBcSwitchedOffABcImageIsRefusedAndDrawnMagenta) {
  app::Creation no_bc;
  // Turned off by request, so the refusal is tested even on a device that supports BC.
  no_bc.disabled_features = {gpu::DeviceFeature::texture_compression_bc};
  QUOR_OFFSCREEN_APP(app, no_bc);
  EXPECT_FALSE(app.world().resource<gpu::Features>()->texture_compression_bc);
  const Image source = blocks_image(TextureFormat::Bc1RgbaUnormSrgb);
  const Captured shot = draw_and_capture(app, source, TextureFormat::Rgba8UnormSrgb);
  ASSERT_EQ(shot.calls, 1);
  EXPECT_EQ(shot.image.data, expected_target(false, true));
  const auto& images = *render::testing::render(app).world().resource<render::image::GpuImages>();
  // draw_and_capture keeps its handles to itself, so the source's is rebuilt here: it is the first
  // image the test adds, and Index{0, 0} relies on that.
  const auto handle = assets::Handle<Image>{assets::Handle<Image>::Index{0, 0}};
  ASSERT_NE(images.refused(handle), nullptr);
  EXPECT_EQ(*images.refused(handle), "the device has no BC texture compression for a bc1_srgb image");
  // A refused image still has an entry in GpuImages, so left_quad finds one and draws it instead
  // of returning early.
  EXPECT_TRUE(images.get(handle)->placeholder);
}

TEST(Capture, ScreenshotPngReadsBackEqual) {
  QUOR_OFFSCREEN_APP(app);
  const Captured shot = draw_and_capture(app, blocks_image(TextureFormat::Bc1RgbaUnormSrgb), TextureFormat::Rgba8UnormSrgb);
  ASSERT_EQ(shot.calls, 1);
  const auto path = std::filesystem::temp_directory_path() / ("quor-shot-" + std::to_string(::getpid()) + ".png");
  ASSERT_TRUE(capture::save_png(path, shot.image).has_value());
  std::ifstream file(path, std::ios::binary);
  const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // The bytes are in memory by now; removing the file here cleans up even if a later assertion
  // ends the test.
  std::filesystem::remove(path);
  auto png = capture::decode_png(bytes);
  ASSERT_TRUE(png.has_value()) << png.error();
  EXPECT_EQ(png->width, 16u);
  EXPECT_EQ(png->height, 8u);
  EXPECT_EQ(png->rgba, shot.image.data);
  EXPECT_FALSE(capture::decode_png(std::span(bytes).first(bytes.size() / 2)).has_value());
}

// Half-float words, some at the edges of the range, six cube faces and two mip levels of
// distinct bytes, each read back by its own request.
TEST(Capture, Rgba16FloatWordsCubeFacesAndMipLevelsReadBackAsWrittenOnce) {
  QUOR_OFFSCREEN_APP(app);
  Image half;
  half.width = 4;
  half.height = 2;
  half.format = TextureFormat::Rgba16Float;
  const std::uint16_t words[] = {0x3c00, 0xbc00, 0x7bff, 0x0001, 0x3555, 0x8000, 0x0000, 0x4248};
  // 4 x 2 texels of four 16-bit channels are 32 words. The XOR with i / 8 changes each repeat of
  // the table, so word 9 is 0xbc00 ^ 1 = 0xbc01 and the two rows differ.
  for (int i = 0; i < 32; ++i) {
    const std::uint16_t w = static_cast<std::uint16_t>(words[i % 8] ^ (i / 8));
    half.data.push_back(static_cast<std::uint8_t>(w & 0xff));
    half.data.push_back(static_cast<std::uint8_t>(w >> 8));
  }
  Image cube;
  cube.width = cube.height = 4;
  cube.layers = 6;
  cube.dimension = quor_engine::image::Dimension::cube;
  cube.format = TextureFormat::Rgba8Unorm;
  // Each face is 64 bytes. 7 * 64 * 4 is 1792, a multiple of 256, so without i / 64 face 4 would
  // repeat face 0; with it face 4 starts at 4.
  for (int i = 0; i < 6 * 4 * 4 * 4; ++i) cube.data.push_back(static_cast<std::uint8_t>(i * 7 + i / 64));
  Image mips;
  mips.width = mips.height = 4;
  mips.mip_levels = 3;
  mips.format = TextureFormat::Rgba8Unorm;
  // Levels follow each other, largest first: 64 bytes for 4x4, 16 for 2x2 and 4 for 1x1. The 84
  // values run from 255 down to 172, so no two bytes are equal.
  for (int i = 0; i < (16 + 4 + 1) * 4; ++i) mips.data.push_back(static_cast<std::uint8_t>(255 - i));
  const auto half_handle = add_image(app, half);
  const auto cube_handle = add_image(app, cube);
  const auto mips_handle = add_image(app, mips);

  struct Seen {
    int calls = 0;
    capture::ReadbackComplete result;
  };
  std::vector<std::shared_ptr<Seen>> seen;
  const auto request = [&](assets::Handle<Image> handle, std::uint32_t layer, std::uint32_t mip = 0) {
    const ecs::Entity e = app.world().spawn_with(capture::Readback{handle, layer, mip});
    auto slot = std::make_shared<Seen>();
    // Results are found by their place here: 0 is the half-float image, 1 to 6 the cube faces, 7
    // and 8 the two mip levels.
    seen.push_back(slot);
    app.world().observe<capture::ReadbackComplete>(e, [slot](ecs::World&, ecs::Entity, const capture::ReadbackComplete& r) {
      ++slot->calls;
      slot->result = r;
    });
  };
  request(half_handle, 0);
  for (std::uint32_t face = 0; face < 6; ++face) request(cube_handle, face);
  request(mips_handle, 0, 1);
  request(mips_handle, 0, 2);
  run_until(app, [&] { return std::ranges::all_of(seen, [](const auto& s) { return s->calls > 0; }); });
  for (int i = 0; i < 5; ++i) app.update();

  for (const auto& s : seen) ASSERT_EQ(s->calls, 1);
  EXPECT_EQ(seen[0]->result.format, gpu::Format::rgba16_float);
  EXPECT_EQ(seen[0]->result.bytes, half.data);
  for (std::size_t face = 0; face < 6; ++face) {
    const auto& r = seen[1 + face]->result;
    EXPECT_EQ(r.width, 4u);
    EXPECT_EQ(r.height, 4u);
    const std::vector<std::uint8_t> written(cube.data.begin() + static_cast<std::ptrdiff_t>(face * 64),
                                            cube.data.begin() + static_cast<std::ptrdiff_t>(face * 64 + 64));
    EXPECT_EQ(r.bytes, written) << "face " << face;
  }
  EXPECT_EQ(seen[7]->result.width, 2u);
  // Level 1 starts after the 64 bytes of level 0 and ends at 80, where level 2's single texel
  // begins.
  EXPECT_EQ(seen[7]->result.bytes, std::vector<std::uint8_t>(mips.data.begin() + 64, mips.data.begin() + 80));
  EXPECT_EQ(seen[8]->result.width, 1u);
  EXPECT_EQ(seen[8]->result.bytes, std::vector<std::uint8_t>(mips.data.begin() + 80, mips.data.end()));
}

}  // namespace
