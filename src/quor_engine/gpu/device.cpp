/*
 * Brings up one Vulkan device with a ring of frame slots and carries each frame from recording
 * through submission to completion. `Device::create` fills a `DeviceCore` that encoders share, so
 * the core outlives whichever handle goes first. `begin_frame` finishes the oldest slot and hands
 * it out, `submit` queues it with the slot's fence, and `finish_slot` waits on that fence before
 * running callbacks and dropping kept objects. A slot's `recording` and `pending` flags say where
 * it stands in that cycle, and `queue_lock` guards them, the queue and the submission count. Query
 * results reach callbacks only through the `CompletedFrame` built in `finish_slot`.
 */
#include "quor_engine/gpu/device.hpp"

#include <dlfcn.h>
#include <link.h>

#include <algorithm>
#include <cstring>
#include <set>

#include <fmt/format.h>

#include "quor_base/trace.hpp"
#include "quor_engine/gpu/limits.hpp"
#include "quor_engine/gpu/surface.hpp"
#include "quor_engine/gpu/vulkan_internal.hpp"

namespace quor_engine::gpu {

namespace {

// Goes up once `vkCreateInstance` has succeeded and down in `~DeviceCore` after the instance is
// destroyed, so failed creations never count.
std::atomic<std::uint64_t> instances{0};

// `user` is the raw `DeviceCore` pointer set in `create`. The same callback is chained into
// instance creation, so it can run before the messenger exists and again while `~DeviceCore`
// destroys the instance; it must use only core members that are valid at those times.
VKAPI_ATTR VkBool32 VKAPI_CALL on_message(VkDebugUtilsMessageSeverityFlagBitsEXT severity,
                                          VkDebugUtilsMessageTypeFlagsEXT, const VkDebugUtilsMessengerCallbackDataEXT* data,
                                          void* user) {
  if ((severity & (VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT | VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT)) == 0) {
    return VK_FALSE;
  }
  auto& core = *static_cast<DeviceCore*>(user);
  // Counted before the handler runs, so a handler that reads the count already sees its own
  // message included.
  core.validation_messages.fetch_add(1);
  const std::string text = fmt::format("vulkan validation: {}", data != nullptr && data->pMessage != nullptr ? data->pMessage : "");
  if (core.settings.on_validation_message) {
    core.settings.on_validation_message(text);
  } else {
    quor_base::trace::error_line(text);
  }
  // `VK_FALSE` lets the Vulkan call that triggered the message go on; `VK_TRUE` would ask the
  // layer to abort it.
  return VK_FALSE;
}

// The shared objects mapped into the process, by path.
std::set<std::string> loaded_objects() {
  // The lambda captures nothing because `dl_iterate_phdr` takes a plain C function pointer; the
  // set travels through the `data` argument instead.
  std::set<std::string> out;
  dl_iterate_phdr(
      [](dl_phdr_info* info, std::size_t, void* data) {
        // Objects without a path are left out, since `pin_new_objects` needs a name it can pass to
        // `dlopen`.
        if (info->dlpi_name != nullptr && info->dlpi_name[0] != '\0') {
          static_cast<std::set<std::string>*>(data)->insert(info->dlpi_name);
        }
        // Any value other than 0 would stop the walk at this object.
        return 0;
      },
      &out);
  return out;
}

// Under AddressSanitizer, drivers that the loader unloads leave allocations the leak checker
// reports at exit (lavapipe does). Mapping them for good keeps their memory reachable.
void pin_new_objects(const std::set<std::string>& before) {
#if defined(__SANITIZE_ADDRESS__)
  for (const std::string& name : loaded_objects()) {
    // Only what appeared since the snapshot is pinned; libraries mapped before `create` began keep
    // their normal lifetime.
    if (before.contains(name)) continue;
    // The handle only adds NODELETE to a library that is already there; it is never closed.
    (void)dlopen(name.c_str(), RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
  }
#else
  (void)before;
#endif
}

bool has_extension(const std::vector<VkExtensionProperties>& list, const char* name) {
  return std::ranges::any_of(list, [&](const VkExtensionProperties& e) { return std::strcmp(e.extensionName, name) == 0; });
}

// Vulkan gives each sample-count flag the value of the count itself, so the mask can be tested
// with plain numbers: flags for 1 and 4 samples give 1 | 4 = 5. Bits above 64 are dropped.
std::uint32_t counts_bits(VkSampleCountFlags flags) {
  std::uint32_t out = 0;
  for (std::uint32_t bit = 1; bit <= 64; bit <<= 1) {
    if ((flags & bit) != 0) out |= bit;
  }
  return out;
}

// Sort key for `create`, where the lowest rank wins. Types without a case of their own, such as
// "other", rank after software devices.
int device_rank(VkPhysicalDeviceType type) {
  switch (type) {
    case VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU: return 0;
    case VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU: return 1;
    case VK_PHYSICAL_DEVICE_TYPE_VIRTUAL_GPU: return 2;
    case VK_PHYSICAL_DEVICE_TYPE_CPU: return 3;
    default: return 4;
  }
}

}  // namespace

// `what` is a phrase that reads on into "failed", as in "creating a fence failed (VkResult -1)".
std::string vk_error(std::string_view what, VkResult result) {
  return fmt::format("{} failed (VkResult {})", what, static_cast<int>(result));
}

std::uint64_t live_instances() noexcept { return instances.load(); }

// Walks the powers of two from 1 to 64, so the result is in ascending order and holds no
// duplicates.
std::vector<std::uint32_t> Features::sample_counts() const {
  std::vector<std::uint32_t> out;
  for (std::uint32_t n = 1; n <= 64; n <<= 1) {
    if (supports_samples(n)) out.push_back(n);
  }
  return out;
}

// Picks a memory type in two passes: first one with both the wanted and the preferred flags, then
// one with only the wanted flags. If type 1 has just the wanted flags and type 2 has both, the
// first pass skips 1 and returns 2. `bits` is the mask of types the resource allows, bit i for
// type i.
std::uint32_t DeviceCore::memory_type(std::uint32_t bits, VkMemoryPropertyFlags wanted,
                                      VkMemoryPropertyFlags preferred) const {
  for (const VkMemoryPropertyFlags flags : {wanted | preferred, wanted}) {
    for (std::uint32_t i = 0; i < memory.memoryTypeCount; ++i) {
      if ((bits & (1u << i)) != 0 && (memory.memoryTypes[i].propertyFlags & flags) == flags) return i;
    }
  }
  // No allowed type has the wanted flags. Callers must test for this value before using it as an
  // index.
  return UINT32_MAX;
}

// Retires the slot's last submitted frame: waits for its fence, reads its queries, runs its
// callbacks, then lets go of what it kept. A slot with nothing submitted returns at once, so
// repeated calls are harmless. The callers here hold `queue_lock`, which means the callbacks run
// under it too.
void DeviceCore::finish_slot(FrameSlot& slot) {
  if (!slot.pending) return;
  vkWaitForFences(device, 1, &slot.fence, VK_TRUE, UINT64_MAX);
  // Cleared before the callbacks run, so the frame is retired only once.
  slot.pending = false;
  std::vector<std::uint64_t> stamps(slot.timestamps_written, 0);
  bool have_stamps = false;
  if (slot.timestamps_written > 0) {
    // Asks without the wait flag. If even one stamp is not ready the call does not return
    // `VK_SUCCESS`, and then every `elapsed_ns` query of this frame yields nothing.
    have_stamps = vkGetQueryPoolResults(device, slot.timestamps, 0, slot.timestamps_written,
                                        stamps.size() * sizeof(std::uint64_t), stamps.data(), sizeof(std::uint64_t),
                                        VK_QUERY_RESULT_64_BIT) == VK_SUCCESS;
  }
  const float period = features.timestamp_period_ns;
  CompletedFrame done;
  // These functions refer to locals of this call and to the slot, so they work only while the
  // callbacks run; a callback must take the numbers out, not store a copy of `done`. Stamps are
  // ticks: 1000 and 3000 with a period of 2 ns give 4000 ns. An index out of range or an end
  // before its begin gives nothing.
  done.elapsed_ns = [&](std::uint32_t begin, std::uint32_t end) -> std::optional<double> {
    if (!have_stamps || begin >= stamps.size() || end >= stamps.size() || stamps[end] < stamps[begin]) return std::nullopt;
    return static_cast<double>(stamps[end] - stamps[begin]) * static_cast<double>(period);
  };
  // Three counts per query, and whether the query's results were available.
  std::vector<std::uint64_t> counts(static_cast<std::size_t>(slot.statistics_begun) * 4, 0);
  // Each query takes four words, so query 2 occupies words 8 to 10 for its counts and word 11 for
  // availability. The stride passed below must stay equal to that layout.
  if (slot.statistics_begun > 0) {
    // Results that are not available leave their counts unset and the availability word 0.
    (void)vkGetQueryPoolResults(device, slot.statistics, 0, slot.statistics_begun, counts.size() * sizeof(std::uint64_t),
                                counts.data(), 4 * sizeof(std::uint64_t),
                                VK_QUERY_RESULT_64_BIT | VK_QUERY_RESULT_WITH_AVAILABILITY_BIT);
  }
  done.statistics = [&](std::uint32_t query) -> std::optional<PipelineStatistics> {
    const std::size_t at = static_cast<std::size_t>(query) * 4;
    if (query >= slot.statistics_begun || counts[at + 3] == 0) return std::nullopt;
    // Vulkan writes the counts in the bit order of the enabled statistics flags, whereas the
    // struct takes the second count first. Changing `statistics_counted` means changing this
    // mapping and the stride of 4.
    return PipelineStatistics{counts[at + 1], counts[at], counts[at + 2]};
  };
  // Callbacks may drop the last handle of objects this slot kept; they go after them.
  auto callbacks = std::move(slot.callbacks);
  // A moved-from vector has no guaranteed content, so this makes the slot's list surely empty for
  // the next frame.
  slot.callbacks.clear();
  for (auto& callback : callbacks) callback(done);
  slot.kept.clear();
}

// Takes everything down in reverse order of dependence: objects of the device, the device, the
// messenger, the instance. It also cleans up after a `create` that returned early, so each handle
// may still be null.
DeviceCore::~DeviceCore() {
  if (device != VK_NULL_HANDLE) {
    vkDeviceWaitIdle(device);
    for (FrameSlot& slot : frames) {
      // Kept objects go while the device still exists, since letting go of them may run
      // destructors that need it. Callbacks still stored here are dropped without being run.
      slot.kept.clear();
      slot.callbacks.clear();
    }
    // The cached samplers and layouts have their Vulkan objects destroyed here explicitly, before
    // the containers are cleared and before the device goes.
    for (auto& [desc, sampler] : samplers) vkDestroySampler(device, sampler.impl()->sampler, nullptr);
    for (auto& layout : layouts) vkDestroyDescriptorSetLayout(device, layout.impl()->layout, nullptr);
    samplers.clear();
    layouts.clear();
    for (FrameSlot& slot : frames) {
      // If `create` failed at a slot's fence, that slot has a command pool but no fence or
      // semaphore, and later slots have nothing; hence a check per handle.
      if (slot.timestamps != VK_NULL_HANDLE) vkDestroyQueryPool(device, slot.timestamps, nullptr);
      if (slot.statistics != VK_NULL_HANDLE) vkDestroyQueryPool(device, slot.statistics, nullptr);
      if (slot.acquired != VK_NULL_HANDLE) vkDestroySemaphore(device, slot.acquired, nullptr);
      if (slot.fence != VK_NULL_HANDLE) vkDestroyFence(device, slot.fence, nullptr);
      // Destroying the pool also frees the slot's command buffer, which therefore has no call of
      // its own.
      if (slot.pool != VK_NULL_HANDLE) vkDestroyCommandPool(device, slot.pool, nullptr);
    }
    for (VkDescriptorPool pool : descriptor_pools) vkDestroyDescriptorPool(device, pool, nullptr);
    vkDestroyDevice(device, nullptr);
  }
  // The messenger belongs to the instance and must go before it. Its destroy function comes from
  // an extension, so it is looked up rather than linked.
  if (messenger != VK_NULL_HANDLE) {
    auto destroy = reinterpret_cast<PFN_vkDestroyDebugUtilsMessengerEXT>(
        vkGetInstanceProcAddr(instance, "vkDestroyDebugUtilsMessengerEXT"));
    if (destroy != nullptr) destroy(instance, messenger, nullptr);
  }
  if (instance != VK_NULL_HANDLE) {
    vkDestroyInstance(instance, nullptr);
    instances.fetch_sub(1);
  }
}

Device::Device(std::shared_ptr<DeviceCore> core) : core_(std::move(core)) {}

// Encoders may still share the core after this, so submitted frames are finished here and their
// callbacks run now instead of waiting for the core to go.
Device::~Device() {
  if (core_) wait_idle();
}

// Any early return drops the last reference to `core`, and `~DeviceCore` then releases whatever
// had been made up to that point. The steps depend on each other: instance, physical device,
// logical device, entry points, features, frame slots.
std::expected<std::shared_ptr<Device>, std::string> Device::create(const DeviceSettings& settings) {
  auto core = std::make_shared<DeviceCore>();
  core->settings = settings;
  // Keeps the ring between 1 and 3 slots: 0 becomes 1 and 5 becomes 3.
  core->settings.frames_in_flight = std::clamp<std::uint32_t>(settings.frames_in_flight, 1, 3);
  // Taken before the first Vulkan call, so that drivers the loader maps later show up as new to
  // `pin_new_objects`.
  const std::set<std::string> before = loaded_objects();

  std::uint32_t count = 0;
  if (vkEnumerateInstanceExtensionProperties(nullptr, &count, nullptr) != VK_SUCCESS) {
    return std::unexpected(std::string("the Vulkan loader cannot list its instance extensions"));
  }
  std::vector<VkExtensionProperties> instance_extensions(count);
  vkEnumerateInstanceExtensionProperties(nullptr, &count, instance_extensions.data());

  std::vector<const char*> extensions;
  VkInstanceCreateFlags instance_flags = 0;
  if (settings.surfaces) {
    for (const char* name : surface_instance_extensions()) {
      // Surface extensions the loader lacks are skipped, because asking for an absent extension
      // would make `vkCreateInstance` fail.
      if (has_extension(instance_extensions, name)) extensions.push_back(name);
    }
  }
  // Loaders with this extension hide portability drivers, which layer Vulkan over another API,
  // unless the flag is set. The flag is valid only with the extension enabled, so the two are
  // added together.
  if (has_extension(instance_extensions, VK_KHR_PORTABILITY_ENUMERATION_EXTENSION_NAME)) {
    extensions.push_back(VK_KHR_PORTABILITY_ENUMERATION_EXTENSION_NAME);
    instance_flags |= VK_INSTANCE_CREATE_ENUMERATE_PORTABILITY_BIT_KHR;
  }
  std::vector<const char*> layers;
  if (settings.validation) {
    std::uint32_t layer_count = 0;
    vkEnumerateInstanceLayerProperties(&layer_count, nullptr);
    std::vector<VkLayerProperties> available(layer_count);
    vkEnumerateInstanceLayerProperties(&layer_count, available.data());
    const bool found = std::ranges::any_of(
        available, [](const VkLayerProperties& l) { return std::strcmp(l.layerName, "VK_LAYER_KHRONOS_validation") == 0; });
    // Validation that was asked for but cannot be had is an error, not a silent run without it.
    if (!found) return std::unexpected(std::string("the Vulkan validation layer is not installed"));
    layers.push_back("VK_LAYER_KHRONOS_validation");
    extensions.push_back(VK_EXT_DEBUG_UTILS_EXTENSION_NAME);
  }

  auto app = vk_struct<VkApplicationInfo>(VK_STRUCTURE_TYPE_APPLICATION_INFO);
  app.pApplicationName = settings.application_name.c_str();
  app.pEngineName = "quor_engine";
  app.apiVersion = VK_API_VERSION_1_2;
  auto messenger_info = vk_struct<VkDebugUtilsMessengerCreateInfoEXT>(VK_STRUCTURE_TYPE_DEBUG_UTILS_MESSENGER_CREATE_INFO_EXT);
  messenger_info.messageSeverity =
      VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT | VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT;
  messenger_info.messageType = VK_DEBUG_UTILS_MESSAGE_TYPE_GENERAL_BIT_EXT | VK_DEBUG_UTILS_MESSAGE_TYPE_VALIDATION_BIT_EXT |
                               VK_DEBUG_UTILS_MESSAGE_TYPE_PERFORMANCE_BIT_EXT;
  messenger_info.pfnUserCallback = on_message;
  // A raw pointer, valid because the core stays at one address: later moves pass on the
  // `shared_ptr`, not the object.
  messenger_info.pUserData = core.get();
  auto instance_info = vk_struct<VkInstanceCreateInfo>(VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO);
  instance_info.flags = instance_flags;
  instance_info.pApplicationInfo = &app;
  instance_info.enabledLayerCount = static_cast<std::uint32_t>(layers.size());
  instance_info.ppEnabledLayerNames = layers.data();
  instance_info.enabledExtensionCount = static_cast<std::uint32_t>(extensions.size());
  instance_info.ppEnabledExtensionNames = extensions.data();
  // The messenger can exist only between instance creation and destruction. Chaining its
  // description here covers messages from `vkCreateInstance` and `vkDestroyInstance` themselves.
  if (settings.validation) instance_info.pNext = &messenger_info;
  if (VkResult r = vkCreateInstance(&instance_info, nullptr, &core->instance); r != VK_SUCCESS) {
    // The destructor treats a non-null instance as one that was created and counted, so the handle
    // is put back to null after a failure.
    core->instance = VK_NULL_HANDLE;
    return std::unexpected(vk_error("creating the Vulkan instance", r));
  }
  instances.fetch_add(1);
  if (settings.validation) {
    auto create = reinterpret_cast<PFN_vkCreateDebugUtilsMessengerEXT>(
        vkGetInstanceProcAddr(core->instance, "vkCreateDebugUtilsMessengerEXT"));
    // Without the entry point the messenger stays null, which the destructor accepts.
    if (create != nullptr) create(core->instance, &messenger_info, nullptr, &core->messenger);
  }

  // The device: Vulkan 1.2 with dynamic rendering and synchronization2, a graphics queue that
  // also computes; discrete before integrated before software.
  vkEnumeratePhysicalDevices(core->instance, &count, nullptr);
  std::vector<VkPhysicalDevice> physicals(count);
  vkEnumeratePhysicalDevices(core->instance, &count, physicals.data());
  // Drivers are mapped while the instance is made and its devices are listed, so this is the first
  // point where they can be found.
  pin_new_objects(before);
  struct Candidate {
    VkPhysicalDevice physical;
    std::uint32_t family;
    int rank;
  };
  std::vector<Candidate> candidates;
  for (VkPhysicalDevice physical : physicals) {
    VkPhysicalDeviceProperties properties;
    vkGetPhysicalDeviceProperties(physical, &properties);
    // The version is checked per device, as an instance can list older ones. Structures used
    // further down, such as the driver properties, are core only from 1.2.
    if (properties.apiVersion < VK_API_VERSION_1_2) continue;
    std::uint32_t ext_count = 0;
    vkEnumerateDeviceExtensionProperties(physical, nullptr, &ext_count, nullptr);
    std::vector<VkExtensionProperties> device_extensions(ext_count);
    vkEnumerateDeviceExtensionProperties(physical, nullptr, &ext_count, device_extensions.data());
    // Both are core in Vulkan 1.3 but extensions in 1.2, which is why `create` enables them by
    // name and loads the KHR entry points.
    if (!has_extension(device_extensions, VK_KHR_DYNAMIC_RENDERING_EXTENSION_NAME) ||
        !has_extension(device_extensions, VK_KHR_SYNCHRONIZATION_2_EXTENSION_NAME)) {
      continue;
    }
    std::uint32_t family_count = 0;
    vkGetPhysicalDeviceQueueFamilyProperties(physical, &family_count, nullptr);
    std::vector<VkQueueFamilyProperties> families(family_count);
    vkGetPhysicalDeviceQueueFamilyProperties(physical, &family_count, families.data());
    for (std::uint32_t i = 0; i < family_count; ++i) {
      // One family must do both jobs because a single queue is created. The first match is taken,
      // so a physical device gives at most one candidate.
      if ((families[i].queueFlags & VK_QUEUE_GRAPHICS_BIT) != 0 && (families[i].queueFlags & VK_QUEUE_COMPUTE_BIT) != 0) {
        candidates.push_back({physical, i, device_rank(properties.deviceType)});
        break;
      }
    }
  }
  if (candidates.empty()) {
    return std::unexpected(std::string(
        "no Vulkan 1.2 device offers dynamic rendering and synchronization2 with a graphics queue"));
  }
  // The stable sort keeps the loader's order among equals: software, discrete A, discrete B
  // becomes discrete A, discrete B, software, and A is chosen.
  std::ranges::stable_sort(candidates, {}, &Candidate::rank);
  core->physical = candidates.front().physical;
  core->queue_family = candidates.front().family;

  VkPhysicalDeviceProperties properties;
  vkGetPhysicalDeviceProperties(core->physical, &properties);
  core->limits = properties.limits;
  vkGetPhysicalDeviceMemoryProperties(core->physical, &core->memory);
  auto indexing = vk_struct<VkPhysicalDeviceDescriptorIndexingFeatures>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_DESCRIPTOR_INDEXING_FEATURES);
  auto supported = vk_struct<VkPhysicalDeviceFeatures2>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2);
  supported.pNext = &indexing;
  vkGetPhysicalDeviceFeatures2(core->physical, &supported);

