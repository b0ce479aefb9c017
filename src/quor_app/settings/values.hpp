#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quor_app/core/result.hpp"

// Value forms shared by the settings sections.
namespace quor_app::settings {

// An on-off switch: 1, on, yes, true and 0, off, no, false in any ASCII letter case, untrimmed;
// else "setting `KEY` needs on or off".
[[nodiscard]] Result<bool> on(std::string_view key, std::string_view value);

// Comma-separated 32-bit numbers, each piece trimmed; nothing if any piece (an empty one too)
// is not a number.
std::optional<std::vector<float>> seconds_list(std::string_view text);

}  // namespace quor_app::settings
