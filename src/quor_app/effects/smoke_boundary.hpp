#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "quor_app/core/result.hpp"

namespace quor_app {
struct RunOptions;
}

// The tyre-smoke boundary trials: grouped smoke drawn directly or live, and the Derby fixture.
namespace quor_app::smoke_boundary {

struct Mode {
  enum class Kind : std::uint8_t { off, grouped_direct, grouped_live, grouped_live_derby };
  Kind kind = Kind::off;

  // "off", "grouped-direct", "grouped-live", "grouped-live-derby".
  [[nodiscard]] static Result<Mode> parse(std::string_view text);
  std::string_view name() const noexcept;
  bool operator==(const Mode&) const = default;
};

// Whether one command-line argument is one of the options that choose an effect render order or
// audit by hand ("--smoke-ct", "--skid-order", "--smoke-order", "--smoke-boundary" and the like);
// a run with any of them is left out of the automatic graphics choices.
bool explicit_policy_arg(std::string_view arg) noexcept;

// The Derby fixture of the live grouped smoke: Detroit route 8 with subroute 0, twelve "stk"
// cars, a six-lap demolition derby from the back of the grid with damage, either as the bounded
// image fixture (900 ticks at 30 frames a second, a motion capture from tick 350 for 120
// frames, the handbrake from tick 500) or as an ordinary window run.
struct DerbyFixture {
  // Whether the run's race and capture set-up is the fixture.
  [[nodiscard]] static Result<bool> admitted(const RunOptions& run);
};

}  // namespace quor_app::smoke_boundary
