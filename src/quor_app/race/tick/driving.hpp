#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quor_app/race/tick/field.hpp"
#include "quor_tools/geometry/body_geometry.hpp"
#include "quor_tools/race/line.hpp"
#include "quor_tools/vehicle/source_vehicle/controls.hpp"
#include "quor_tools/vehicle/source_vehicle/multi_runtime.hpp"
#include "quor_tools/vehicle/source_vehicle/player_reset.hpp"
#include "quor_tools/vehicle/source_vehicle/runtime.hpp"
#include "quor_world/core/vector.hpp"

// The running drive: the shared world with the player's car, the optional opponent field, the tick and run-segment
// counters, the scripted-drive settings, the pause and stop state and the poses kept for showing
// cars between ticks. The fixed tick writes it; presentation, HUD, sound and the run's end read it.
namespace quor_app {

using Controls = quor_tools::source_vehicle::Controls;

// The fixed step as the simulation keeps it, and widened to double for clock and time values.
inline constexpr float fixed_step = 0.016f;
inline constexpr double fixed_step_seconds = static_cast<double>(fixed_step);

// A scripted drive: it stops ticking when the tick counter reaches the limit.
struct Script {
  std::uint64_t tick_limit = 0;
  std::optional<std::uint64_t> handbrake_tick;  // the handbrake is on from this tick on
  float throttle = 0.0f;
  float brake = 0.0f;
  float steering = 0.0f;
};

// The poses captured at the start of every tick, one per car, the player first.
struct PreviousPoses {
  std::vector<quor_world::Mat4> poses;
  std::uint64_t captures = 0;
};

// When the drive stopped and the failure that stopped it, for the run's last line.
struct StopCause {
  std::uint64_t tick = 0;
  std::string message;
};

struct Driving {
  // A drive alone of a loaded car: a field of one on the car's route, with the car's body geometry
  // when it has one.
  explicit Driving(quor_tools::source_vehicle::Runtime car,
                   std::optional<quor_tools::body_geometry::BodyGeometry> geometry = std::nullopt);
  // A race: the player's car is car 0 of the field's shared world.
  explicit Driving(Opponents field);
  // The built player's car, alone or in its field, with its body geometry and autopilot.
  explicit Driving(PlayerCar car);

  // The shared world that advances every car of the drive: a drive alone is a field of one. In a
  // race it is the field's own world. None only in a drive made of an empty field.
  std::shared_ptr<quor_tools::source_vehicle::multi::MultiRuntime> world;
  std::size_t player_index = 0;  // the player's car in the world
  std::optional<Script> script;
  bool drive = true;  // false: a viewing run, every control handed to the car is zero
  std::optional<Opponents> opponents;
  std::optional<SoloAutopilot> autopilot;  // drives the player's car alone (QUOR_AUTOPILOT)
  PreviousPoses previous_poses;
  float alpha = 1.0f;  // the fraction of the fixed step elapsed since the last tick
  std::optional<quor_tools::body_geometry::BodyGeometry> body_geometry;
  std::optional<std::string> stop_message;  // present: the drive has stopped and ticks no more
  std::optional<StopCause> stop_cause;      // present with `stop_message`
  bool paused = false;
  // A run with no window and no keyboard (`--headless`): its stop messages offer no key to press.
  bool window_less = false;
  std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
  std::uint64_t segment = 0;  // raised by every restart
  std::optional<quor_tools::ai_driver::Line> line;  // the route's AI line
  std::vector<std::string> messages;                // shown by the HUD
  Controls last_controls;                           // applied by the last tick; zero before any
  // The gear request the last tick handed the car (a manual gearbox's), which a flashback records
  // with the controls so that its re-simulation shifts where the race first did.
  std::optional<quor_tools::source_vehicle::assists::Shift> last_shift;
  quor_tools::source_vehicle::player_reset::PlayerReset reset;  // putting the player's car back

  // The hold slot: while it holds a value (the tick at which the hold began) the damage parts
  // only count the ticks, and nothing breaks, swings or falls. The touge event's second run
  // clears it.
  const std::optional<std::uint64_t>& hold() const { return hold_; }
  void set_hold(std::optional<std::uint64_t> since) { hold_ = since; }

  // The number of cars of the shared world (1 without one).
  std::size_t cars() const;

  // The player's car as it moves, in the shared world. Samples, lap events, poses and the tick
  // counter read it.
  const quor_tools::source_vehicle::Runtime& car() const;
  std::uint64_t ticks() const { return car().ticks(); }

