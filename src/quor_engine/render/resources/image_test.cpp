/*
 * Checks that `sampler_desc` carries a sampler's anisotropy and level limits into the device's
 * descriptor unchanged, and that an untouched `ImageSampler` leaves the level range wide open,
 * from 0 to 1000.
 */
#include "quor_engine/render/resources/image.hpp"

#include <gtest/gtest.h>

namespace quor_engine::render::image {
namespace {

TEST(ImageSampler, TheDevicesSamplerTakesTheAnisotropyAndTheLevelRange) {
  quor_engine::image::ImageSampler sampler;
  const gpu::SamplerDesc whole = sampler_desc(sampler);
  EXPECT_EQ(whole.lod_min, 0.0f);
  EXPECT_EQ(whole.lod_max, 1000.0f);
  sampler.anisotropy = 16.0f;
  sampler.lod_min = 1.0f;
  sampler.lod_max = 32.0f;
  const gpu::SamplerDesc clamped = sampler_desc(sampler);
  EXPECT_EQ(clamped.max_anisotropy, 16.0f);
  EXPECT_EQ(clamped.lod_min, 1.0f);
  EXPECT_EQ(clamped.lod_max, 32.0f);
}

}  // namespace
}  // namespace quor_engine::render::image
