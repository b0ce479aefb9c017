#pragma once

#include <cstdint>
#include <optional>
#include <string>

// The Le Mans 24 Hours' set-up, made once while the options are resolved.
namespace quor_app {

// The race's time limit (the settings' [drive] time_limit, else 720 s), its lap count
// ("--time-trial-laps", else 8) and the clock scale, 86,400 over the limit: a whole day in the
// time the race lasts.
struct LeMans {
  double time_limit = 720.0;
  double clock_scale = 120.0;
  std::uint32_t laps = 8;
  bool operator==(const LeMans&) const = default;
};
// The 24-hour race's lap state counts this many laps, more than the clock lets it drive.
inline constexpr std::uint32_t le_mans_laps = 99;
LeMans le_mans(std::optional<double> time_limit, std::optional<std::uint32_t> laps);
// "drive_le_mans version=1 time_limit={seconds} clock_scale={scale} laps={laps}".
std::string le_mans_line(const LeMans& event);

}  // namespace quor_app
