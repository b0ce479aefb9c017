#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "quor_tools/ai/ai_driver/driver.hpp"
#include "quor_tools/ai/ai_pacing/data.hpp"
#include "quor_tools/race/line.hpp"
#include "quor_tools/vehicle/source_vehicle/car_state.hpp"

// The pacing of one race: each tick it follows every car along the racing line, runs the
// choreographer's scripted events on AI cars and gives each AI car a power factor and four wheel
// grip factors, written into its vehicle state before the shared world advances.
//
// How the field paces (its own rules, on the choreographer's data and its one generator, which
// draws only inside the tick and the reset, so a restarted race repeats itself):
//
// - Race distance: every car is projected onto the line each tick; on a loop the step from the
//   last arc is wrapped into half a lap either way, so distances grow past the line's length lap
//   after lap. A car starts at its start arc less the start point's (wrapped the same way: cars
//   behind the line start negative). Places order the cars by race distance, the earlier car
//   first on a tie; place 0 leads.
// - Per-car values, made afresh each tick from the car's lasting damage, the manager and the
//   running events: `pace_ratio` (1: the driver's own corner speeds; larger slows its brake
//   lines), `pace_floor` (0: none; 1 brakes to every line's lowest speed), the power factor and
//   grip factor (1), the damage ratio, the lost wheels, the let-pass and retire flags.
// - Manager (when enabled): `pace_ratio` follows the race-start factors, from
//   `race_start_factor_1` up to `race_start_distance_1` to `race_start_factor_2` from
//   `race_start_distance_2` on; a car lets a car pass (`let_pass`) that is half a lap or more up
//   on it and within `lapping_yield_distance` behind it on the track; a car off the line by more
//   than `min_distance_offline` in a bend sharper than `min_curve_offline` (rad/m) gets grip up
//   to 1 + `max_assist_inside` or 1 + `max_assist_outside` (reached at `max_distance_offline`),
//   inside being the side the line bends to. The field has no car classes, teams or means to
//   remove cars, so the class switches, the team-mate distance and the removal settings change
//   nothing here.
// - Conveyer belt (a set with one, and at least `min_grid_size` cars): the reset draws one AI
//   car that starts behind `max_forwards_place` and a target place in
//   [`min_forwards_place`, `max_forwards_place`], and one that starts ahead of
//   `min_backwards_place` and a target in [`min_backwards_place`, `max_backwards_place`]. From
//   the first tick such a car runs with its power times `forwards_multiple` (or
//   `backwards_multiple`) until its place reaches the target ("arrived") or its race distance
//   passes `max_sleep_distance` ("expired").
// - Triggers, in priority order, each tick while the choreographer is on: a trigger may start
//   an event when it has started fewer than `max_events`, the race has run `min_time` seconds,
//   `min_event_separation` seconds have passed since it last started one and the choreographer's
//   event spacing (10 s) since any event started. Its candidates are the racing AI cars with a
//   driver, not the reference car, without an event, not finished or retiring, whose race
//   distance is beyond `min_race_distance`, that lie `min_distance_ahead` to
//   `max_distance_ahead` metres ahead of the reference car along the race and `min_distance` to
//   `max_distance` metres from it in a straight line (`max_distance` 0: no bound), and whose
//   place a `position` names (an index from the front, negative from the back; no positions:
//   every place with chance 1). A car is rolled once as it becomes a candidate, and again only
//   after it has left the candidates: it gets the event with the trigger's `chance` times its
//   position's chance. With `select_closest` the nearest candidates are rolled first, else they
//   go in race order; the first success starts one of the trigger's events, drawn evenly.
//   Mistakes are left out when the settings turn mistakes off.
// - Events wait ("pending") until the car is at least `min_speed` fast, then start; a pending
//   event of a trigger with `use_time_limit` is aborted after the event's state time limit (30 s),
//   as is one whose car retires or leaves the race meanwhile. A mistake runs for its `timeout`
//   seconds, then ends: "brake_heavy" sets `pace_floor` 1, "brake_light" halves `pace_ratio`,
//   "brake_late" sets it to 0 (every brake line at its highest speed), "brake_early" raises it
//   by half, "brake_spin", "powerout_spin" and "brake_lock" scale the grip factor by the
//   driver's `mistakeEntrySpinRearGrip`, `mistakePowerSpinRearGrip` and `mistakeBrakeLockGrip`.
//   A blown tyre loses one wheel, drawn on firing, and retires the car; a blown engine scales
//   the car's power by 1 - `engine_damage`, makes its damage ratio the larger of the two damages
//   and retires it. Blown tyres and engines last the race.
// - Output: for each AI car with a driver that is not the reference car and whose flag is set,
//   the per-car values are copied into the driver; the power factor is the catch-up power (1
//   without one) times the car's own, within 0.1 .. 2; the grip factors are the driver's wheel
//   grips times the car's grip factor.
namespace quor_tools::ai_pacing {

using ai_driver::Vec3;

struct Output {
  std::array<float, 4> grip{};
  float power = 1.0f;  // always within 0.1 .. 2

