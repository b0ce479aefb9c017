#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "quor_tools/core/result.hpp"

// The engine sound's shared text rules: the comma-separated number lists of a car's engine ini.
namespace quor_tools::engine_audio {

// Every engine curve holds exactly this many values.
inline constexpr std::size_t curve_length = 1024;

// The values of `key` in section `section` (both exact): one line "key=v0,v1,..." (no blanks
// around the key) in the whole text; 1024 finite values in 0..2. Errors: "duplicate engine curve",
// "invalid engine curve number", "unsupported engine curve extent/range", "missing engine curve".
[[nodiscard]] Result<std::vector<float>> curve(std::string_view text, std::string_view section, std::string_view key);

}  // namespace quor_tools::engine_audio
