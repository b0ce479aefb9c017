#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "quor_engine/assets/image.hpp"

// Golden images: a capture is compared with a reviewed PNG in the repository. It passes when at
// most 0.1 % of the pixels differ by more than 2/255 in some channel and none by more than
// 16/255. With QUOR_UPDATE_GOLDEN=1 the capture is written as the new golden (for review) and a
// diff image beside the test; nothing else ever writes goldens.
namespace quor_engine::ui::render::testing {

struct Comparison {
  bool passed = false;
  std::string report;        // what differed, for the failure message
  std::size_t loose = 0;     // pixels beyond 2/255
  std::size_t worst = 0;     // largest channel difference, in 1/255
};

Comparison compare_with_golden(const quor_engine::image::Image& capture, const std::filesystem::path& golden);

// The golden's RGBA8 texels, or an empty vector when it cannot be read.
std::vector<std::uint8_t> golden_texels(const std::filesystem::path& golden, std::uint32_t& width, std::uint32_t& height);

}  // namespace quor_engine::ui::render::testing
