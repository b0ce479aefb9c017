#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "quor_engine/assets/assets.hpp"
#include "quor_engine/assets/image.hpp"
#include "quor_engine/gpu/resources.hpp"

namespace quor_engine {
class App;
}
namespace quor_engine::gpu {
class Device;
class Encoder;
}  // namespace quor_engine::gpu
namespace quor_engine::render::app {
class RenderApp;
}

// GPU images made from the main world's image store: 2-D and cube, with mips, sRGB or linear,
// BC1-3 uploaded as they are, RGBA8, RGBA16F, and render targets. An image whose format the
// device cannot sample (BC with BC switched off, ETC2 on lavapipe) is refused with a message
// and drawn as a magenta placeholder.
namespace quor_engine::render::image {

using Handle = assets::Handle<quor_engine::image::Image>;

struct GpuImage {
  gpu::Image image;
  gpu::ImageView view;
  // The same texels as stored, without the sRGB decode: the linear view of an sRGB image, the
  // view itself for any other.
  gpu::ImageView stored;
  gpu::Sampler sampler;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  gpu::Format format = gpu::Format::undefined;
  bool placeholder = false;
};

gpu::Format gpu_format(quor_engine::image::TextureFormat format) noexcept;
gpu::SamplerDesc sampler_desc(const quor_engine::image::ImageSampler& sampler) noexcept;

// Why the device cannot take this image (format, size, data length), or nothing.
std::optional<std::string> refusal(const gpu::Device& device, const quor_engine::image::Image& image);

// Creates the GPU image and records its upload into the frame.
[[nodiscard]] std::expected<GpuImage, std::string> prepare(gpu::Device& device, gpu::Encoder& encoder,
                                                           const quor_engine::image::Image& image, const std::string& label);

// Texels of the placeholder: opaque magenta.
inline constexpr std::uint8_t placeholder_texel[4] = {255, 0, 255, 255};

// The render world's GPU images, by handle.
class GpuImages {
 public:
  // The image, or its placeholder when it was refused; null while it is not prepared.
  const GpuImage* get(const Handle& handle) const;
  // The refusal message of a refused image.
  const std::string* refused(const Handle& handle) const;
  std::size_t size() const noexcept { return entries_.size(); }

  void set(const Handle& handle, GpuImage image, std::optional<std::string> refusal);
  void remove(const Handle& handle);

 private:
  using Key = std::pair<int, std::uint64_t>;
  static Key key(const Handle& handle) noexcept;
  struct Entry {
    GpuImage image;
    std::optional<std::string> refusal;
  };
  std::map<Key, Entry> entries_;
};

// Extraction of added and modified images (system "extract_images") and their upload in the
// prepare-assets stage ("prepare_images").
void install(App& main, app::RenderApp& render);

}  // namespace quor_engine::render::image
