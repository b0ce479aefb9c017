// The reduced smoke buffer's full-screen passes on a device: the depth reduction and the
// composition against the CPU reference of the same formulas.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <vector>

#include "quor_app/effects/smoke_reduced.hpp"
#include "quor_base/result.hpp"
#include "quor_engine/gpu/commands.hpp"
#include "quor_engine/gpu/testing/gpu_harness.hpp"

namespace quor_app::smoke_reduced {
namespace {

namespace gpu = quor_engine::gpu;

// Half floats of normal numbers and zero, enough for the fixture's values.
std::uint16_t half(float v) {
  // Zero has no leading one bit and an exponent field of 0; the rebias below would turn that into
  // -112 and spill into the sign.
  if (v == 0.0f) return 0;
  const std::uint32_t b = std::bit_cast<std::uint32_t>(v);
  const std::uint32_t sign = (b >> 16) & 0x8000u;
  // The exponent's bias goes from 127 to 15. For 0.375, which is 1.5 * 2^-2, the field 125 becomes
  // 13 and the result is 0x3600. Nothing is clamped, so the new exponent has to land in 1 to 30.
  const int exponent = static_cast<int>((b >> 23) & 0xffu) - 127 + 15;
  // The top ten of 23 mantissa bits are kept and the rest cut off, not rounded. A value that needs
  // more bits comes out slightly nearer zero.
  const std::uint32_t mantissa = (b >> 13) & 0x3ffu;
  return static_cast<std::uint16_t>(sign | (static_cast<std::uint32_t>(exponent) << 10) | mantissa);
}
// The inverse of `half`, which also reads subnormals: 0x3600 has exponent 13 and mantissa 512,
// giving 1.5 * 2^-2 = 0.375. Infinities and NaNs are not told apart from numbers.
float single(std::uint16_t h) {
  const std::uint32_t exponent = (h >> 10) & 0x1fu;
  const std::uint32_t mantissa = h & 0x3ffu;
  const float sign = (h & 0x8000u) != 0 ? -1.0f : 1.0f;
  if (exponent == 0) return sign * std::ldexp(static_cast<float>(mantissa), -24);
  return sign * std::ldexp(1.0f + static_cast<float>(mantissa) / 1024.0f, static_cast<int>(exponent) - 15);
}
std::vector<std::uint8_t> bytes_of_halves(const std::vector<Rgba>& texels) {
  std::vector<std::uint8_t> out;
  for (const Rgba& t : texels) {
    for (const float c : t) {
      const std::uint16_t h = half(c);
      // Low byte first, the order in which the readback below copies two bytes into a 16-bit
      // integer.
      out.push_back(static_cast<std::uint8_t>(h & 0xffu));
      out.push_back(static_cast<std::uint8_t>(h >> 8));
    }
  }
  return out;
}

// The device and the CPU functions get the same small scene and the same smoke. All device work is
// recorded in one encoder and submitted once; afterwards the reduced depth, its copy and the
// composed colour are compared texel by texel.
TEST(SmokeReducedGpu, TheReductionAndTheCompositionMatchTheCpu) {
  QUOR_TEST_DEVICE(device);
  // Odd on both axes, so halving has to round up: 7 by 5 becomes 4 by 3.
  constexpr std::uint32_t width = 7, height = 5;
  Depth scene;
  scene.size = {width, height};
  // A near surface (0.8) over the left of a far one (0.2), a slope on the bottom row.
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      // Values are stored row by row, so a pixel's index is y * width + x. The bottom row climbs
      // from 0.1 at x = 0 to 0.7 at x = 6, giving neighbours that all differ, beside the flat
      // areas and the sharp step above.
      scene.values.push_back(y == height - 1 ? 0.1f + 0.1f * static_cast<float>(x) : (x < 3 ? 0.8f : 0.2f));
    }
  }
  const Size reduced = reduced_size(width, height);
  ASSERT_EQ(reduced, (Size{4, 3}));

