#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "quor_engine/gpu/device.hpp"
#include "quor_engine/gpu/resources.hpp"

struct SDL_Window;

// A window's Vulkan surface and swapchain (SDL2). The swapchain follows the window's present
// mode and frame latency, and is made again when the window's size changes or the surface says
// it is out of date.
namespace quor_engine::gpu {

// The window layer's present modes, in its codes.
enum class PresentMode : std::uint8_t { auto_vsync, auto_no_vsync, fifo, fifo_relaxed, immediate, mailbox };

struct SurfaceSettings {
  PresentMode present_mode = PresentMode::fifo;
  std::uint32_t frame_latency = 2;  // 1..3: images the GPU may have queued
};

// The instance extensions a window surface may need; the device enables those the loader has.
std::vector<const char*> surface_instance_extensions();

// A swapchain image acquired for one frame; hand it to Device::submit and then to present.
struct SwapchainFrame {
  Image image;
  ImageView view;
  std::uint32_t index = 0;
  std::uint64_t swapchain = 0;
  std::uint64_t acquired = 0;  // semaphores, as Vulkan's 64-bit handles
  std::uint64_t rendered = 0;
};

class Surface {
 public:
  struct Impl;
  // The window must have been made for Vulkan (SDL_WINDOW_VULKAN).
  [[nodiscard]] static std::expected<Surface, std::string> create(const std::shared_ptr<Device>& device, SDL_Window* window,
                                                                  SurfaceSettings settings);
  Surface() = default;

  // The next image, or nothing while the window has no area (minimised).
  [[nodiscard]] std::expected<std::optional<SwapchainFrame>, std::string> acquire(std::uint32_t frame_slot);
  [[nodiscard]] std::expected<void, std::string> present(const SwapchainFrame& frame);

  Format format() const noexcept;
  std::uint32_t width() const noexcept;
  std::uint32_t height() const noexcept;
  // The mode the swapchain uses, after the fallbacks.
  PresentMode present_mode() const noexcept;
  std::uint64_t presented() const noexcept;
  explicit operator bool() const noexcept { return impl_ != nullptr; }

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace quor_engine::gpu