  std::uint32_t ext_count = 0;
  vkEnumerateDeviceExtensionProperties(core->physical, nullptr, &ext_count, nullptr);
  std::vector<VkExtensionProperties> device_extensions(ext_count);
  vkEnumerateDeviceExtensionProperties(core->physical, nullptr, &ext_count, device_extensions.data());
  std::vector<const char*> enabled{VK_KHR_DYNAMIC_RENDERING_EXTENSION_NAME, VK_KHR_SYNCHRONIZATION_2_EXTENSION_NAME};
  if (settings.surfaces && has_extension(device_extensions, VK_KHR_SWAPCHAIN_EXTENSION_NAME)) {
    enabled.push_back(VK_KHR_SWAPCHAIN_EXTENSION_NAME);
    // Records that swapchains are possible; a device without the extension is still accepted, even
    // when surfaces were asked for.
    core->swapchain_extension = true;
  }
  // Vulkan requires this extension to be enabled on a device that lists it.
  if (has_extension(device_extensions, "VK_KHR_portability_subset")) enabled.push_back("VK_KHR_portability_subset");

  const auto disabled = [&](DeviceFeature f) { return std::ranges::find(settings.disabled_features, f) != settings.disabled_features.end(); };
  // Starts with every feature off and turns on only what the device reports, since asking for an
  // unsupported one makes `vkCreateDevice` fail. The settings can switch off the two texture
  // compression features as well.
  VkPhysicalDeviceFeatures wanted{};
  wanted.textureCompressionBC = supported.features.textureCompressionBC && !disabled(DeviceFeature::texture_compression_bc);
  wanted.textureCompressionETC2 = supported.features.textureCompressionETC2 && !disabled(DeviceFeature::texture_compression_etc2);
  wanted.samplerAnisotropy = supported.features.samplerAnisotropy;
  wanted.independentBlend = supported.features.independentBlend;
  wanted.depthClamp = supported.features.depthClamp;
  wanted.pipelineStatisticsQuery = supported.features.pipelineStatisticsQuery;
  // A shader that reads its sample index runs once a sample.
  wanted.sampleRateShading = supported.features.sampleRateShading;
  // Neither this feature nor dynamic rendering is queried first: a device that offers these
  // extensions must support the features, and the candidates were filtered on them.
  auto sync2 = vk_struct<VkPhysicalDeviceSynchronization2FeaturesKHR>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SYNCHRONIZATION_2_FEATURES_KHR);
  sync2.synchronization2 = VK_TRUE;
  auto dynamic = vk_struct<VkPhysicalDeviceDynamicRenderingFeaturesKHR>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_DYNAMIC_RENDERING_FEATURES_KHR);
  dynamic.dynamicRendering = VK_TRUE;
  dynamic.pNext = &sync2;
  const float priority = 1.0f;
  auto queue_info = vk_struct<VkDeviceQueueCreateInfo>(VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO);
  queue_info.queueFamilyIndex = core->queue_family;
  queue_info.queueCount = 1;
  queue_info.pQueuePriorities = &priority;
  auto device_info = vk_struct<VkDeviceCreateInfo>(VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO);
  // The chain runs from the device info to dynamic rendering to synchronization2; a further
  // feature structure must be linked into it to take effect.
  device_info.pNext = &dynamic;
  device_info.queueCreateInfoCount = 1;
  device_info.pQueueCreateInfos = &queue_info;
  device_info.enabledExtensionCount = static_cast<std::uint32_t>(enabled.size());
  device_info.ppEnabledExtensionNames = enabled.data();
  device_info.pEnabledFeatures = &wanted;
  if (VkResult r = vkCreateDevice(core->physical, &device_info, nullptr, &core->device); r != VK_SUCCESS) {
    core->device = VK_NULL_HANDLE;
    return std::unexpected(vk_error("creating the Vulkan device", r));
  }
  // Repeated because creating the device can map further driver libraries.
  pin_new_objects(before);
  vkGetDeviceQueue(core->device, core->queue_family, 0, &core->queue);
  core->cmd_begin_rendering =
      reinterpret_cast<PFN_vkCmdBeginRenderingKHR>(vkGetDeviceProcAddr(core->device, "vkCmdBeginRenderingKHR"));
  core->cmd_end_rendering = reinterpret_cast<PFN_vkCmdEndRenderingKHR>(vkGetDeviceProcAddr(core->device, "vkCmdEndRenderingKHR"));
  core->cmd_pipeline_barrier2 =
      reinterpret_cast<PFN_vkCmdPipelineBarrier2KHR>(vkGetDeviceProcAddr(core->device, "vkCmdPipelineBarrier2KHR"));
  core->queue_submit2 = reinterpret_cast<PFN_vkQueueSubmit2KHR>(vkGetDeviceProcAddr(core->device, "vkQueueSubmit2KHR"));
  core->cmd_write_timestamp2 =
      reinterpret_cast<PFN_vkCmdWriteTimestamp2KHR>(vkGetDeviceProcAddr(core->device, "vkCmdWriteTimestamp2KHR"));
  // Checked once here, so that code using these pointers need not test them on each call.
  if (core->cmd_begin_rendering == nullptr || core->cmd_end_rendering == nullptr || core->cmd_pipeline_barrier2 == nullptr ||
      core->queue_submit2 == nullptr || core->cmd_write_timestamp2 == nullptr) {
    return std::unexpected(std::string("the Vulkan device lacks the dynamic rendering or synchronization2 entry points"));
  }

  auto driver = vk_struct<VkPhysicalDeviceDriverProperties>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_DRIVER_PROPERTIES);
  auto properties2 = vk_struct<VkPhysicalDeviceProperties2>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2);
  properties2.pNext = &driver;
  vkGetPhysicalDeviceProperties2(core->physical, &properties2);

  Features& f = core->features;
  f.device_name = properties.deviceName;
  f.driver_name = driver.driverName;
  f.driver_info = driver.driverInfo;
  f.api_version = properties.apiVersion;
  // Compression support is read from `wanted`, not from the device's own report, so a feature
  // disabled in the settings also looks absent to `supports`.
  f.texture_compression_bc = wanted.textureCompressionBC == VK_TRUE;
  f.texture_compression_etc2 = wanted.textureCompressionETC2 == VK_TRUE;
  f.colour_sample_counts = counts_bits(properties.limits.framebufferColorSampleCounts);
  f.depth_sample_counts = counts_bits(properties.limits.framebufferDepthSampleCounts);
  // A limit of 1 means no anisotropic filtering.
  f.max_sampler_anisotropy = wanted.samplerAnisotropy ? properties.limits.maxSamplerAnisotropy : 1.0f;
  f.max_image_dimension_2d = properties.limits.maxImageDimension2D;
  // True only when all graphics and compute queues support timestamps, so the chosen family need
  // not be checked by itself.
  f.timestamps = properties.limits.timestampComputeAndGraphics == VK_TRUE;
  f.timestamp_period_ns = properties.limits.timestampPeriod;
  f.pipeline_statistics = wanted.pipelineStatisticsQuery == VK_TRUE;
  f.descriptor_indexing = indexing.runtimeDescriptorArray == VK_TRUE && indexing.descriptorBindingPartiallyBound == VK_TRUE;

  core->frames.resize(core->settings.frames_in_flight);
  for (FrameSlot& slot : core->frames) {
    auto pool_info = vk_struct<VkCommandPoolCreateInfo>(VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO);
    // The pool has no flag for resetting single command buffers, so `begin_frame` resets the whole
    // pool. Each slot has its own pool, which keeps that from touching a frame still on the GPU.
    pool_info.flags = VK_COMMAND_POOL_CREATE_TRANSIENT_BIT;
    pool_info.queueFamilyIndex = core->queue_family;
    if (VkResult r = vkCreateCommandPool(core->device, &pool_info, nullptr, &slot.pool); r != VK_SUCCESS) {
      return std::unexpected(vk_error("creating a command pool", r));
    }
    auto alloc = vk_struct<VkCommandBufferAllocateInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO);
    alloc.commandPool = slot.pool;
    alloc.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    alloc.commandBufferCount = 1;
    if (VkResult r = vkAllocateCommandBuffers(core->device, &alloc, &slot.commands); r != VK_SUCCESS) {
      return std::unexpected(vk_error("allocating a command buffer", r));
    }
    // The fence starts unsignalled, and waiting on it before a submit would never end. A new slot
    // is not `pending`, so `finish_slot` does not wait on it.
    auto fence_info = vk_struct<VkFenceCreateInfo>(VK_STRUCTURE_TYPE_FENCE_CREATE_INFO);
    if (VkResult r = vkCreateFence(core->device, &fence_info, nullptr, &slot.fence); r != VK_SUCCESS) {
      return std::unexpected(vk_error("creating a fence", r));
    }
    auto semaphore_info = vk_struct<VkSemaphoreCreateInfo>(VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO);
    if (VkResult r = vkCreateSemaphore(core->device, &semaphore_info, nullptr, &slot.acquired); r != VK_SUCCESS) {
      return std::unexpected(vk_error("creating a semaphore", r));
    }
    if (f.timestamps) {
      auto query_info = vk_struct<VkQueryPoolCreateInfo>(VK_STRUCTURE_TYPE_QUERY_POOL_CREATE_INFO);
      query_info.queryType = VK_QUERY_TYPE_TIMESTAMP;
      // Must match the count that `begin_frame` resets.
      query_info.queryCount = 256;
      if (VkResult r = vkCreateQueryPool(core->device, &query_info, nullptr, &slot.timestamps); r != VK_SUCCESS) {
        return std::unexpected(vk_error("creating a timestamp query pool", r));
      }
    }
    if (f.pipeline_statistics) {
      auto query_info = vk_struct<VkQueryPoolCreateInfo>(VK_STRUCTURE_TYPE_QUERY_POOL_CREATE_INFO);
      query_info.queryType = VK_QUERY_TYPE_PIPELINE_STATISTICS;
      query_info.queryCount = statistics_queries;
      query_info.pipelineStatistics = statistics_counted;
      if (VkResult r = vkCreateQueryPool(core->device, &query_info, nullptr, &slot.statistics); r != VK_SUCCESS) {
        return std::unexpected(vk_error("creating a pipeline-statistics query pool", r));
      }
    }
  }
  return std::shared_ptr<Device>(new Device(std::move(core)));
}

