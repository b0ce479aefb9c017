#include "quor_app/graphics/render_scale.hpp"

#include "quor_base/text/ascii.hpp"
#include "quor_base/text/parse.hpp"
#include "quor_base/text/text.hpp"

namespace quor_app::render_scale {

std::expected<RenderHeight, std::string> RenderHeight::parse(std::string_view text) {
  if (quor_base::ascii::iequals(text, "auto")) return RenderHeight{};
  if (quor_base::ascii::iequals(text, "native")) return RenderHeight{Kind::native, 0};
  const auto lines = quor_base::parse::integer<std::uint32_t>(text);
  if (lines && *lines >= 240 && *lines <= 4320) return RenderHeight{Kind::lines, *lines};
  return std::unexpected("`render_height` needs auto, native or 240..4320");
}

std::expected<std::uint8_t, std::string> frame_latency(std::string_view text) {
  const auto frames = quor_base::parse::integer<std::uint32_t>(text);
  if (frames && *frames >= 1 && *frames <= 3) return static_cast<std::uint8_t>(*frames);
  return std::unexpected("`frame_latency` needs 1..3");
}

std::expected<PresentMode, std::string> present_mode(std::string_view text) {
  const std::string word = quor_base::ascii::lower(text);
  if (word == "fifo") return PresentMode::fifo;
  if (word == "auto_vsync") return PresentMode::auto_vsync;
  if (word == "auto_no_vsync") return PresentMode::auto_no_vsync;
  return std::unexpected("`present_mode` needs fifo, auto_vsync or auto_no_vsync");
}

std::expected<RefreshRate, std::string> refresh_hz(std::string_view text) {
  if (quor_base::ascii::iequals(text, "system")) return RefreshRate{};
  const auto hz = quor_base::parse::f32(text);
  if (hz && *hz >= 30.0f && *hz <= 240.0f) return RefreshRate{false, *hz};
  return std::unexpected("`refresh_hz` needs system or 30..240");
}

std::string_view name(PresentMode mode) noexcept {
  switch (mode) {
    case PresentMode::fifo: return "fifo";
    case PresentMode::auto_vsync: return "auto_vsync";
    case PresentMode::auto_no_vsync: return "auto_no_vsync";
  }
  return "fifo";
}

std::string text(const RenderHeight& height) {
  switch (height.kind) {
    case RenderHeight::Kind::automatic: return "auto";
    case RenderHeight::Kind::native: return "native";
    case RenderHeight::Kind::lines: return std::to_string(height.lines);
  }
  return "auto";
}

std::string text(const RefreshRate& rate) {
  return rate.system ? std::string("system") : quor_base::text::plain(rate.hz);
}

}  // namespace quor_app::render_scale
