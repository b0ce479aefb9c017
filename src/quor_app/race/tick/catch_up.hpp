#pragma once

#include <cstdint>
#include <optional>

namespace quor_engine {
class App;
}

namespace quor_app {

// The number of fixed ticks one frame may run when none is configured.
inline constexpr std::uint32_t default_max_ticks_per_frame = 4;

// Bounds the fixed ticks one frame may run, from the diagnostics' max_ticks_per_frame
// (QUOR_MAX_TICKS_PER_FRAME; default 4), and prints the "frame_catch_up" line. Call it after the
// clocks exist.
void cap_catch_up(quor_engine::App& app);
// The same with the configured value given (unset means the default).
void cap_catch_up(quor_engine::App& app, std::optional<std::uint32_t> configured);

}  // namespace quor_app
