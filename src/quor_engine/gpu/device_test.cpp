/*
 * Checks device creation, feature switches, view formats, caching and a full upload, copy and
 * readback, with devices obtained through QUOR_TEST_DEVICE. Refusals are compared by their exact
 * error text, so rewording a message in the resource code breaks these tests. The last test
 * follows data from CPU bytes through a submitted frame and back into mapped memory.
 */
#include "quor_engine/gpu/device.hpp"

#include <gtest/gtest.h>

#include <cstring>

#include "quor_engine/gpu/commands.hpp"
#include "quor_engine/gpu/testing/gpu_harness.hpp"

namespace {

using namespace quor_engine::gpu;

TEST(GpuDevice, LavapipeFeaturesAndTheBcSwitch) {
  QUOR_TEST_DEVICE(device);
  const Features& f = device->features();
  EXPECT_GT(f.max_image_dimension_2d, 0u);
  EXPECT_TRUE(f.supports_samples(1));
  EXPECT_EQ(f.backend, "Vulkan");
  EXPECT_FALSE(f.driver_name.empty());  // the adapter information the scene spawn reports
  // Exact values are asserted only for the llvmpipe software driver; on other adapters the general
  // checks above are the ones that count.
  if (f.device_name.find("llvmpipe") != std::string::npos) {
    EXPECT_EQ(f.driver_name, "llvmpipe");
    EXPECT_TRUE(f.texture_compression_bc);
    EXPECT_FALSE(f.texture_compression_etc2);
    // Bits 0 and 2 set in both masks, 1 | 4 = 5, give the list {1, 4}.
    EXPECT_EQ(f.sample_counts(), (std::vector<std::uint32_t>{1, 4}));
    EXPECT_EQ(f.max_image_dimension_2d, 16384u);
    EXPECT_EQ(f.max_sampler_anisotropy, 16.0f);
    EXPECT_TRUE(f.timestamps);
    EXPECT_FALSE(f.descriptor_indexing);
  }
  EXPECT_EQ(live_instances(), 1u);

  // Disabling a format family must show up in three places: the feature flag, the format query and
  // image creation.
  DeviceSettings no_bc;
  no_bc.disabled_features = {DeviceFeature::texture_compression_bc};
  QUOR_TEST_DEVICE(without, no_bc);
  EXPECT_FALSE(without->features().texture_compression_bc);
  EXPECT_FALSE(without->supports(Format::bc1_srgb, FormatUse::sampled));
  auto refused = without->create_image({"blocks", Format::bc1_srgb, 8, 8});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "image blocks: the device has no BC texture compression");
}

TEST(GpuDevice, AViewInTheTwinFormatNeedsAnImageMadeForIt) {
  EXPECT_EQ(colour_space_twin(Format::rgba8_srgb), Format::rgba8_unorm);
  EXPECT_EQ(colour_space_twin(Format::bc3_unorm), Format::bc3_srgb);
  EXPECT_EQ(colour_space_twin(Format::rgba16_float), Format::undefined);
  EXPECT_TRUE(is_srgb(Format::bc1_srgb));
  EXPECT_FALSE(is_srgb(Format::bc1_unorm));

  QUOR_TEST_DEVICE(device);
  ImageDesc plain{"plain", Format::rgba8_srgb, 4, 4};
  auto single = device->create_image(plain);
  ASSERT_TRUE(single.has_value()) << single.error();
  ImageViewDesc linear;
  // The same description succeeds on the twins image below, so its mip and layer range is valid
  // and the refusal here comes from the format alone.
  linear.format = Format::rgba8_unorm;
  const auto refused = device->create_view(*single, linear);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "a rgba8_unorm view of rgba8_srgb image plain");

  ImageDesc twins = plain;
  twins.label = "twins";
  twins.twin_views = true;
  auto both = device->create_image(twins);
  ASSERT_TRUE(both.has_value()) << both.error();
  EXPECT_TRUE(device->create_view(*both, linear).has_value());
  ImageViewDesc other;
  // Twin views open up one extra format, not a whole family: bgra8_unorm is neither the image's
  // own format nor its twin.
  other.format = Format::bgra8_unorm;
  EXPECT_EQ(device->create_view(*both, other).error(), "a bgra8_unorm view of rgba8_srgb image twins");

  ImageDesc no_twin{"half", Format::rgba16_float, 4, 4};
  no_twin.twin_views = true;
  EXPECT_EQ(device->create_image(no_twin).error(), "image half: a rgba16_float image has no twin format for its views");
}

TEST(GpuDevice, SamplersAndLayoutsAreCachedByDescription) {
  QUOR_TEST_DEVICE(device);
  SamplerDesc nearest;
  nearest.mag = nearest.min = Filter::nearest;
  auto a = device->sampler(nearest);
  auto b = device->sampler(nearest);
  auto c = device->sampler(SamplerDesc{});
  ASSERT_TRUE(a && b && c);
  EXPECT_TRUE(*a == *b);
  EXPECT_FALSE(*a == *c);
  // Three requests leave two samplers, because the second one found the first in the cache.
  EXPECT_EQ(device->sampler_count(), 2u);
}

TEST(GpuDevice, BufferRoundTripThroughTheQueueAndCompletionCallbacks) {
  QUOR_TEST_DEVICE(device);
  auto gpu = device->create_buffer({"words", 64, buffer_usage::copy_src | buffer_usage::copy_dst, Memory::device});
  auto back = device->create_buffer({"back", 64, buffer_usage::copy_dst, Memory::readback});
  ASSERT_TRUE(gpu && back);
  auto encoder = device->begin_frame();
  ASSERT_TRUE(encoder.has_value());
  std::vector<std::uint8_t> bytes(64);
  // The largest value is 63 * 3 = 189, so the pattern fits a byte without wrapping.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 3);
  ASSERT_TRUE(encoder->write_buffer(*gpu, 0, bytes).has_value());
  encoder->copy_buffer(*gpu, 0, *back, 0, 64);
  const auto stamp0 = encoder->write_timestamp();
  const auto stamp1 = encoder->write_timestamp();
  int completed = 0;
  std::optional<double> elapsed;
  // The callback writes to locals by reference, so they must outlive the frame; submit_and_wait
  // below runs it before they go out of scope.
  encoder->on_complete([&](const CompletedFrame& done) {
    ++completed;
    if (stamp0 && stamp1) elapsed = done.elapsed_ns(*stamp0, *stamp1);
  });
  // Writing 64 bytes at offset 60 would end at 124 in a 64-byte buffer, so it is refused, and the
  // comparison below shows the first write intact.
  EXPECT_FALSE(encoder->write_buffer(*gpu, 60, bytes).has_value());
  ASSERT_TRUE(device->submit_and_wait(std::move(*encoder)).has_value());
  EXPECT_EQ(completed, 1);
  EXPECT_TRUE(elapsed.has_value());
  EXPECT_EQ(std::memcmp(back->mapped().data(), bytes.data(), 64), 0);
  // A second wait must not run the callback again.
  device->wait_idle();
  EXPECT_EQ(completed, 1);
}

}  // namespace
