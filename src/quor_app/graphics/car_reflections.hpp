#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

// The level of detail of the cars' reflections, 0 (off) to 4 (ultra).
namespace quor_app::car_reflections {

struct Level {
  // "off" 0; "low", "128", "static" 1; "256", "original" 2; "512", "high" 3; "1024", "ultra" 4.
  static std::optional<std::uint8_t> parse(std::string_view text) noexcept;
};

}  // namespace quor_app::car_reflections
