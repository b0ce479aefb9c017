#pragma once

#include <cstdint>
#include <vector>

// Images as the renderer will take them: size, texture format and the texel bytes.
namespace quor_engine::image {

enum class TextureFormat : std::uint8_t {
  Bc1RgbaUnorm,
  Bc1RgbaUnormSrgb,
  Bc2RgbaUnorm,
  Bc2RgbaUnormSrgb,
  Bc3RgbaUnorm,
  Bc3RgbaUnormSrgb,
  Rgba8Unorm,
  Rgba8UnormSrgb,
  Etc2Rgba8Unorm,
  Etc2Rgba8UnormSrgb,
  Etc2Rgb8UnormSrgb,  // opaque ETC2: the texture cache's format for textures without alpha
  Rgba16Float,
  R8Unorm,  // one channel: masks such as the UI's glyph atlas
};

enum class Dimension : std::uint8_t { d2, cube };

// How the image is sampled.
enum class SamplerFilter : std::uint8_t { linear, nearest };
enum class SamplerAddress : std::uint8_t { repeat, clamp_to_edge, mirrored_repeat };
struct ImageSampler {
  SamplerFilter mag = SamplerFilter::linear;
  SamplerFilter min = SamplerFilter::linear;
  SamplerFilter mipmap = SamplerFilter::linear;
  SamplerAddress address_u = SamplerAddress::repeat;
  SamplerAddress address_v = SamplerAddress::repeat;
  SamplerAddress address_w = SamplerAddress::repeat;
  float anisotropy = 1.0f;
  // The range of mip levels sampled (the whole chain by default).
  float lod_min = 0.0f;
  float lod_max = 1000.0f;
  friend bool operator==(const ImageSampler&, const ImageSampler&) = default;
};

struct Image {
  std::uint32_t width = 1;
  std::uint32_t height = 1;
  std::uint32_t layers = 1;  // 6 for a cube
  std::uint32_t mip_levels = 1;
  TextureFormat format = TextureFormat::Rgba8UnormSrgb;
  Dimension dimension = Dimension::d2;
  bool render_target = false;
  // Whether the bytes stay in memory after the upload.
  bool keep_cpu_copy = false;
  ImageSampler sampler;
  // Layer by layer, each layer's levels largest first, tightly packed (blocks of 4x4 texels for
  // the compressed formats). Empty for a render target that starts undefined.
  std::vector<std::uint8_t> data;
};

// BC1 or BC3, linear or sRGB.
constexpr bool is_bc1_or_bc3(TextureFormat format) noexcept {
  return format == TextureFormat::Bc1RgbaUnorm || format == TextureFormat::Bc1RgbaUnormSrgb ||
         format == TextureFormat::Bc3RgbaUnorm || format == TextureFormat::Bc3RgbaUnormSrgb;
}

}  // namespace quor_engine::image
