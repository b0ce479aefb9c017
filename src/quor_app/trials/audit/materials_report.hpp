#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <variant>

// What the graphics audit's material report measures of a bound texture: a DDS file decoded on
// its first level no wider than 256 texels, as mean luminance, mean alpha and the share of
// cut-out (alpha below 128) texels; or a note saying why it could not be decoded.
namespace quor_app::graphics_audit {

struct Decoded {
  std::string format;  // the image format's name
  std::uint32_t width = 0;  // of the full image
  std::uint32_t height = 0;
  float luminance = 0.0f;
  float alpha = 0.0f;
  float cut = 0.0f;
};
struct Undecoded {
  std::string note;
};
using TextureMeasure = std::variant<Decoded, Undecoded>;

TextureMeasure measure_texture(std::span<const std::uint8_t> dds);

}  // namespace quor_app::graphics_audit