const Features& Device::features() const noexcept { return core_->features; }

// Compressed formats are first held to the device's enabled features, because the driver may
// report the format even where the feature was switched off. The other answers come from the
// driver, for optimal tiling only.
bool Device::supports(Format format, FormatUse use) const noexcept {
  if (is_bc(format) && !core_->features.texture_compression_bc) return false;
  if (is_etc2(format) && !core_->features.texture_compression_etc2) return false;
  const VkFormat vk = vk_format(format);
  if (vk == VK_FORMAT_UNDEFINED) return false;
  VkFormatProperties properties;
  vkGetPhysicalDeviceFormatProperties(core_->physical, vk, &properties);
  const VkFormatFeatureFlags f = properties.optimalTilingFeatures;
  switch (use) {
    case FormatUse::sampled: return (f & VK_FORMAT_FEATURE_SAMPLED_IMAGE_BIT) != 0;
    case FormatUse::sampled_linear:
      return (f & VK_FORMAT_FEATURE_SAMPLED_IMAGE_BIT) != 0 && (f & VK_FORMAT_FEATURE_SAMPLED_IMAGE_FILTER_LINEAR_BIT) != 0;
    case FormatUse::colour_target: return (f & VK_FORMAT_FEATURE_COLOR_ATTACHMENT_BIT) != 0;
    case FormatUse::blend: return (f & VK_FORMAT_FEATURE_COLOR_ATTACHMENT_BLEND_BIT) != 0;
    case FormatUse::depth_target: return (f & VK_FORMAT_FEATURE_DEPTH_STENCIL_ATTACHMENT_BIT) != 0;
    case FormatUse::storage: return (f & VK_FORMAT_FEATURE_STORAGE_IMAGE_BIT) != 0;
  }
  // Reached only by a value outside the enumeration.
  return false;
}

