#pragma once

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "quor_engine/assets/image.hpp"
#include "quor_engine/render/png/png.hpp"

// What the tests of the program's pictures share: whether a display is there for a window, and
// the files the program writes read back.
namespace quor_app::test {

inline bool have_display() {
  const char* display = std::getenv("DISPLAY");
  return display != nullptr && *display != '\0';
}

// The file's bytes, empty when it cannot be read.
inline std::string bytes_of(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A PNG file as an RGBA image; none when it cannot be read or decoded.
inline std::optional<quor_engine::image::Image> read_png(const std::filesystem::path& path) {
  const std::string bytes = bytes_of(path);
  auto png = quor_engine::render::png::decode(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
  if (!png) return std::nullopt;
  quor_engine::image::Image image;
  image.width = png->width;
  image.height = png->height;
  image.data = std::move(png->rgba);
  return image;
}

}  // namespace quor_app::test
