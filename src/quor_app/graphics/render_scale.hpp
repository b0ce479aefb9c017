#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <variant>

#include "quor_app/core/result.hpp"

// The video choices of frame presentation that the settings and the command line read.
namespace quor_app::render_scale {

// The height the scene is rendered at: the automatic choice, the window's own height, or a
// fixed number of lines (240 to 4320).
struct RenderHeight {
  enum class Kind : std::uint8_t { automatic, native, lines };
  Kind kind = Kind::automatic;
  std::uint32_t lines = 0;  // only for Kind::lines

  [[nodiscard]] static Result<RenderHeight> parse(std::string_view text);
  bool operator==(const RenderHeight&) const = default;
};

enum class PresentMode : std::uint8_t { fifo, auto_vsync, auto_no_vsync };

// The display refresh rate: the system's own, or a rate from 30 to 240 Hz.
struct RefreshRate {
  bool system = true;
  float hz = 0.0f;  // only when not `system`
  bool operator==(const RefreshRate&) const = default;
};

[[nodiscard]] Result<std::uint8_t> frame_latency(std::string_view text);
[[nodiscard]] Result<PresentMode> present_mode(std::string_view text);
[[nodiscard]] Result<RefreshRate> refresh_hz(std::string_view text);

// The settings-file words of each choice, as the parsers read them back.
std::string_view name(PresentMode mode) noexcept;
std::string text(const RenderHeight& height);
std::string text(const RefreshRate& rate);

}  // namespace quor_app::render_scale
