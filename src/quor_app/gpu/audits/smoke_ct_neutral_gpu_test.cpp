// The neutral colour/transmittance composer on a device: the probe's four blend contracts give
// their exact binary16 words, and the compose turns the scene into C + T x scene.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "quor_app/effects/smoke_ct_neutral.hpp"
#include "quor_base/result.hpp"
#include "quor_engine/gpu/commands.hpp"
#include "quor_engine/gpu/device.hpp"
#include "quor_engine/gpu/testing/gpu_harness.hpp"
#include "quor_engine/render/testing/render_harness.hpp"

namespace quor_app::smoke_ct_neutral {
namespace {

namespace gpu = quor_engine::gpu;
namespace rt = quor_engine::render::testing;

// Level 0 of `image` read back through a buffer of rows padded to 256 bytes; the padded size
// and the tightly packed bytes.
std::pair<std::size_t, std::vector<std::uint8_t>> read_back(gpu::Device& device, gpu::Encoder&& encoder, const gpu::Image& image) {
  // The probe's 4 pixels of 8 bytes give a row of 32 bytes, padded to 256. The 8 x 4 scene also
  // has 32-byte rows, so its buffer takes 4 x 256 = 1024 bytes.
  const std::uint32_t row = image.width() * gpu::texel_block_bytes(image.format());
  const std::uint32_t padded = gpu::padded_row_bytes(row);
  auto buffer = quor_base::must(device.create_buffer({"read-back", std::uint64_t{padded} * image.height(),
                                                      gpu::buffer_usage::copy_dst, gpu::Memory::readback}));
  encoder.copy_image_to_buffer(image, 0, 0, buffer, 0, padded);
  // Whatever the caller recorded runs in this one submission, ahead of the copy. The mapping may
  // be read only after the wait, and the encoder is used up.
  EXPECT_TRUE(device.submit_and_wait(std::move(encoder)).has_value());
  std::vector<std::uint8_t> packed;
  for (std::uint32_t y = 0; y < image.height(); ++y) {
    // The offset steps by the padded row but only the tight row is kept, so the padding never
    // reaches the caller.
    const auto* start = buffer.mapped().data() + std::size_t{y} * padded;
    packed.insert(packed.end(), start, start + row);
  }
  return {buffer.size(), packed};
}

TEST(SmokeCtNeutralGpu, TheProbeReadsBackItsSixteenExactWords) {
  QUOR_TEST_DEVICE(device);
  auto encoder = quor_base::must(device->begin_frame());
  // This only records the probe; its draws run when read_back submits the encoder.
  auto probe = record_probe(*device, encoder);
  ASSERT_TRUE(probe.has_value()) << probe.error();
  const auto [padded, bytes] = read_back(*device, std::move(encoder), *probe);
  EXPECT_EQ(padded, padded_row_bytes);
  const auto words = verify_probe(bytes, 4, 1, gpu::Format::rgba16_float);
  ASSERT_TRUE(words.has_value()) << words.error();
  EXPECT_EQ(*words, probe_words);
  EXPECT_EQ(probe_verified_line(),
            "smoke_ct probe_verified=true pixels=4 format=Rgba16Float payload_bytes=32 padded_readback_bytes=256 exact_bits=true");
  // One flipped bit anywhere is refused.
  auto flipped = bytes;
  // Byte 13 is the high byte of word 6, the blue channel of the second pixel, so the change is a
  // single bit in one of the sixteen words.
  flipped[13] ^= 0x01;
  EXPECT_EQ(verify_probe(flipped, 4, 1, gpu::Format::rgba16_float).error(),
            "CT GPU blend/alpha contract differs from exact binary16 expectation");
}

TEST(SmokeCtNeutralGpu, ComposeGivesColourPlusTransmittanceTimesScene) {
  QUOR_TEST_DEVICE(device);
  constexpr std::uint32_t w = 8;
  constexpr std::uint32_t h = 4;
  auto composer = make_composer(*device, w, h);
  ASSERT_TRUE(composer.has_value()) << composer.error();
  // The scene is filled by a write, drawn into by the compose and copied out at the end, and each
  // of these needs its own usage flag.
  constexpr std::uint32_t usage = gpu::image_usage::colour_target | gpu::image_usage::copy_src | gpu::image_usage::copy_dst |
                                  gpu::image_usage::sampled;
  auto scene = quor_base::must(device->create_image({"scene", gpu::Format::rgba8_unorm, w, h, 1, 1, false, 1, usage}));
  auto scene_view = quor_base::must(device->create_default_view(scene));
  std::vector<std::uint8_t> scene_bytes(w * h * 4);
  std::vector<std::uint16_t> ct(w * h * 4);
  std::vector<float> ct_values(w * h * 4);
  for (std::uint32_t i = 0; i < w * h; ++i) {
    // The steps give neighbouring pixels and channels different bytes: pixel 1 has 29 in red and
    // 171 in blue, and pixel 5 wraps from 287 to 31 in blue.
    for (std::uint32_t c = 0; c < 4; ++c) scene_bytes[i * 4 + c] = static_cast<std::uint8_t>((i * 29 + c * 71) % 256);
    // Transmittance cycles through 0, 0.25, 0.5, 0.75 and 1, so the scene is hidden entirely in
    // some pixels and kept whole in others.
    const float t = static_cast<float>(i % 5) / 4.0f;
    // Blue is not scaled by 1 - t, so colour is added even where t is 1. All these values are
    // exact in binary16, so the float copies used for the expectation equal what is uploaded.
    const float values[4] = {0.25f * static_cast<float>(i % 3) * (1.0f - t), 0.125f * (1.0f - t), 0.0625f, t};
    for (std::uint32_t c = 0; c < 4; ++c) {
      ct_values[i * 4 + c] = values[c];
      ct[i * 4 + c] = rt::half_bits(values[c]);
    }
  }
  auto encoder = quor_base::must(device->begin_frame());
  ASSERT_TRUE(encoder.write_image(scene, 0, 0, scene_bytes).has_value());
  // Both writes go into the encoder before the compose, which has to find the scene and the
  // colour/transmittance image already filled.
  ASSERT_TRUE(encoder.write_image(composer->ct, 0, 0, std::span(reinterpret_cast<const std::uint8_t*>(ct.data()), ct.size() * 2)).has_value());
  const auto composed = compose_into_scene(*device, encoder, *composer, scene_view, gpu::Format::rgba8_unorm, 1, std::nullopt);
  ASSERT_TRUE(composed.has_value()) << composed.error();
  const auto [padded, out] = read_back(*device, std::move(encoder), scene);
  (void)padded;
  for (std::uint32_t i = 0; i < w * h; ++i) {
    for (std::uint32_t c = 0; c < 3; ++c) {
      // For red in pixel 1, t is 0.25 and the colour 0.1875, so the result is 0.1875 + 0.25 x
      // 29/255, about 0.216. The cap at 1 matches the range of the unorm target.
      const float expected = std::min(1.0f, ct_values[i * 4 + c] + ct_values[i * 4 + 3] * (scene_bytes[i * 4 + c] / 255.0f));
      // One 8-bit step is allowed for rounding in the target.
      EXPECT_NEAR(out[i * 4 + c] / 255.0f, expected, 1.0f / 255.0f) << "pixel " << i << " channel " << c;
    }
    // Alpha is compared exactly, because the compose must leave the stored byte as it was.
    EXPECT_EQ(out[i * 4 + 3], scene_bytes[i * 4 + 3]) << "alpha untouched, pixel " << i;
  }
}

}  // namespace
}  // namespace quor_app::smoke_ct_neutral
