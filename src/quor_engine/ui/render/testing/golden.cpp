/*
 * Loads a golden PNG and measures a capture against it, channel by channel. compare_with_golden
 * first rewrites the golden when the environment asks for it, then reads it through golden_texels
 * and fills a Comparison with counts, verdict and message.
 */
#include "quor_engine/ui/render/testing/golden.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <string_view>

#include "quor_base/file.hpp"
#include "quor_engine/render/capture.hpp"

namespace quor_engine::ui::render::testing {

namespace {

constexpr std::size_t golden_limit = 16u << 20;

bool updating() {
  const char* value = std::getenv("QUOR_UPDATE_GOLDEN");
  return value != nullptr && std::string_view(value) == "1";
}

}  // namespace

// width and height are written on success alone; a failed read or decode leaves the caller's
// values as they were.
std::vector<std::uint8_t> golden_texels(const std::filesystem::path& golden, std::uint32_t& width, std::uint32_t& height) {
  auto bytes = quor_base::file::read(golden, golden_limit);
  if (!bytes) return {};
  auto png = quor_engine::render::capture::decode_png(*bytes);
  if (!png) return {};
  width = png->width;
  height = png->height;
  return std::move(png->rgba);
}

Comparison compare_with_golden(const quor_engine::image::Image& capture, const std::filesystem::path& golden) {
  Comparison out;
  // A new golden is read back and compared like any other, so a file that cannot be loaded again
  // still fails.
  if (updating()) {
    if (auto saved = quor_engine::render::capture::save_png(golden, capture); !saved) {
      out.report = "golden not written: " + saved.error();
      return out;
    }
  }
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  const std::vector<std::uint8_t> expected = golden_texels(golden, width, height);
  if (expected.empty()) {
    out.report = fmt::format("no golden image at {} (QUOR_UPDATE_GOLDEN=1 writes one for review)", golden.string());
    return out;
  }
  // The byte count is checked too, because the loop below indexes both buffers with the same
  // offset.
  if (width != capture.width || height != capture.height || capture.data.size() != expected.size()) {
    out.report = fmt::format("golden is {}x{}, the capture {}x{}", width, height, capture.width, capture.height);
    return out;
  }
  quor_engine::image::Image diff = capture;
  for (std::size_t p = 0; p < expected.size(); p += 4) {
    int pixel_worst = 0;
    for (std::size_t c = 0; c < 4; ++c) pixel_worst = std::max(pixel_worst, std::abs(int{expected[p + c]} - int{capture.data[p + c]}));
    if (pixel_worst > 2) ++out.loose;
    out.worst = std::max<std::size_t>(out.worst, static_cast<std::size_t>(pixel_worst));
    // Differences are magnified to be visible: 1 becomes grey 16, and 16 or more is capped at 255.
    const auto shade = static_cast<std::uint8_t>(std::min(255, pixel_worst * 16));
    diff.data[p] = shade;
    diff.data[p + 1] = shade;
    diff.data[p + 2] = shade;
    diff.data[p + 3] = 255;
  }
  if (updating()) {
    (void)quor_engine::render::capture::save_png(golden.filename().replace_extension(".diff.png"), diff);
  }
  const std::size_t pixels = expected.size() / 4;
  // Integer form of the 0.1 % rule: at 320 x 180 there are 57600 pixels, so 57 loose ones pass and
  // 58 fail.
  out.passed = out.worst <= 16 && out.loose * 1000 <= pixels;
  out.report = fmt::format("{} of {} pixels differ by more than 2/255, the largest difference is {}/255", out.loose, pixels,
                           out.worst);
  return out;
}

}  // namespace quor_engine::ui::render::testing
