#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "quor_formats/track/progress.hpp"
#include "quor_world/race/reset_lines.hpp"

// Putting the player's car back on the track: a reset starts when the car has come to rest or
// the menu asks for one, darkens the screen, puts the car at rest on the route's line ahead of
// where it stood (further on while that spot is taken by another car) and ends as the screen
// clears.
namespace quor_tools::source_vehicle::player_reset {

// The reset began: automatically (the car stopped) or asked for from the menu.
struct Start {
  bool automatic = false;
  float target = 0.0f;
};
// The car was placed at a point of the reset line, heading along it, after `retries` attempts.
struct Place {
  std::uint64_t retries = 0;
  std::array<float, 3> point{};
  std::array<float, 3> heading{};
  float distance = 0.0f;
};
struct End {};
struct Disqualified {};

using Event = std::variant<Start, Place, End, Disqualified>;

using Point = quor_world::reset_lines::Point;

// The car as the reset reads it each tick.
struct Motion {
  Point position{};
  Point velocity{};
  Point angular_velocity{};
  float speed = 0.0f;  // m/s
};

// The car's side of a reset: the runtime that holds it.
class Car {
 public:
  virtual ~Car() = default;
  // Puts the car at rest at the point, heading along the direction.
  [[nodiscard]] virtual std::expected<void, std::string> place(const Point& point, const Point& heading) = 0;
  // Whether the car, where it now stands, overlaps another car.
  [[nodiscard]] virtual std::expected<bool, std::string> overlaps() = 0;
};

// The seconds a reset takes (the car is placed half-way, when the screen is darkest), the tick
// it advances by, how often a taken spot is tried further on and by how many metres.
inline constexpr float reset_seconds = 1.0f;
inline constexpr float tick_seconds = 0.016f;
inline constexpr std::uint64_t max_retries = 16;
inline constexpr float retry_step = 5.0f;

// The reset line of a route's lap progress: its centre-line points with their distances, closed
// on a circuit, run backwards on a reverse subroute. None when the points make no line.
std::optional<quor_world::reset_lines::TrackerLine> line_of(const quor_formats::progress::Progress& progress,
                                                            bool backward);

// The reset of the player's car as the drive holds it. Without a reset line (the track's reset
// data) no reset ever starts and the menu's request waits.
class PlayerReset {
 public:
  PlayerReset() = default;
  // A reset with (or without) the track's reset data to place the car by.
  explicit PlayerReset(std::optional<quor_world::reset_lines::TrackerLine> line) : line_(std::move(line)) {}

  // Whether the drive holds the track's reset data; only then can the car be put back.
  bool has_track_data() const noexcept { return line_.has_value(); }
  // Whether a reset is under way.
  bool under_way() const noexcept { return job_.has_value(); }
  // The menu's request, waiting for the reset to take it.
  void request() noexcept { requested_ = true; }
  bool requested() const noexcept { return requested_; }

  // Advances by one tick: follows the car along the line and, with `detect`, notices a car at
  // rest; starts a reset so noticed or requested, places the car half-way through it and ends
  // it. Its steps in order, or the failure's text (a reset that cannot place the car ends
  // there, the car where it stood).
  [[nodiscard]] std::expected<std::vector<Event>, std::string> update(const Motion& motion, Car& car, bool detect);
  // 0 while no reset is under way, up to 1 while the car is put back.
  float darkness() const noexcept { return job_ ? job_->darkness() : 0.0f; }
  // Back to no reset under way and nothing requested, as at the start of a drive.
  void restart() noexcept;

 private:
  [[nodiscard]] std::expected<Place, std::string> put_back(Car& car, float target) const;

  std::optional<quor_world::reset_lines::TrackerLine> line_;
  quor_world::reset_lines::Tracker tracker_;
  quor_world::reset_lines::Detector detector_;
  std::optional<quor_world::reset_lines::Job> job_;  // state 0: not yet placed, 1: placed
  bool requested_ = false;
};

}  // namespace quor_tools::source_vehicle::player_reset
