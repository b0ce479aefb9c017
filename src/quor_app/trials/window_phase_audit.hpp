#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "quor_app/core/result.hpp"

// The window-phase audit: one capture at a fixed tick or frame.
namespace quor_app::window_phase_audit {

struct Target {
  enum class Kind : std::uint8_t { tick, frame };
  Kind kind = Kind::tick;
  std::uint64_t index = 0;  // 1..1,000,000

  // "tick:N" or "frame:N".
  [[nodiscard]] static Result<Target> parse(std::string_view text);
  bool operator==(const Target&) const = default;
};

}  // namespace quor_app::window_phase_audit