  bool operator==(const Output&) const = default;
};

// One car's pacing record.
struct Pace {
  double race_distance = 0.0;
  std::uint32_t place = 0;
  float pace_ratio = 1.0f;
  float pace_floor = 0.0f;
  float power_factor = 1.0f;
  float grip_factor = 1.0f;
  float damage_ratio = 0.0f;
  std::array<std::uint8_t, 4> wheel_lost{};
  std::uint8_t let_pass = 0;
  std::uint8_t retire = 0;

  bool operator==(const Pace&) const = default;
};

class Field {
 public:
  // The field of the cars at `positions` (race order, at least one) on `line`, whose race
  // starts at `start`; `reference` names the car the catch-up measures from (below the number
  // of cars). Performs `reset`.
  [[nodiscard]] static std::expected<Field, std::string> make(Data data, const ai_driver::Line& line,
                                                              const Vec3& start, std::span<const Vec3> positions,
                                                              std::uint32_t laps, std::size_t reference,
                                                              std::uint32_t seed);

  // Back to the state after `make`: the generator reseeded, no events, trigger states or texts,
  // the cars at their start distances and the starting phase drawn again.
  void reset();

  // One tick: the player's car is read from `player`, every other car from `world` (which holds
  // the whole field in race order); drivers[k - 1] drives car k; `flags` holds one entry per car
  // (false: the car takes no part in the pacing this tick). Returns each car's output, written
  // into `world` too. Fails when the world, the flags or dt do not fit the field.
  [[nodiscard]] std::expected<std::vector<std::optional<Output>>, std::string> tick_with_player(
      const ai_driver::Line& line, const source_vehicle::CarRuntime& player, source_vehicle::FieldRuntime& world,
      std::span<ai_driver::AiDriver> drivers, std::span<const bool> flags, float dt);

  std::span<const Pace> cars() const noexcept { return pace_; }
  // The texts of the events that started, ended or were aborted since the reset, in order.
  const std::vector<std::string>& events() const noexcept { return texts_; }
  std::uint32_t seed() const noexcept { return seed_; }

 private:
  enum class EventState : std::uint8_t { pending, running };
  struct Running {
    std::size_t trigger = 0;
    std::size_t event = 0;
    std::size_t car = 0;
    EventState state = EventState::pending;
    float time = 0.0f;  // in the present state
    std::size_t wheel = 0;
  };
  struct TriggerState {
    std::uint32_t started = 0;
    std::optional<double> last_start;
    std::vector<bool> rolled;  // per car
  };
  enum class Belt : std::uint8_t { pending, moving, arrived, expired };
  struct Conveyor {
    std::size_t car = 0;
    bool forwards = true;
    std::uint32_t target = 0;
    Belt state = Belt::pending;
  };
  // What lasts on a car from its blown tyre or engine.
  struct Damage {
    float power = 1.0f;
    float ratio = 0.0f;
    std::array<std::uint8_t, 4> wheel_lost{};
    bool retire = false;
  };
  struct Track {
    std::optional<std::size_t> hint;
    float arc = 0.0f;
    float offset = 0.0f;  // from the line, along its normal
    Vec3 position{};
    float speed = 0.0f;
  };

  float draw_fraction();
  std::uint32_t draw_below(std::uint32_t bound);
  void rank();
  void follow(const ai_driver::Line& line, std::size_t car, const Vec3& position, const Vec3& velocity);
  void step_conveyor();
  void step_events(std::span<const bool> active, float dt);
  void fire_triggers(std::span<ai_driver::AiDriver> drivers, std::span<const bool> active);
  void pace_cars(const ai_driver::Line& line, std::span<ai_driver::AiDriver> drivers);
  bool racing(std::size_t car, std::span<const ai_driver::AiDriver> drivers, std::span<const bool> active) const;
  std::string event_text(const Running& running, std::string_view state) const;

  Data data_;
  std::uint32_t seed_ = 0;
  std::mt19937 generator_;
  float line_length_ = 0.0f;
  bool open_line_ = false;
  float start_arc_ = 0.0f;
  std::uint32_t laps_ = 1;
  std::size_t reference_ = 0;
  std::vector<float> start_arcs_;
  std::vector<std::optional<std::size_t>> start_hints_;

  double time_ = 0.0;
  std::optional<double> last_event_;
  std::vector<Pace> pace_;
  std::vector<Track> track_;
  std::vector<Damage> damage_;
  std::vector<TriggerState> triggers_;
  std::vector<Running> running_;
  std::vector<Conveyor> conveyor_;
  std::vector<std::string> texts_;
};

}  // namespace quor_tools::ai_pacing