std::uint64_t Device::validation_messages() const noexcept { return core_->validation_messages.load(); }

std::uint32_t Device::frames_in_flight() const noexcept { return static_cast<std::uint32_t>(core_->frames.size()); }

std::uint64_t Device::frames_submitted() const noexcept {
  const std::lock_guard hold(core_->queue_lock);
  return core_->submitted;
}

// Hands out slots in turn and blocks while the GPU still works on the one that is due; this wait
// is what limits the frames in flight. Callbacks of the slot's previous frame run inside this
// call.
std::expected<Encoder, std::string> Device::begin_frame() {
  const std::lock_guard hold(core_->queue_lock);
  const std::uint32_t index = core_->next_frame;
  FrameSlot& slot = core_->frames[index];
  // `next_frame` has not moved yet, so later calls meet the same slot until it is submitted. With
  // two slots, a third frame begun while the first is unsubmitted ends here.
  if (slot.recording) return std::unexpected(std::string("the frame slot is still being recorded"));
  core_->finish_slot(slot);
  // Allowed only because `finish_slot` has waited: a pool must not be reset while its command
  // buffer is executing.
  vkResetCommandPool(core_->device, slot.pool, 0);
  auto begin = vk_struct<VkCommandBufferBeginInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO);
  begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
  if (VkResult r = vkBeginCommandBuffer(slot.commands, &begin); r != VK_SUCCESS) {
    return std::unexpected(vk_error("beginning a command buffer", r));
  }
  // Set only after recording has begun, so a failure above leaves the slot free and next in line.
  slot.recording = true;
  slot.timestamps_written = 0;
  // Queries must be reset before they are written again, and the reset is recorded first so that
  // it precedes every use in the frame.
  if (slot.timestamps != VK_NULL_HANDLE) vkCmdResetQueryPool(slot.commands, slot.timestamps, 0, 256);
  slot.statistics_begun = 0;
  slot.statistics_active.reset();
  if (slot.statistics != VK_NULL_HANDLE) vkCmdResetQueryPool(slot.commands, slot.statistics, 0, statistics_queries);
  // Wraps round the ring: with three slots, 2 is followed by 0.
  core_->next_frame = (index + 1) % static_cast<std::uint32_t>(core_->frames.size());
  auto impl = std::make_shared<Encoder::Impl>();
  impl->core = core_;
  impl->slot = index;
  impl->commands = slot.commands;
  return Encoder(std::move(impl));
}

