#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

// PNG files of 8-bit pixels through libpng: encoding RGB or RGBA rows, decoding any PNG to RGBA.
namespace quor_engine::render::png {

enum class Channels : std::uint8_t { rgb = 3, rgba = 4 };

// A PNG of `width` x `height` pixels given row by row, tightly packed, `channels` bytes each.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, std::string> encode(std::uint32_t width, std::uint32_t height,
                                                                           Channels channels,
                                                                           std::span<const std::uint8_t> pixels);

struct Png {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;
};
// Any readable PNG, widened or narrowed to 8-bit RGBA.
[[nodiscard]] std::expected<Png, std::string> decode(std::span<const std::uint8_t> bytes);

}  // namespace quor_engine::render::png