  // The depth is uploaded and not drawn, hence the copy destination usage beside the sampling the
  // reduction needs.
  const auto depth_image = quor_base::must(device->create_image(
      {"scene depth", gpu::Format::d32_float, width, height, 1, 1, false, 1,
       gpu::image_usage::depth_target | gpu::image_usage::sampled | gpu::image_usage::copy_dst}));
  const auto depth_view = quor_base::must(device->create_default_view(depth_image));
  const auto colour_image = quor_base::must(device->create_image(
      {"scene colour", gpu::Format::rgba16_float, width, height, 1, 1, false, 1,
       gpu::image_usage::colour_target | gpu::image_usage::copy_dst | gpu::image_usage::copy_src}));
  const auto colour_view = quor_base::must(device->create_default_view(colour_image));
  const auto pipelines = quor_base::must(Pipelines::build(*device, gpu::Format::rgba16_float, 1));
  // The image the smoke materials read the reduced depth from.
  const auto copy_image = quor_base::must(device->create_image(
      {"reduced depth copy", depth_copy_format, reduced.width, reduced.height, 1, 1, false, 1,
       gpu::image_usage::colour_target | gpu::image_usage::sampled | gpu::image_usage::copy_src}));
  const auto copy_view = quor_base::must(device->create_default_view(copy_image));
  // The frame brings its own reduced colour and depth images; the view of the materials' copy is
  // handed in, so the test can read that image back too.
  const auto frame = quor_base::must(Frame::make(*device, pipelines, depth_view, copy_view));
  EXPECT_EQ(frame.size, reduced);
  EXPECT_FALSE(frame.multisampled);

  // Smoke in some texels (exact in half floats), none in the others, the first one empty.
  std::vector<Rgba> smoke(std::size_t{reduced.width} * reduced.height, Rgba{0.0f, 0.0f, 0.0f, 1.0f});
  // Texel indices run row by row over a width of 4: 1 and 2 are in the top row, 5 is (1, 1) and 10
  // is (2, 2).
  smoke[1] = {0.25f, 0.25f, 0.25f, 0.5f};
  smoke[2] = {0.5f, 0.375f, 0.25f, 0.25f};
  smoke[5] = {0.125f, 0.125f, 0.125f, 0.75f};
  smoke[10] = {0.75f, 0.75f, 0.75f, 0.0f};
  const Rgba scene_colour{0.5f, 0.25f, 0.125f, 1.0f};
  // One colour everywhere lets the CPU composition below take the same scene colour for each
  // pixel.
  std::vector<Rgba> scene_texels(std::size_t{width} * height, scene_colour);

  // Rows in a readback buffer are padded, so they are sized here from the texel bytes, 4 for depth
  // and 8 for four half floats, and the loops below step by the padded size, not by the width.
  const std::uint32_t depth_row = gpu::padded_row_bytes(reduced.width * 4);
  const std::uint32_t colour_row = gpu::padded_row_bytes(width * 8);
  const auto depth_back = quor_base::must(
      device->create_buffer({"reduced depth", std::uint64_t{depth_row} * reduced.height, gpu::buffer_usage::copy_dst, gpu::Memory::readback}));
  const std::uint32_t copy_row = gpu::padded_row_bytes(reduced.width * 8);
  const auto copy_back = quor_base::must(
      device->create_buffer({"reduced depth copy", std::uint64_t{copy_row} * reduced.height, gpu::buffer_usage::copy_dst, gpu::Memory::readback}));
  const auto colour_back = quor_base::must(
      device->create_buffer({"composed", std::uint64_t{colour_row} * height, gpu::buffer_usage::copy_dst, gpu::Memory::readback}));
  auto encoder = quor_base::must(device->begin_frame());
  std::vector<std::uint8_t> depth_bytes(scene.values.size() * 4);
  std::memcpy(depth_bytes.data(), scene.values.data(), depth_bytes.size());
  ASSERT_TRUE(encoder.write_image(depth_image, 0, 0, depth_bytes).has_value());
  ASSERT_TRUE(encoder.write_image(colour_image, 0, 0, bytes_of_halves(scene_texels)).has_value());
  // The order of the commands is part of the test: the depth is reduced from the uploaded scene,
  // the smoke is put in the frame's colour image, and only then does the composition read both.
  // The copies come last so that they see the finished images.
  frame.reduce_depth(encoder, pipelines);
  // What the smoke pass would have drawn.
  ASSERT_TRUE(encoder.write_image(frame.colour, 0, 0, bytes_of_halves(smoke)).has_value());
  frame.compose(encoder, pipelines, colour_view);
  encoder.copy_image_to_buffer(frame.depth, 0, 0, depth_back, 0, depth_row);
  encoder.copy_image_to_buffer(colour_image, 0, 0, colour_back, 0, colour_row);
  encoder.copy_image_to_buffer(copy_image, 0, 0, copy_back, 0, copy_row);
  // The mapped buffers are read only after this wait; before it the copies may not have run.
  ASSERT_TRUE(device->submit_and_wait(std::move(encoder)).has_value());

