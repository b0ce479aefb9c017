#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "quor_app/core/result.hpp"

// The motion capture of a bounded rendered drive: frames captured from a start tick on.
namespace quor_app::motion_capture {

struct Config {
  std::uint64_t start_tick = 0;
  std::uint32_t frames = 0;

  // "START_TICK,FRAMES" with a start above 0 and 2 to 300 frames.
  [[nodiscard]] static Result<Config> parse(std::string_view text);
  bool operator==(const Config&) const = default;
};

}  // namespace quor_app::motion_capture
