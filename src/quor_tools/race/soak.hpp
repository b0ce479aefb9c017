#pragma once

#include <cstdint>
#include <optional>
#include <string>

// Names for the trace records of soak runs (bounded headless drives).
namespace quor_tools::soak {

// A driver's gear-shift request.
struct ShiftRequest {
  enum class Kind : std::uint8_t { up, down, gear };
  Kind kind = Kind::up;
  std::int8_t gear = 0;  // for a given gear; reverse is negative

  static constexpr ShiftRequest shift_up() noexcept { return {Kind::up, 0}; }
  static constexpr ShiftRequest shift_down() noexcept { return {Kind::down, 0}; }
  static constexpr ShiftRequest to_gear(std::int8_t gear) noexcept { return {Kind::gear, gear}; }

  bool operator==(const ShiftRequest&) const = default;
};

// "up", "down", "g" and the gear number ("g3", "g-1", "g0"), or "-" for no request.
std::string shift_name(const std::optional<ShiftRequest>& request);

}  // namespace quor_tools::soak