  const std::vector<float> want_depth = reduce_depth(scene);
  std::vector<float> got_depth(want_depth.size());
  for (std::uint32_t y = 0; y < reduced.height; ++y) {
    std::memcpy(&got_depth[std::size_t{y} * reduced.width], depth_back.mapped().data() + std::size_t{y} * depth_row, reduced.width * 4);
  }
  // Exact equality, since these depths stay 32-bit floats throughout. The copy and the colours
  // below pass through half floats and get a tolerance.
  EXPECT_EQ(got_depth, want_depth);
  // The materials' copy holds the same depths in R, within a half float's step.
  for (std::uint32_t y = 0; y < reduced.height; ++y) {
    // Ten mantissa bits make a half float's step at most 1/1024 of the value, which the relative
    // tolerance of 1e-3 just covers. R is the first two of a texel's eight bytes.
    for (std::uint32_t x = 0; x < reduced.width; ++x) {
      std::uint16_t h = 0;
      std::memcpy(&h, copy_back.mapped().data() + std::size_t{y} * copy_row + std::size_t{x} * 8, 2);
      const float want = want_depth[std::size_t{y} * reduced.width + x];
      EXPECT_NEAR(single(h), want, want * 1e-3f) << "texel " << x << ", " << y;
    }
  }

  std::size_t touched = 0;
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      const auto* texel = colour_back.mapped().data() + std::size_t{y} * colour_row + std::size_t{x} * 8;
      Rgba got{};
      for (std::size_t c = 0; c < 4; ++c) {
        std::uint16_t h = 0;
        std::memcpy(&h, texel + c * 2, 2);
        got[c] = single(h);
      }
      // The depth given here is the CPU's own reduction, not the one read back. An empty result
      // means the pixel is left alone, so the scene colour is expected there.
      const auto composed = compose(x, y, 0, scene, smoke, want_depth, reduced, scene_colour);
      const Rgba want = composed.value_or(scene_colour);
      touched += composed ? 1 : 0;
      for (std::size_t c = 0; c < 4; ++c) {
        EXPECT_NEAR(got[c], want[c], 2e-3f) << "pixel " << x << ", " << y << " channel " << c
                                           << (composed ? "" : " (left as it is)");
      }
    }
  }
  // Both kinds of pixel are in the fixture: under smoke and under four empty texels.
  EXPECT_GT(touched, 0u);
  // If every pixel or none were composed, one of the two paths would go untested without any
  // comparison failing.
  EXPECT_LT(touched, std::size_t{width} * height);
}

// The multisampled variants compile and link for a four-sample scene.
TEST(SmokeReducedGpu, TheFourSamplePipelinesBuild) {
  QUOR_TEST_DEVICE(device);
  // The counts are a bit mask in which the value 4 stands for four samples; a device without them
  // skips the test and does not fail it.
  if ((device->features().colour_sample_counts & 4u) == 0) GTEST_SKIP() << "no four-sample colour targets";
  // Nothing is drawn: a successful build and non-empty pipelines are the whole check.
  const auto pipelines = Pipelines::build(*device, gpu::Format::rgba16_float, 4);
  ASSERT_TRUE(pipelines.has_value()) << pipelines.error();
  EXPECT_TRUE(static_cast<bool>(pipelines->compose[1]));
  EXPECT_TRUE(static_cast<bool>(pipelines->downsample[1]));
}

}  // namespace
}  // namespace quor_app::smoke_reduced
