#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quor_engine/gpu/resources.hpp"

// The Vulkan device: Vulkan 1.2 with dynamic rendering and synchronization2 (as extensions, so
// 1.2 drivers that carry them work), the portability subset on macOS, and the validation layer
// on request. One graphics queue does everything.
namespace quor_engine::gpu {

class Encoder;
struct SwapchainFrame;

// Features the renderer can be told to ignore even where the device has them.
enum class DeviceFeature : std::uint8_t { texture_compression_bc, texture_compression_etc2 };

struct DeviceSettings {
  std::string application_name = "quor";
  // The Khronos validation layer with a messenger; each warning or error goes to
  // `on_validation_message` (and to standard error when it is not set).
  bool validation = false;
  std::function<void(std::string_view)> on_validation_message;
  // Reported as absent in `Features` and refused for images.
  std::vector<DeviceFeature> disabled_features;
  // Instance extensions for window surfaces; every surface extension the loader offers is
  // enabled when true.
  bool surfaces = false;
  // Frames the CPU may record ahead of the GPU (2 or 3; 1 makes each frame wait for the last).
  std::uint32_t frames_in_flight = 2;
};

// What the device offers, as the renderer reads it (a resource of both worlds).
struct Features {
  std::string device_name;
  std::string backend = "Vulkan";
  std::string driver_name;  // the driver's own name and version text, empty where it gives none
  std::string driver_info;
  std::uint32_t api_version = 0;
  bool texture_compression_bc = false;
  bool texture_compression_etc2 = false;
  // Bit n set: 2^n samples supported (bit 0 is 1 sample, bit 2 is 4).
  std::uint32_t colour_sample_counts = 1;
  std::uint32_t depth_sample_counts = 1;
  float max_sampler_anisotropy = 1.0f;
  std::uint32_t max_image_dimension_2d = 0;
  bool timestamps = false;
  float timestamp_period_ns = 1.0f;
  // Pipeline-statistics queries (clipper primitives, vertex and fragment shader invocations).
  bool pipeline_statistics = false;
  bool descriptor_indexing = false;

  bool supports_samples(std::uint32_t count) const noexcept {
    return count != 0 && (count & (count - 1)) == 0 && (colour_sample_counts & count) != 0 &&
           (depth_sample_counts & count) != 0;
  }
  // The sample counts both colour and depth targets take, smallest first.
  std::vector<std::uint32_t> sample_counts() const;
};

enum class FormatUse : std::uint8_t { sampled, sampled_linear, colour_target, blend, depth_target, storage };

// What one pipeline-statistics query counted.
struct PipelineStatistics {
  std::uint64_t clipper_primitives_out = 0;
  std::uint64_t vertex_shader_invocations = 0;
  std::uint64_t fragment_shader_invocations = 0;
};

// What a finished frame reports to the callbacks registered while it was recorded.
struct CompletedFrame {
  // Nanoseconds between two timestamps written in the frame, or nothing when either is missing.
  std::function<std::optional<double>(std::uint32_t begin, std::uint32_t end)> elapsed_ns;
  // The counts of a pipeline-statistics query begun in the frame, or nothing when it has none.
  std::function<std::optional<PipelineStatistics>(std::uint32_t query)> statistics;
};

class Device {
 public:
  // Creates the instance and the device. The error says what is missing ("no Vulkan device
  // offers dynamic rendering and synchronization2", the loader's failure, ...).
  [[nodiscard]] static std::expected<std::shared_ptr<Device>, std::string> create(const DeviceSettings& settings);
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;
  ~Device();

  const Features& features() const noexcept;
  bool supports(Format format, FormatUse use) const noexcept;
  // Warnings and errors the validation layer has reported so far.
  std::uint64_t validation_messages() const noexcept;

  [[nodiscard]] std::expected<Buffer, std::string> create_buffer(const BufferDesc& desc);
  [[nodiscard]] std::expected<Image, std::string> create_image(const ImageDesc& desc);
  [[nodiscard]] std::expected<ImageView, std::string> create_view(const Image& image, const ImageViewDesc& desc);
  // The view of every level and layer: a cube for a cube image, an array for several layers.
  [[nodiscard]] std::expected<ImageView, std::string> create_default_view(const Image& image);
  // Samplers are cached by their description: equal descriptions share one sampler.
  [[nodiscard]] std::expected<Sampler, std::string> sampler(const SamplerDesc& desc);
  std::size_t sampler_count() const noexcept;
  // Layouts are cached by their entries.
  [[nodiscard]] std::expected<BindGroupLayout, std::string> bind_group_layout(std::vector<BindingLayout> entries);
  [[nodiscard]] std::expected<BindGroup, std::string> create_bind_group(const BindGroupLayout& layout,
                                                                        std::vector<BindGroupEntry> entries);
  // Pipelines may be created from any thread.
  [[nodiscard]] std::expected<Pipeline, std::string> create_pipeline(const GraphicsPipelineDesc& desc);
  [[nodiscard]] std::expected<Pipeline, std::string> create_compute_pipeline(const ComputePipelineDesc& desc);

  // Frames: begin_frame waits until the oldest frame slot is free (its callbacks run then),
  // and returns an encoder recording into it; submit hands it to the queue, waiting on and
  // signalling the swapchain frames it draws into.
  std::uint32_t frames_in_flight() const noexcept;
  [[nodiscard]] std::expected<Encoder, std::string> begin_frame();
  [[nodiscard]] std::expected<void, std::string> submit(Encoder&& encoder, std::span<SwapchainFrame* const> swapchain = {});
  // Submits and waits for the frame: for work that must be done before going on.
  [[nodiscard]] std::expected<void, std::string> submit_and_wait(Encoder&& encoder);
  // Waits for every submitted frame and runs their callbacks.
  void wait_idle();
  std::uint64_t frames_submitted() const noexcept;

  DeviceCore& core() noexcept { return *core_; }
  const std::shared_ptr<DeviceCore>& shared_core() const noexcept { return core_; }

 private:
  explicit Device(std::shared_ptr<DeviceCore> core);
  std::shared_ptr<DeviceCore> core_;
};

// Instances this process holds now; a headless run never creates one.
std::uint64_t live_instances() noexcept;

}  // namespace quor_engine::gpu