// Closes the recording and queues it; waiting is left to `finish_slot`. On success the caller's
// encoder is left empty, so submitting it again reports an error. Null entries in `swapchain` are
// skipped.
std::expected<void, std::string> Device::submit(Encoder&& encoder, std::span<SwapchainFrame* const> swapchain) {
  if (!encoder) return std::unexpected(std::string("no frame is being recorded"));
  Encoder::Impl& e = *encoder.impl();
  // A query still running must end before the command buffer does.
  encoder.end_statistics();
  for (SwapchainFrame* frame : swapchain) {
    // An image must be in the present state when it is presented, so the change is recorded as the
    // frame's last work on it.
    if (frame != nullptr) e.transition(*frame->image.impl(), ImageState::present);
  }
  const std::lock_guard hold(core_->queue_lock);
  FrameSlot& slot = e.frame();
  // Cleared before the first step that can fail, so that an error does not leave the slot marked
  // as recording and block the ring.
  slot.recording = false;
  if (VkResult r = vkEndCommandBuffer(e.commands); r != VK_SUCCESS) return std::unexpected(vk_error("ending a command buffer", r));
  std::vector<VkSemaphoreSubmitInfo> waits;
  std::vector<VkSemaphoreSubmitInfo> signals;
  for (SwapchainFrame* frame : swapchain) {
    if (frame == nullptr) continue;
    auto wait = vk_struct<VkSemaphoreSubmitInfo>(VK_STRUCTURE_TYPE_SEMAPHORE_SUBMIT_INFO);
    wait.semaphore = reinterpret_cast<VkSemaphore>(frame->acquired);
    // No command of the frame, including the image's first layout change, starts before the image
    // has been acquired.
    wait.stageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
    waits.push_back(wait);
    auto signal = vk_struct<VkSemaphoreSubmitInfo>(VK_STRUCTURE_TYPE_SEMAPHORE_SUBMIT_INFO);
    signal.semaphore = reinterpret_cast<VkSemaphore>(frame->rendered);
    // The signal comes after all of the frame's commands, so a present that waits on it sees the
    // finished image.
    signal.stageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
    signals.push_back(signal);
  }
  auto commands = vk_struct<VkCommandBufferSubmitInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_SUBMIT_INFO);
  commands.commandBuffer = e.commands;
  auto submit = vk_struct<VkSubmitInfo2>(VK_STRUCTURE_TYPE_SUBMIT_INFO_2);
  submit.waitSemaphoreInfoCount = static_cast<std::uint32_t>(waits.size());
  submit.pWaitSemaphoreInfos = waits.data();
  submit.commandBufferInfoCount = 1;
  submit.pCommandBufferInfos = &commands;
  submit.signalSemaphoreInfoCount = static_cast<std::uint32_t>(signals.size());
  submit.pSignalSemaphoreInfos = signals.data();
  // A fence must be unsignalled when it is submitted, and this one is still signalled from the
  // slot's previous frame.
  vkResetFences(core_->device, 1, &slot.fence);
  if (VkResult r = core_->queue_submit2(core_->queue, 1, &submit, slot.fence); r != VK_SUCCESS) {
    return std::unexpected(vk_error("submitting a frame", r));
  }
  // Set only after the queue accepted the work; otherwise `finish_slot` would wait for a fence
  // that nothing signals.
  slot.pending = true;
  ++core_->submitted;
  encoder = Encoder();
  return {};
}

