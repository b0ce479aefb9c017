/*
 * Presents rendered images to an SDL window through a Vulkan swapchain. Creation makes the
 * window's surface, checks that the device's queue can present to it, picks a format and builds
 * the first swapchain. After that each frame is an acquire, rendering by the caller, then a
 * present. Both calls share a stale flag: either can set it when the swapchain no longer matches
 * the window, and a later acquire rebuilds. The frame carries raw handles of the swapchain and its
 * semaphores, so it must be presented before an acquire that rebuilds, because rebuilding destroys
 * them.
 */
#include "quor_engine/gpu/surface.hpp"

#include <SDL2/SDL.h>
#include <SDL2/SDL_vulkan.h>

#include <algorithm>

#include "quor_engine/gpu/vulkan_internal.hpp"

namespace quor_engine::gpu {

// These are candidates for several window systems, and no single platform offers them all. The
// platform names are spelled out because their macros live in platform-specific Vulkan headers.
std::vector<const char*> surface_instance_extensions() {
  return {VK_KHR_SURFACE_EXTENSION_NAME, "VK_KHR_xlib_surface", "VK_KHR_xcb_surface", "VK_KHR_wayland_surface",
          "VK_EXT_metal_surface", "VK_KHR_win32_surface"};
}

struct Surface::Impl {
  // Shared ownership keeps the device alive until the destructor has released the swapchain and
  // surface made from it.
  std::shared_ptr<Device> device;
  SDL_Window* window = nullptr;
  SurfaceSettings settings;
  VkSurfaceKHR surface = VK_NULL_HANDLE;
  VkSwapchainKHR swapchain = VK_NULL_HANDLE;
  VkSurfaceFormatKHR format{};
  VkExtent2D extent{};
  VkPresentModeKHR mode = VK_PRESENT_MODE_FIFO_KHR;
  // The mode really in use, which differs from settings.present_mode after a fallback or for the
  // two auto modes.
  PresentMode chosen = PresentMode::fifo;
  std::vector<Image> images;
  std::vector<ImageView> views;
  // One semaphore per swapchain image, at the same index as images and views. A present signals no
  // fence, so only getting the same image back from an acquire shows that its semaphore can be
  // used again.
  std::vector<VkSemaphore> rendered;
  // Set on a suboptimal acquire or a suboptimal or out-of-date present; cleared only when build
  // completes a new swapchain.
  bool stale = false;
  std::uint64_t presented = 0;

  DeviceCore& core() { return device->core(); }

  // Frames and presents finish before the swapchain's images and semaphores go: presents have
  // no fence, so the queue itself is waited for.
  void idle() {
    // Vulkan wants the queue externally synchronised for vkQueueWaitIdle too, hence the lock
    // around the wait below.
    device->wait_idle();
    const std::lock_guard hold(core().queue_lock);
    vkQueueWaitIdle(core().queue);
  }

  ~Impl() {
    // A null device means creation stopped before a surface existed, so there is nothing to
    // release.
    if (device == nullptr) return;
    idle();
    // Vulkan requires the swapchain to be destroyed before the surface it was made for.
    destroy_swapchain();
    if (surface != VK_NULL_HANDLE) vkDestroySurfaceKHR(core().instance, surface, nullptr);
  }

  // Views go before images, and both before the swapchain that owns the underlying VkImages. The
  // GPU must already be done with all of them, which is why callers run idle first. Does nothing
  // harmful when no swapchain exists yet.
  void destroy_swapchain() {
    views.clear();
    images.clear();
    for (VkSemaphore s : rendered) vkDestroySemaphore(core().device, s, nullptr);
    rendered.clear();
    if (swapchain != VK_NULL_HANDLE) vkDestroySwapchainKHR(core().device, swapchain, nullptr);
    swapchain = VK_NULL_HANDLE;
  }

