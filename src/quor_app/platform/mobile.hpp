#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

// Start-up thread set-up and the mobile preset switch.
namespace quor_engine {
class App;
}

namespace quor_app::mobile {

// How the processors are shared out. Only the compute share sizes a pool here; the input/output
// and async shares are worked out because the default compute share is what they leave.
struct ThreadSplit {
  std::size_t h = 0;  // cores / 4, rounded half up
  std::size_t io = 0;
  std::size_t async = 0;
  std::size_t default_compute = 0;
  std::size_t preset_compute = 0;
  bool operator==(const ThreadSplit&) const = default;
};

ThreadSplit split(std::size_t cores) noexcept;

// QUOR_MOBILE_PRESET, read on the first call: true only for exactly "1".
bool enabled();

// Creates the process-wide compute pool ("Compute Task Pool", 64 MiB stacks) with the compute
// share of the split, unless a pool exists already. With QUOR_COMPUTE_SPLIT=preset or the mobile
// preset, the preset share is used and "mobile_threads version=1 cores=N compute=M" is printed.
// Call it first thing in the process, while no other thread exists.
void init_threads();

// The module's install: no resource and no system. With the mobile preset it reports the preset
// once: "mobile_preset version=2 render_rows=720 other_cuts=none".
void install(quor_engine::App& app);

inline constexpr std::string_view preset_line = "mobile_preset version=2 render_rows=720 other_cuts=none";

namespace detail {
bool parse_enabled(std::optional<std::string_view> value) noexcept;
// init_threads with the processor count given (nothing: the system did not say); returns the
// compute share chosen.
std::size_t init_threads(std::optional<std::size_t> cores);
}  // namespace detail

}  // namespace quor_app::mobile
