/*
 * Converts between raw 8-bit pixels and PNG bytes in memory with libpng's simplified API. Both
 * directions fill a `png_image` control structure, let libpng work out the size, allocate the
 * output and then have it filled; a failure comes back as text with libpng's message.
 */
#include "quor_engine/render/png/png.hpp"

#include <png.h>

namespace quor_engine::render::png {

std::expected<std::vector<std::uint8_t>, std::string> encode(std::uint32_t width, std::uint32_t height,
                                                             Channels channels, std::span<const std::uint8_t> pixels) {
  const auto per_pixel = static_cast<std::size_t>(channels);
  // The product starts as std::size_t, so large sizes are not multiplied in 32 bits. Zero sides
  // need their own test, since empty pixels would match a product of 0.
  if (width == 0 || height == 0 || pixels.size() != std::size_t{width} * height * per_pixel) {
    return std::unexpected(std::string(channels == Channels::rgb ? "a PNG needs width x height x 3 bytes of RGB"
                                                                 : "a PNG needs width x height x 4 bytes of RGBA"));
  }
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = width;
  image.height = height;
  image.format = channels == Channels::rgb ? PNG_FORMAT_RGB : PNG_FORMAT_RGBA;
  png_alloc_size_t size = 0;
  // A null buffer makes libpng report the size needed. The row stride of 0 means tightly packed
  // rows.
  if (png_image_write_to_memory(&image, nullptr, &size, 0, pixels.data(), 0, nullptr) == 0) {
    return std::unexpected(std::string("PNG encoding failed: ") + image.message);
  }
  std::vector<std::uint8_t> out(size);
  if (png_image_write_to_memory(&image, out.data(), &size, 0, pixels.data(), 0, nullptr) == 0) {
    return std::unexpected(std::string("PNG encoding failed: ") + image.message);
  }
  // The second call sets `size` to the bytes written, so the vector is cut to that.
  out.resize(size);
  return out;
}

std::expected<Png, std::string> decode(std::span<const std::uint8_t> bytes) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_memory(&image, bytes.data(), bytes.size()) == 0) {
    return std::unexpected(std::string("not a readable PNG: ") + image.message);
  }
  // The format must be set before PNG_IMAGE_SIZE, which derives the buffer size from it; libpng
  // then converts the file's pixels to it.
  image.format = PNG_FORMAT_RGBA;
  Png out;
  out.width = image.width;
  out.height = image.height;
  out.rgba.resize(PNG_IMAGE_SIZE(image));
  if (png_image_finish_read(&image, nullptr, out.rgba.data(), 0, nullptr) == 0) {
    png_image_free(&image);
    return std::unexpected(std::string("PNG decoding failed: ") + image.message);
  }
  return out;
}

}  // namespace quor_engine::render::png