  // Turns the requested mode into one the surface supports, returned both as Vulkan's value and as
  // the engine's own.
  std::pair<VkPresentModeKHR, PresentMode> pick_mode() {
    std::uint32_t count = 0;
    vkGetPhysicalDeviceSurfacePresentModesKHR(core().physical, surface, &count, nullptr);
    std::vector<VkPresentModeKHR> modes(count);
    vkGetPhysicalDeviceSurfacePresentModesKHR(core().physical, surface, &count, modes.data());
    const auto has = [&](VkPresentModeKHR m) { return std::ranges::find(modes, m) != modes.end(); };
    // Takes the first supported option in order of preference, else fifo. With auto_no_vsync on a
    // surface offering only mailbox and fifo, immediate is skipped and mailbox is chosen.
    const auto first = [&](std::initializer_list<std::pair<VkPresentModeKHR, PresentMode>> order) {
      for (const auto& option : order) {
        if (has(option.first)) return option;
      }
      return std::pair{VK_PRESENT_MODE_FIFO_KHR, PresentMode::fifo};  // every surface has fifo
    };
    switch (settings.present_mode) {
      case PresentMode::auto_vsync:
        return first({{VK_PRESENT_MODE_FIFO_RELAXED_KHR, PresentMode::fifo_relaxed}, {VK_PRESENT_MODE_FIFO_KHR, PresentMode::fifo}});
      case PresentMode::auto_no_vsync:
        return first({{VK_PRESENT_MODE_IMMEDIATE_KHR, PresentMode::immediate}, {VK_PRESENT_MODE_MAILBOX_KHR, PresentMode::mailbox}});
      case PresentMode::fifo: return {VK_PRESENT_MODE_FIFO_KHR, PresentMode::fifo};
      case PresentMode::fifo_relaxed: return first({{VK_PRESENT_MODE_FIFO_RELAXED_KHR, PresentMode::fifo_relaxed}});
      case PresentMode::immediate: return first({{VK_PRESENT_MODE_IMMEDIATE_KHR, PresentMode::immediate}});
      case PresentMode::mailbox: return first({{VK_PRESENT_MODE_MAILBOX_KHR, PresentMode::mailbox}});
    }
    // Reached only if the setting holds a value outside the enumerators.
    return {VK_PRESENT_MODE_FIFO_KHR, PresentMode::fifo};
  }

