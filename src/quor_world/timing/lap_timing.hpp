#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <variant>
#include <vector>

#include "quor_world/core/error.hpp"

// Lap timing of one car from its sampled positions: a course of gates (segments across the
// road) that a lap must pass in order, some of them ending sectors, and the car's state over it.
// A closed course runs lap after lap through its start gate; an open one (a road run) runs once
// from its first gate to its last and then waits for a new start. Coordinates are metres with y
// up; crossings are found in the horizontal plane and checked against the gate's height.
namespace quor_world::lap_timing {

using Vec3 = std::array<double, 3>;
using Point = std::array<float, 3>;
using Ends = std::pair<Point, Point>;  // left, right

enum class Direction : std::uint8_t { forward, backward };

struct Crossing {
  Direction direction = Direction::forward;
  double fraction = 0.0;  // along the move: 0 at its start, 1 at its end
};

struct Gate {
  double nx = 0.0, nz = 0.0;  // horizontal unit normal, towards the next gate's centre
  Vec3 left{};
  Vec3 span{};  // right minus left
  Vec3 centre{};
  double width_squared = 0.0;  // horizontal

  // Whether the move from `from` to `to` crosses the gate, and which way: its side changes, the
  // crossing point lies between the gate's ends (a billionth of its width either way) and within
  // `height_tolerance` of the gate's height there.
  std::optional<Crossing> crossing(const Vec3& from, const Vec3& to, double height_tolerance) const;
};

// The largest courses built and the bounds of their values.
inline constexpr std::size_t max_gates = 512;
inline constexpr std::size_t max_run_gates = 4096;
inline constexpr std::size_t max_splits = 16;

struct Course {
  std::vector<Gate> gates;
  std::vector<std::size_t> splits;    // gates that end sectors, increasing
  std::vector<std::size_t> required;  // gates a valid lap passes, in order, from 0
  double max_jump = 0.0;              // metres a sample may move before it counts as a jump
  double height_tolerance = 0.0;      // metres
  bool open = false;                  // a road run

  // A closed course of 3 to 512 gates and up to 16 splits (each in 1 .. gates - 1, increasing);
  // every gate is required. Coordinates within 100 km, max jump 1 .. 1000 m, height tolerance
  // 0.1 .. 100 m, gates 0.1 .. 1000 m wide; each gate's normal points at the next gate (the last
  // at gate 0).
  [[nodiscard]] static Result<Course> make(std::span<const Ends> gates, std::span<const std::size_t> splits,
                                           double max_jump, double height_tolerance);
  // An open course of 2 to 4,096 gates whose splits lie before its last gate. It is built as a
  // closed course over the gates and one more beyond the last, in line with the last two, which
  // gives the last gate its direction and is dropped again; the closed course's bounds apply.
  [[nodiscard]] static Result<Course> make_open(std::span<const Ends> gates, std::span<const std::size_t> splits,
                                                double max_jump, double height_tolerance);
  // The course with another required list: at least two increasing gate indices from 0, on an
  // open course ending at its last gate, holding every split gate.
  [[nodiscard]] Result<Course> with_required(std::span<const std::size_t> required) const;
};

// A completed lap or run.
struct Completed {
  std::optional<std::size_t> missed_gate;      // the first required gate not passed
  std::vector<std::optional<double>> sectors;  // one duration per sector, the last ending at the finish
  double seconds = 0.0;
  std::uint32_t lap = 0;  // the lap counter after this lap
  bool valid = false;

  bool operator==(const Completed&) const = default;
};

struct Start {
  double time = 0.0;
  bool operator==(const Start&) const = default;
};
struct Checkpoint {
  std::size_t gate = 0;
  double time = 0.0;
  bool operator==(const Checkpoint&) const = default;
};
struct Sector {
  std::size_t split = 0;
  double seconds = 0.0;
  bool operator==(const Sector&) const = default;
};
struct PositionJump {
  bool operator==(const PositionJump&) const = default;
};
using Event = std::variant<Completed, Start, Checkpoint, Sector, PositionJump>;

// The state after a step and what happened in it.
struct Advance;

class State {
 public:
  // Waiting for a start at a finite position. On an open course a car placed ahead of the start
  // gate starts with its first move forwards.
  [[nodiscard]] static Result<State> make(const Course& course, const Point& position);

  // The car is at `position` at clock `time`, 0 to 0.25 s after the last sample. Crossings are
  // timed by interpolation along the move and taken in their order within it. The state is left
  // as it was; the result holds the new one.
  [[nodiscard]] Result<Advance> advance(const Course& course, const Point& position, double time) const;
  // The same advance written into `out`, whose state and events keep their room from call to
  // call; `taken` is scratch for the gates taken in the step. `out` must not be this state. On
  // failure `out` holds nothing of use.
  [[nodiscard]] Result<void> advance_into(const Course& course, const Point& position, double time, Advance& out,
                                          std::vector<bool>& taken) const;

  // Gates passed in the running lap.
  std::size_t passed_gates() const noexcept;

  std::optional<double> lap_start;  // the running lap's start; none while waiting
  std::optional<double> best;       // best valid lap or run
  std::optional<Completed> last;
  std::vector<bool> passed;                   // per gate, in the running lap
  std::vector<std::optional<double>> splits;  // per split, from the lap start
  Vec3 position{};
  double time = 0.0;
  std::size_t next_gate = 0;  // the required gate expected next
  std::uint32_t laps = 0;
  std::uint32_t valid_laps = 0;
  bool backwards = false;  // the start gate was crossed backwards in the running lap
  bool waiting = false;    // open course: placed ahead of the start gate
  bool clean = true;       // no position jump in the running lap

  bool operator==(const State&) const = default;

 private:
  void begin(const Course& course, double time, std::vector<Event>& events);
  [[nodiscard]] Result<void> complete(const Course& course, double time, std::vector<Event>& events);
  [[nodiscard]] Result<void> checkpoint(const Course& course, std::size_t gate, double time, std::vector<Event>& events);
};

struct Advance {
  State state;
  std::vector<Event> events;
};

}  // namespace quor_world::lap_timing
