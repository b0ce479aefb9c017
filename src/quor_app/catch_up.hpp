#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace quor_engine {
class App;
}

namespace quor_app {

// The number of fixed ticks one frame may run when none is configured.
inline constexpr std::uint32_t default_max_ticks_per_frame = 4;

// QUOR_MAX_TICKS_PER_FRAME as the diagnostics read it: decimal digits with an optional "+",
// fitting 32 bits; anything else (and an unset variable) gives no value.
std::optional<std::uint32_t> max_ticks_per_frame_from(std::optional<std::string_view> value);

// Bounds the fixed ticks one frame may run, from QUOR_MAX_TICKS_PER_FRAME (default 4), and
// prints the "frame_catch_up" line. Call it after the clocks exist.
void cap_catch_up(quor_engine::App& app);
// The same with the configured value given (unset means the default).
void cap_catch_up(quor_engine::App& app, std::optional<std::uint32_t> configured);

}  // namespace quor_app
