#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "quor_engine/assets/assets.hpp"
#include "quor_engine/assets/image.hpp"
#include "quor_engine/ecs/entity.hpp"
#include "quor_engine/gpu/resources.hpp"
#include "quor_engine/render/png/png.hpp"
#include "quor_engine/render/view.hpp"

namespace quor_engine {
class App;
}
namespace quor_engine::ecs {
class World;
}
namespace quor_engine::render::app {
class RenderApp;
}

// Captures: screenshots of a view target (a window or an image) and read-backs of images and
// buffers. A request is a component on a main-world entity; the result arrives one or two
// frames later, when its frame has finished on the GPU, as an event for that entity's observer
// (World::observe), once; the request component is then removed. Image rows are copied into
// rows padded to 256 bytes on the GPU and handed over without the padding.
namespace quor_engine::render::capture {

// Requests (main-world components).
struct Screenshot {
  view::Target target;  // as the camera names it: WindowTarget{} is the primary window
};
struct Readback {
  assets::Handle<quor_engine::image::Image> image;
  std::uint32_t layer = 0;
  std::uint32_t mip = 0;
};

// Results (observer events).
struct ScreenshotCaptured {
  quor_engine::image::Image image;  // RGBA8 (sRGB for sRGB targets) or RGBA16F
};
struct ReadbackComplete {
  std::vector<std::uint8_t> bytes;  // tightly packed rows (block rows for compressed images)
  std::uint32_t width = 0;          // texels; a buffer read-back has its byte count here
  std::uint32_t height = 0;
  gpu::Format format = gpu::Format::undefined;
};

// Read-backs that render-world code asks for directly, delivered to `main`'s observer.
class Readbacks {
 public:
  void read_buffer(ecs::Entity main, gpu::Buffer buffer, std::uint64_t offset, std::uint64_t size);
  void read_image(ecs::Entity main, gpu::Image image, std::uint32_t layer, std::uint32_t mip);

  struct BufferRequest {
    ecs::Entity main;
    gpu::Buffer buffer;
    std::uint64_t offset;
    std::uint64_t size;
  };
  struct ImageRequest {
    ecs::Entity main;
    gpu::Image image;
    std::uint32_t layer;
    std::uint32_t mip;
  };
  std::vector<BufferRequest> buffers;
  std::vector<ImageRequest> images;
};

// PNG through libpng (quor_engine/render/png), 8-bit RGBA.
[[nodiscard]] inline std::expected<std::vector<std::uint8_t>, std::string> encode_png(
    std::uint32_t width, std::uint32_t height, std::span<const std::uint8_t> rgba) {
  return png::encode(width, height, png::Channels::rgba, rgba);
}
using Png = png::Png;
[[nodiscard]] inline std::expected<Png, std::string> decode_png(std::span<const std::uint8_t> bytes) {
  return png::decode(bytes);
}
// Writes an RGBA8 screenshot as a PNG file.
[[nodiscard]] std::expected<void, std::string> save_png(const std::filesystem::path& path,
                                                        const quor_engine::image::Image& image);
// An observer that saves the screenshot; a failure is reported on standard error.
std::function<void(ecs::World&, ecs::Entity, const ScreenshotCaptured&)> save_to_disk(std::filesystem::path path);

// Extraction of the requests, the copies (the graph's "capture" node for screenshots, the
// system "capture_readbacks" for read-backs) and the delivery in the main world's first stage
// ("deliver_captures").
void install(App& main, app::RenderApp& render);

}  // namespace quor_engine::render::capture