std::expected<void, std::string> Device::submit_and_wait(Encoder&& encoder) {
  if (!encoder) return std::unexpected(std::string("no frame is being recorded"));
  // Read now because a successful `submit` empties the encoder.
  const std::uint32_t index = encoder.slot();
  auto submitted = submit(std::move(encoder));
  if (!submitted) return submitted;
  // `submit` takes and releases this lock itself, so it is taken only afterwards. If another
  // thread finished the slot in between, `finish_slot` finds nothing pending and returns.
  const std::lock_guard hold(core_->queue_lock);
  core_->finish_slot(core_->frames[index]);
  return {};
}

// Waits for submitted frames only; a slot still being recorded is passed over. Callbacks run in
// slot order, which need not be the order of submission: with a newer frame in slot 0 and an older
// one in slot 1, the newer frame's callbacks run first.
void Device::wait_idle() {
  const std::lock_guard hold(core_->queue_lock);
  for (FrameSlot& slot : core_->frames) core_->finish_slot(slot);
}

}  // namespace quor_engine::gpu

namespace quor_engine::gpu {

// Both limits apply per shader stage, not to a whole pipeline. The values are returned by
// position, sampled images before samplers, so they must follow the field order of
// `BindingLimits`.
BindingLimits binding_limits(const Device& device) noexcept {
  VkPhysicalDeviceProperties properties{};
  vkGetPhysicalDeviceProperties(device.shared_core()->physical, &properties);
  return {properties.limits.maxPerStageDescriptorSampledImages, properties.limits.maxPerStageDescriptorSamplers};
}

}  // namespace quor_engine::gpu
