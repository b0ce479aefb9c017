#pragma once

#include <array>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quor_tools/race/route.hpp"
#include "quor_tools/track/dynamic_props/catalog.hpp"
#include "quor_tools/vehicle/source_vehicle/controls.hpp"

// A driverless run into one breakable prop, for scripted runs that test breaking: the player's
// car follows the route's centreline until it is near the prop, steers straight at it, and brakes
// to a stop shortly after the first prop breaks.
namespace quor_tools::dynamic_props {

// How far along the centreline before the prop the car turns towards it, metres.
inline constexpr double approach_distance = 45.0;
// How far ahead of the nearest centreline point the car aims, metres.
inline constexpr double look_ahead = 12.0;
// Ticks after the first break at which the car starts to stop.
inline constexpr std::size_t stop_delay = 30;
// The target speed without QUOR_PROP_SCRIPT_SPEED, m/s.
inline constexpr double default_speed = 15.0;

class PropPursuit {
 public:
  // `target` is TEMPLATE:INDEX, split at its last ':': the INDEX-th breakable (from 0) whose name
  // begins with TEMPLATE. Errors: "target is TEMPLATE:INDEX", "no such breakable", the route's
  // lap progress errors, "empty route centreline".
  [[nodiscard]] static std::expected<PropPursuit, std::string> make(const std::filesystem::path& game_root,
                                                                    const route::Route& route, const Catalog& catalog,
                                                                    std::string_view target, double speed);
  // The controls for this tick, from the car's pose (columns right, up, forward, origin), its
  // velocity, whether a prop has broken and when the first one did.
  source_vehicle::Controls controls(const Matrix& pose, const std::array<float, 4>& velocity, bool broken,
                                    std::size_t first_break_tick, std::size_t tick);

  const std::array<double, 3>& prop() const noexcept { return prop_; }
  // The distance to travel before turning to the prop: from the centreline's start until the
  // first tick, then from where the car started (the way round to the prop, less the turn).
  double approach() const noexcept { return approach_; }
  double travelled() const noexcept { return travelled_; }
  double speed() const noexcept { return speed_; }

 private:
  PropPursuit() = default;

  std::optional<std::array<double, 3>> previous_;
  std::vector<std::array<double, 4>> centreline_;
  std::array<double, 3> prop_{};
  double approach_ = 0.0;
  double prop_distance_ = 0.0;  // along the centreline, of the point nearest the prop
  double lap_length_ = 0.0;     // the centreline's whole length, back to its first point
  double travelled_ = 0.0;
  double speed_ = default_speed;
};

}  // namespace quor_tools::dynamic_props