  // Makes a swapchain for the current window size, replacing any existing one. Success does not
  // guarantee a swapchain: a zero-sized surface also returns success, so callers test the handle.
  std::expected<void, std::string> build() {
    VkSurfaceCapabilitiesKHR caps;
    if (VkResult r = vkGetPhysicalDeviceSurfaceCapabilitiesKHR(core().physical, surface, &caps); r != VK_SUCCESS) {
      return std::unexpected(vk_error("reading the surface's capabilities", r));
    }
    int w = 0;
    int h = 0;
    SDL_Vulkan_GetDrawableSize(window, &w, &h);
    VkExtent2D size{static_cast<std::uint32_t>(std::max(w, 0)), static_cast<std::uint32_t>(std::max(h, 0))};
    // A width of UINT32_MAX means the surface takes its size from the swapchain, so the drawable
    // size stands; otherwise the surface dictates the extent.
    if (caps.currentExtent.width != UINT32_MAX) size = caps.currentExtent;
    size.width = std::clamp(size.width, caps.minImageExtent.width, caps.maxImageExtent.width);
    size.height = std::clamp(size.height, caps.minImageExtent.height, caps.maxImageExtent.height);
    // Vulkan rejects a zero extent. On a first build this leaves swapchain null, and acquire tries
    // again once the window has a size.
    if (size.width == 0 || size.height == 0) {
      extent = size;
      return {};
    }
    // One image more than the frame latency, with a latency of 0 treated as 1. A latency of 2 asks
    // for 3 images; a surface minimum of 4 raises that to 4. A maxImageCount of 0 means no upper
    // limit.
    std::uint32_t count = std::max(settings.frame_latency, 1u) + 1;
    count = std::max(count, caps.minImageCount);
    if (caps.maxImageCount != 0) count = std::min(count, caps.maxImageCount);
    const auto [mode_vk, mode] = pick_mode();
    auto info = vk_struct<VkSwapchainCreateInfoKHR>(VK_STRUCTURE_TYPE_SWAPCHAIN_CREATE_INFO_KHR);
    info.surface = surface;
    info.minImageCount = count;
    info.imageFormat = format.format;
    info.imageColorSpace = format.colorSpace;
    info.imageExtent = size;
    info.imageArrayLayers = 1;
    // Rendering to the image is always requested; copying from or to it only where the surface
    // supports it, since an unsupported usage bit is invalid.
    info.imageUsage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | (caps.supportedUsageFlags & VK_IMAGE_USAGE_TRANSFER_SRC_BIT) |
                      (caps.supportedUsageFlags & VK_IMAGE_USAGE_TRANSFER_DST_BIT);
    info.imageSharingMode = VK_SHARING_MODE_EXCLUSIVE;
    info.preTransform = caps.currentTransform;
    // Without opaque support, x & -x keeps the lowest supported bit: for 0b1010 it gives 0b0010.
    // Exactly one bit must be set here.
    info.compositeAlpha = (caps.supportedCompositeAlpha & VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR) != 0
                              ? VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR
                              : static_cast<VkCompositeAlphaFlagBitsKHR>(caps.supportedCompositeAlpha & -caps.supportedCompositeAlpha);
    info.presentMode = mode_vk;
    info.clipped = VK_TRUE;
    // The old swapchain is handed over so the driver can reuse its resources. It must stay alive
    // through the create call, so destroy_swapchain comes after it.
    info.oldSwapchain = swapchain;
    VkSwapchainKHR made = VK_NULL_HANDLE;
    if (VkResult r = vkCreateSwapchainKHR(core().device, &info, nullptr, &made); r != VK_SUCCESS) {
      return std::unexpected(vk_error("creating the swapchain", r));
    }
    destroy_swapchain();
    swapchain = made;
    extent = size;
    // The local binding mode hides the member of that name, so the member needs this->.
    this->mode = mode_vk;
    chosen = mode;
    std::uint32_t image_count = 0;
    vkGetSwapchainImagesKHR(core().device, swapchain, &image_count, nullptr);
    std::vector<VkImage> handles(image_count);
    vkGetSwapchainImagesKHR(core().device, swapchain, &image_count, handles.data());
    Format ours = Format::bgra8_srgb;
    switch (format.format) {
      case VK_FORMAT_B8G8R8A8_SRGB: ours = Format::bgra8_srgb; break;
      case VK_FORMAT_B8G8R8A8_UNORM: ours = Format::bgra8_unorm; break;
      case VK_FORMAT_R8G8B8A8_SRGB: ours = Format::rgba8_srgb; break;
      case VK_FORMAT_R8G8B8A8_UNORM: ours = Format::rgba8_unorm; break;
      default: break;
    }
    // Each pass appends one entry to images, views and rendered, so the index from
    // vkAcquireNextImageKHR addresses all three.
    for (VkImage handle : handles) {
      auto impl = std::make_shared<ImageImpl>();
      impl->core = device->shared_core();
      impl->image = handle;
      // The VkImage belongs to the swapchain and is destroyed along with it, not by this handle.
      impl->owned = false;
      impl->desc.label = "swapchain";
      impl->desc.format = ours;
      impl->desc.width = size.width;
      impl->desc.height = size.height;
      // Copies read from the image only where the surface allows it.
      impl->desc.usage = image_usage::colour_target | ((info.imageUsage & VK_IMAGE_USAGE_TRANSFER_SRC_BIT) != 0 ? image_usage::copy_src : 0u);
      Image image(std::move(impl));
      auto view = device->create_default_view(image);
      if (!view) return std::unexpected(view.error());
      images.push_back(image);
      views.push_back(*view);
      auto semaphore_info = vk_struct<VkSemaphoreCreateInfo>(VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO);
      VkSemaphore semaphore = VK_NULL_HANDLE;
      if (VkResult r = vkCreateSemaphore(core().device, &semaphore_info, nullptr, &semaphore); r != VK_SUCCESS) {
        return std::unexpected(vk_error("creating a semaphore", r));
      }
      rendered.push_back(semaphore);
    }
    stale = false;
    return {};
  }

