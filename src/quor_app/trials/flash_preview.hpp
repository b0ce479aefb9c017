#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "quor_app/core/result.hpp"

// The camera-flash preview of the static crowd fixture.
namespace quor_app::flash_preview {

struct Mode {
  enum class Kind : std::uint8_t { off, control, frozen_pulse };
  Kind kind = Kind::off;

  // "off", "control", "frozen-pulse".
  [[nodiscard]] static Result<Mode> parse(std::string_view text);
  std::string_view name() const noexcept;
  bool operator==(const Mode&) const = default;
};

}  // namespace quor_app::flash_preview
