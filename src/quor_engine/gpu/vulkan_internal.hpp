#pragma once

// The Vulkan side of the device layer's handles; included by this folder's .cpp files only.

#include <vulkan/vulkan.h>

#include <atomic>
#include <expected>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "quor_engine/gpu/commands.hpp"
#include "quor_engine/gpu/device.hpp"
#include "quor_engine/gpu/resources.hpp"

namespace quor_engine::gpu {

// A Vulkan structure with its type set and everything else zero.
template <class T>
T vk_struct(VkStructureType type) noexcept {
  T value{};
  value.sType = type;
  return value;
}

std::string vk_error(std::string_view what, VkResult result);
VkFormat vk_format(Format format) noexcept;
struct DeviceCore;
std::expected<Buffer, std::string> make_buffer(const std::shared_ptr<DeviceCore>& core, const BufferDesc& desc);

// Pipeline-statistics queries a frame may begin.
inline constexpr std::uint32_t statistics_queries = 256;
// What those queries count, in the order their results come back (the flags' bit order).
inline constexpr VkQueryPipelineStatisticFlags statistics_counted = VK_QUERY_PIPELINE_STATISTIC_VERTEX_SHADER_INVOCATIONS_BIT |
                                                                    VK_QUERY_PIPELINE_STATISTIC_CLIPPING_PRIMITIVES_BIT |
                                                                    VK_QUERY_PIPELINE_STATISTIC_FRAGMENT_SHADER_INVOCATIONS_BIT;

// One frame slot: its commands, its fence and what it keeps alive until the fence signals.
struct FrameSlot {
  VkCommandPool pool = VK_NULL_HANDLE;
  VkCommandBuffer commands = VK_NULL_HANDLE;
  VkFence fence = VK_NULL_HANDLE;
  VkSemaphore acquired = VK_NULL_HANDLE;  // signalled by a swapchain acquire into this slot
  VkQueryPool timestamps = VK_NULL_HANDLE;
  std::uint32_t timestamps_written = 0;
  VkQueryPool statistics = VK_NULL_HANDLE;
  std::uint32_t statistics_begun = 0;
  std::optional<std::uint32_t> statistics_active;  // the query begun and not yet ended
  bool pending = false;  // submitted, fence not yet waited for
  bool recording = false;
  std::vector<std::shared_ptr<void>> kept;
  std::vector<std::function<void(const CompletedFrame&)>> callbacks;
};

struct DeviceCore {
  VkInstance instance = VK_NULL_HANDLE;
  VkDebugUtilsMessengerEXT messenger = VK_NULL_HANDLE;
  VkPhysicalDevice physical = VK_NULL_HANDLE;
  VkDevice device = VK_NULL_HANDLE;
  VkQueue queue = VK_NULL_HANDLE;
  std::uint32_t queue_family = 0;
  VkPhysicalDeviceMemoryProperties memory{};
  VkPhysicalDeviceLimits limits{};
  bool swapchain_extension = false;
  Features features;
  DeviceSettings settings;
  std::atomic<std::uint64_t> validation_messages{0};

  PFN_vkCmdBeginRenderingKHR cmd_begin_rendering = nullptr;
  PFN_vkCmdEndRenderingKHR cmd_end_rendering = nullptr;
  PFN_vkCmdPipelineBarrier2KHR cmd_pipeline_barrier2 = nullptr;
  PFN_vkQueueSubmit2KHR queue_submit2 = nullptr;
  PFN_vkCmdWriteTimestamp2KHR cmd_write_timestamp2 = nullptr;

  std::mutex queue_lock;  // the queue, and the frame ring
  std::vector<FrameSlot> frames;
  std::uint32_t next_frame = 0;
  std::uint64_t submitted = 0;

  std::mutex cache_lock;  // samplers, layouts, descriptor pools
  std::vector<std::pair<SamplerDesc, Sampler>> samplers;
  std::vector<BindGroupLayout> layouts;
  std::vector<VkDescriptorPool> descriptor_pools;

  ~DeviceCore();
  std::uint32_t memory_type(std::uint32_t bits, VkMemoryPropertyFlags wanted, VkMemoryPropertyFlags preferred) const;
  void finish_slot(FrameSlot& slot);
};

struct BufferImpl {
  std::shared_ptr<DeviceCore> core;
  VkBuffer buffer = VK_NULL_HANDLE;
  VkDeviceMemory memory = VK_NULL_HANDLE;
  BufferDesc desc;
  std::uint8_t* mapped = nullptr;
  ~BufferImpl();
};

struct ImageImpl {
  std::shared_ptr<DeviceCore> core;
  VkImage image = VK_NULL_HANDLE;
  VkDeviceMemory memory = VK_NULL_HANDLE;
  bool owned = true;  // swapchain images belong to their swapchain
  ImageDesc desc;
  ImageState state = ImageState::undefined;
  ~ImageImpl();
};

struct ImageViewImpl {
  std::shared_ptr<DeviceCore> core;
  Image image;
  VkImageView view = VK_NULL_HANDLE;
  ImageViewDesc desc;
  ~ImageViewImpl();
};

// Samplers and layouts live in the device's caches, which destroy them with the device.
struct SamplerImpl {
  VkSampler sampler = VK_NULL_HANDLE;
};

struct BindGroupLayoutImpl {
  VkDescriptorSetLayout layout = VK_NULL_HANDLE;
  std::vector<BindingLayout> entries;
};

struct BindGroupImpl {
  std::shared_ptr<DeviceCore> core;
  BindGroupLayout layout;
  VkDescriptorPool pool = VK_NULL_HANDLE;
  VkDescriptorSet set = VK_NULL_HANDLE;
  std::vector<BindGroupEntry> entries;
  std::vector<std::pair<Image, ImageState>> images;  // what the set reads or writes, and how
  ~BindGroupImpl();
};

struct PipelineImpl {
  std::shared_ptr<DeviceCore> core;
  std::string label;
  bool compute = false;
  VkPipelineLayout layout = VK_NULL_HANDLE;
  VkPipeline pipeline = VK_NULL_HANDLE;
  std::vector<BindGroupLayout> set_layouts;
  ~PipelineImpl();
};

struct Encoder::Impl {
  std::shared_ptr<DeviceCore> core;
  std::uint32_t slot = 0;
  VkCommandBuffer commands = VK_NULL_HANDLE;
  bool in_pass = false;
  VkPipelineBindPoint bind_point = VK_PIPELINE_BIND_POINT_GRAPHICS;
  Pipeline pipeline;
  FrameSlot& frame() { return core->frames[slot]; }
  void keep(std::shared_ptr<void> object) { frame().kept.push_back(std::move(object)); }
  void transition(ImageImpl& image, ImageState state);
  void set_pipeline(const Pipeline& made);
  void bind_group(std::uint32_t index, const BindGroup& group, std::span<const std::uint32_t> offsets);
  void push(std::span<const std::uint8_t> bytes, std::uint32_t offset);
};

}  // namespace quor_engine::gpu
