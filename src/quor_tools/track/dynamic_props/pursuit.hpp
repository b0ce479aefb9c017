#pragma once

#include <array>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quor_tools/race/route.hpp"
#include "quor_tools/track/dynamic_props/catalog.hpp"
#include "quor_tools/vehicle/source_vehicle/controls.hpp"

// Driverless runs for scripted tests: the player's car follows the route's centreline until it is
// near its goal (one breakable prop, or another car), steers straight at it, and brakes to a stop
// shortly after the run is done (the first prop broke, a part came loose).
namespace quor_tools::dynamic_props {

// How far along the centreline before the prop the car turns towards it, metres.
inline constexpr double approach_distance = 45.0;
// How far ahead of the nearest centreline point the car aims, metres.
inline constexpr double look_ahead = 12.0;
// Ticks after the run is done (the first break) at which the car starts to stop.
inline constexpr std::size_t stop_delay = 30;
// The target speed without QUOR_PROP_SCRIPT_SPEED, m/s.
inline constexpr double default_speed = 15.0;

// The drive of a scripted run towards a goal that may move: the car follows the route's
// centreline until it has travelled the way round to the goal less `approach_distance`, then
// steers straight at the goal; once the run is done it brakes to a stop `stop_delay` ticks later.
class Pursuit {
 public:
  // The pursuit of a goal that stands at `goal` when the run starts. Errors: the route's lap
  // progress errors, "empty route centreline".
  [[nodiscard]] static std::expected<Pursuit, std::string> make(const std::filesystem::path& game_root,
                                                                const route::Route& route,
                                                                const std::array<double, 3>& goal, double speed);
  // The controls for this tick, from the car's pose (columns right, up, forward, origin), its
  // velocity, where the goal is now, whether the run is done and in which tick it was.
  source_vehicle::Controls controls(const Matrix& pose, const std::array<float, 4>& velocity,
                                    const std::array<double, 3>& goal, bool done, std::size_t done_tick,
                                    std::size_t tick);

  // The distance to travel before turning to the goal: from the centreline's start until the
  // first tick, then from where the car started (the way round to the goal, less the turn).
  double approach() const noexcept { return approach_; }
  double travelled() const noexcept { return travelled_; }
  double speed() const noexcept { return speed_; }

 private:
  Pursuit() = default;

  std::optional<std::array<double, 3>> previous_;
  std::vector<std::array<double, 4>> centreline_;
  double approach_ = 0.0;
  double lap_length_ = 0.0;  // the centreline's whole length, back to its first point
  double travelled_ = 0.0;
  double speed_ = default_speed;
};

// The pursuit of one breakable prop, which stands still; the run is done once a prop broke.
class PropPursuit {
 public:
  // `target` is TEMPLATE:INDEX, split at its last ':': the INDEX-th breakable (from 0) whose name
  // begins with TEMPLATE. Errors: "target is TEMPLATE:INDEX", "no such breakable", the route's
  // lap progress errors, "empty route centreline".
  [[nodiscard]] static std::expected<PropPursuit, std::string> make(const std::filesystem::path& game_root,
                                                                    const route::Route& route, const Catalog& catalog,
                                                                    std::string_view target, double speed);
  // The controls for this tick, from the car's pose, its velocity, whether a prop has broken and
  // when the first one did.
  source_vehicle::Controls controls(const Matrix& pose, const std::array<float, 4>& velocity, bool broken,
                                    std::size_t first_break_tick, std::size_t tick) {
    return pursuit_.controls(pose, velocity, prop_, broken, first_break_tick, tick);
  }

  const std::array<double, 3>& prop() const noexcept { return prop_; }
  double approach() const noexcept { return pursuit_.approach(); }
  double travelled() const noexcept { return pursuit_.travelled(); }
  double speed() const noexcept { return pursuit_.speed(); }

 private:
  PropPursuit(Pursuit pursuit, const std::array<double, 3>& prop) : pursuit_(std::move(pursuit)), prop_(prop) {}

  Pursuit pursuit_;
  std::array<double, 3> prop_{};
};

}  // namespace quor_tools::dynamic_props