  // A gear request for the player's car's next tick, as its runtime takes one.
  [[nodiscard]] quor_tools::source_vehicle::Result request_shift(const quor_tools::source_vehicle::assists::Shift& shift);
  // The player's driver aids, only before the car's first tick.
  [[nodiscard]] quor_tools::source_vehicle::Result set_assists(const quor_tools::source_vehicle::assists::Assists& aids);

  // The breakable props the drive's cars meet, with their break events; none without them.
  const quor_tools::dynamic_props::PropWorld* prop_world() const;

  // Car `index`'s pose between the pose captured at the start of the last tick and its current
  // pose; none for an index past the cars.
  std::optional<quor_world::Mat4> shown_pose(std::size_t index) const;

  // Writes the player's sample records for `event` ("tick", "reset", "exit") with the controls
  // applied in that tick.
  void report(std::string_view event, const Controls& controls) const;

 private:
  std::optional<std::uint64_t> hold_;
};

// A runtime's pose as a matrix of the pose blend (the same four columns), and as the records
// print it: the sixteen values column by column.
quor_world::Mat4 matrix(const quor_tools::source_vehicle::Pose& pose);
std::array<float, 16> flat_pose(const quor_tools::source_vehicle::Pose& pose);

// What the sample records read of the player's car.
struct CarSample {
  std::uint64_t tick = 0;
  std::uint32_t gear = 0;
  std::uint32_t wheel_hits = 0;  // wheels on the ground
  std::array<float, 16> pose{};
  std::array<float, 4> velocity{};
  std::array<float, 4> wheel_brakes{};
  std::uint64_t body_contacts = 0;
  bool body_events = false;
  std::optional<std::uint32_t> damage_rng;  // when the car owns its generator
  std::uint32_t impact_flag = 0;
  float suspension_gain = 0.0f;
  std::array<float, 9> damage_levels{};  // the four wheel regions, then the five damage boxes
  std::uint32_t status = 0;              // the handling-damage status
  std::uint32_t terminal_wheel_word = 0;
  std::array<float, 8> effects{};        // the handling effects
  std::array<float, 4> wheel_levels{};
};
CarSample car_sample(const quor_tools::source_vehicle::Runtime& runtime);

// The handling-damage status values the records single out.
inline constexpr std::uint32_t wheel_damaged_status = 3;
inline constexpr std::uint32_t wheel_off_status = 4;
inline constexpr std::uint32_t disqualified_status = 6;

// The lap timing as the lap sample prints it.
struct LapSample {
  std::uint32_t laps = 0;  // completed laps
  bool started = false;    // the start line has been crossed
  bool valid = true;       // the running lap is still valid
  std::optional<double> elapsed;
  std::optional<std::size_t> next_gate;
  std::size_t passed_gates = 0;
  std::size_t total_gates = 0;
  std::size_t required_gates = 0;
  std::uint32_t valid_laps = 0;
  std::uint32_t attempts = 0;
  std::optional<double> best;
};
std::optional<LapSample> lap_sample(const quor_tools::source_vehicle::Runtime& runtime);

// The deforming body as the deformation sample prints it: the runtime's counters, whether a
// geometry rebuild is pending, and how far the body's lattice nodes stand from their rest.
struct DeformationSample {
  std::uint64_t bulk_calls = 0;  // frames in which the body deformed
  std::uint64_t records = 0;     // the deformations those frames reported
  std::uint32_t seed = 0;
  std::uint32_t mode = 0;        // the group frames' parity
  bool pending_geometry = false;
  std::uint64_t moved_positions = 0;
  float maximum_displacement = 0.0f;
};
std::optional<DeformationSample> deformation_sample(const quor_tools::source_vehicle::Runtime& runtime);

// While set, `Driving::report` writes nothing for the event "tick"; the other events still report.
void silence_tick_samples(bool silenced) noexcept;
bool tick_samples_silenced() noexcept;

// The records, one line each (without the line feed).
std::string drive_sample_line(std::string_view event, std::uint64_t segment, double wall_seconds,
                              const Controls& controls, bool body_geometry, const CarSample& car);
std::string handling_sample_line(std::string_view event, std::uint64_t segment, const CarSample& car);
std::string lap_sample_line(std::string_view event, std::uint64_t segment, std::uint64_t tick, const LapSample& lap);
std::string deformation_sample_line(std::string_view event, std::uint64_t segment, std::uint64_t tick,
                                    const DeformationSample& sample);

}  // namespace quor_app
