#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "quor_app/core/result.hpp"
#include "quor_app/trials/motion_capture.hpp"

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

// The Derby fixture of the live grouped smoke: Detroit route 8 with subroute 0, "stk" with 11
// AI cars, a six-lap demolition derby from the back of the grid with damage and keyboard input,
// either as the bounded image fixture (900 ticks at 30 frames a second, a motion capture from
// tick 350 for 120 frames, the handbrake from tick 500, full throttle and steering) or as an
// unforced ordinary window (none of those, throttle and steering 0).
struct DerbyFixture {
  std::string route;
  std::uint32_t subroute = 0;
  std::string car;
  std::optional<std::uint64_t> ai;
  bool damage = false;
  // The event's field is present and names the demolition derby.
  bool derby_event = false;
  std::optional<std::uint32_t> laps;
  bool keyboard = false;
  bool from_back = false;
  std::optional<std::uint64_t> drive_ticks;
  std::optional<std::uint32_t> render_fps;
  std::optional<motion_capture::Config> motion_capture;
  std::optional<std::uint64_t> handbrake_tick;
  float throttle = 0.0f;
  float steering = 0.0f;

  // The facts of a run.
  static DerbyFixture of(const RunOptions& run);
  // Whether they are the fixture.
  bool admitted() const noexcept;
};

}  // namespace quor_app::smoke_boundary
