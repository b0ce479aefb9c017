#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "quor_app/core/result.hpp"

// The shadow layout's quality choice, as the settings and the command line name it.
namespace quor_app::shadow_layout {

struct Quality {
  enum class Level : std::uint8_t { off, low, medium, high, ultra };
  Level level = Level::medium;

  // "off", "low", "medium", "high" or "ultra" in any ASCII letter case.
  [[nodiscard]] static Result<Quality> parse(std::string_view text);
  bool operator==(const Quality&) const = default;
};

}  // namespace quor_app::shadow_layout