  std::expected<void, std::string> rebuild() {
    idle();
    return build();
  }
};

std::expected<Surface, std::string> Surface::create(const std::shared_ptr<Device>& device, SDL_Window* window,
                                                    SurfaceSettings settings) {
  if (device == nullptr || window == nullptr) return std::unexpected(std::string("a surface needs a device and a window"));
  DeviceCore& core = device->core();
  if (!core.swapchain_extension) return std::unexpected(std::string("the device was made without swapchains"));
  auto impl = std::make_shared<Impl>();
  impl->window = window;
  impl->settings = settings;
  if (SDL_Vulkan_CreateSurface(window, core.instance, &impl->surface) != SDL_TRUE) {
    return std::unexpected(std::string("could not make a Vulkan surface for the window: ") + SDL_GetError());
  }
  // Set only once the surface exists, because the destructor takes a non-null device to mean there
  // is something to tear down. Every later early return then releases the surface.
  impl->device = device;
  VkBool32 present = VK_FALSE;
  vkGetPhysicalDeviceSurfaceSupportKHR(core.physical, core.queue_family, impl->surface, &present);
  if (present != VK_TRUE) return std::unexpected(std::string("the device's queue cannot present to the window"));
  std::uint32_t count = 0;
  vkGetPhysicalDeviceSurfaceFormatsKHR(core.physical, impl->surface, &count, nullptr);
  std::vector<VkSurfaceFormatKHR> formats(count);
  vkGetPhysicalDeviceSurfaceFormatsKHR(core.physical, impl->surface, &count, formats.data());
  if (formats.empty()) return std::unexpected(std::string("the window's surface offers no format"));
  // The first format offered is the fallback; the loop replaces it with the first 8-bit sRGB
  // format in the sRGB colour space.
  impl->format = formats.front();
  for (const VkSurfaceFormatKHR& f : formats) {
    if ((f.format == VK_FORMAT_B8G8R8A8_SRGB || f.format == VK_FORMAT_R8G8B8A8_SRGB) &&
        f.colorSpace == VK_COLOR_SPACE_SRGB_NONLINEAR_KHR) {
      impl->format = f;
      break;
    }
  }
  if (auto built = impl->build(); !built) return std::unexpected(built.error());
  Surface surface;
  surface.impl_ = std::move(impl);
  return surface;
}

// Has three outcomes: a frame to render, an empty optional when there is nothing to draw to (such
// as a minimised window), or an error. The slot picks the semaphore that is signalled once the
// image is ready.
std::expected<std::optional<SwapchainFrame>, std::string> Surface::acquire(std::uint32_t frame_slot) {
  Impl& s = *impl_;
  int w = 0;
  int h = 0;
  SDL_Vulkan_GetDrawableSize(s.window, &w, &h);
  if (w <= 0 || h <= 0) return std::optional<SwapchainFrame>();
  if (s.stale || s.swapchain == VK_NULL_HANDLE || static_cast<std::uint32_t>(w) != s.extent.width ||
      static_cast<std::uint32_t>(h) != s.extent.height) {
    if (auto rebuilt = s.rebuild(); !rebuilt) return std::unexpected(rebuilt.error());
    if (s.swapchain == VK_NULL_HANDLE) return std::optional<SwapchainFrame>();
  }
  DeviceCore& core = s.core();
  if (frame_slot >= core.frames.size()) return std::unexpected(std::string("no such frame slot"));
  const VkSemaphore acquired = core.frames[frame_slot].acquired;
  std::uint32_t index = 0;
  // An out-of-date result leaves the semaphore unsignalled, so the second attempt can reuse it
  // after a rebuild. Two failures in a row end in an error rather than an endless loop.
  for (int attempt = 0; attempt < 2; ++attempt) {
    const VkResult r = vkAcquireNextImageKHR(core.device, s.swapchain, UINT64_MAX, acquired, VK_NULL_HANDLE, &index);
    if (r == VK_SUCCESS || r == VK_SUBOPTIMAL_KHR) {
      // A suboptimal acquire still delivers an image and signals the semaphore, so this frame is
      // used and the rebuild is left to the next acquire.
      if (r == VK_SUBOPTIMAL_KHR) s.stale = true;
      SwapchainFrame frame;
      frame.image = s.images[index];
      frame.view = s.views[index];
      frame.index = index;
      frame.swapchain = reinterpret_cast<std::uint64_t>(s.swapchain);
      frame.acquired = reinterpret_cast<std::uint64_t>(acquired);
      frame.rendered = reinterpret_cast<std::uint64_t>(s.rendered[index]);
      return std::optional<SwapchainFrame>(std::move(frame));
    }
    if (r != VK_ERROR_OUT_OF_DATE_KHR) return std::unexpected(vk_error("acquiring a swapchain image", r));
    if (auto rebuilt = s.rebuild(); !rebuilt) return std::unexpected(rebuilt.error());
    if (s.swapchain == VK_NULL_HANDLE) return std::optional<SwapchainFrame>();
  }
  return std::unexpected(std::string("the swapchain stays out of date"));
}

std::expected<void, std::string> Surface::present(const SwapchainFrame& frame) {
  Impl& s = *impl_;
  DeviceCore& core = s.core();
  const VkSemaphore rendered = reinterpret_cast<VkSemaphore>(frame.rendered);
  const VkSwapchainKHR swapchain = reinterpret_cast<VkSwapchainKHR>(frame.swapchain);
  auto info = vk_struct<VkPresentInfoKHR>(VK_STRUCTURE_TYPE_PRESENT_INFO_KHR);
  // Presentation waits on the image's rendered semaphore, so the submitted rendering work must
  // signal it.
  info.waitSemaphoreCount = 1;
  info.pWaitSemaphores = &rendered;
  info.swapchainCount = 1;
  info.pSwapchains = &swapchain;
  info.pImageIndices = &frame.index;
  VkResult r;
  {
    const std::lock_guard hold(core.queue_lock);
    r = vkQueuePresentKHR(core.queue, &info);
  }
  // Neither result is an error to the caller: the frame still counts as presented and the next
  // acquire rebuilds.
  if (r == VK_ERROR_OUT_OF_DATE_KHR || r == VK_SUBOPTIMAL_KHR) {
    s.stale = true;
  } else if (r != VK_SUCCESS) {
    return std::unexpected(vk_error("presenting", r));
  }
  // The image goes back to the swapchain; the next acquire hands it out afresh.
  frame.image.impl()->state = ImageState::undefined;
  ++s.presented;
  return {};
}

// Before any swapchain has been built there is no image to ask, so bgra8_srgb is reported.
Format Surface::format() const noexcept { return impl_->images.empty() ? Format::bgra8_srgb : impl_->images.front().format(); }
std::uint32_t Surface::width() const noexcept { return impl_->extent.width; }
std::uint32_t Surface::height() const noexcept { return impl_->extent.height; }
PresentMode Surface::present_mode() const noexcept { return impl_->chosen; }
std::uint64_t Surface::presented() const noexcept { return impl_->presented; }

}  // namespace quor_engine::gpu
