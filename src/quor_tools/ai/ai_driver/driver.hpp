#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "quor_tools/ai/ai_driver/ai_data.hpp"
#include "quor_tools/ai/ai_driver/parameters.hpp"
#include "quor_tools/race/line.hpp"
#include "quor_tools/vehicle/source_vehicle/car_state.hpp"
#include "quor_tools/vehicle/source_vehicle/controls.hpp"

// One AI driver of a race: its parameters, its own random generator, where it stands on its
// line and what it remembers between ticks, with the two records it sees the field through each
// tick: `View` of its own car and `Other` for every other car.
namespace quor_tools::ai_driver {

using source_vehicle::Vec4;

// The car body's extents from the vehicle state: lateral half width, the front's distance ahead
// of the origin along `forward` and the rear's (negative when behind the origin).
struct Extents {
  float half_width = 0.0f;
  float front = 0.0f;
  float rear = 0.0f;
};
Extents extents(const source_vehicle::VehicleState& state) noexcept;

// The driver's own car, built fresh each tick.
struct View {
  std::array<std::uint8_t, 4> wheel_flags{};  // 1: a driven wheel
  Vec4 right{};
  Vec4 up{};
  Vec4 forward{};
  Vec4 position{};
  Vec4 velocity{};
  Vec4 angular_velocity{};
  float steering_lock = 0.0f;
  std::array<Vec3, 4> wheel_positions{};  // world space
  Vec3 obstruction{};
  float half_width = 0.0f;
  float front = 0.0f;
  float rear = 0.0f;
  std::array<float, 4> wheel_speeds{};  // spin rate times rolling radius, m/s
  bool all_wheels_clear = false;        // every wheel status is 0
  bool airborne = false;                // contact mode 3 or 4
  bool reverse_gear = false;            // the gearbox is in reverse

  static View of(const source_vehicle::CarRuntime& car, const Vec3& obstruction);
  bool operator==(const View&) const = default;
};

// Another car of the race.
struct Other {
  Vec4 velocity{};
  std::uint32_t index = 0;
  Vec3 position{};
  Vec3 forward{};
  Vec3 right{};
  float half_width = 0.0f;
  float front = 0.0f;
  float rear = 0.0f;

  static Other of(std::uint32_t index, const source_vehicle::CarRuntime& car);
  bool operator==(const Other&) const = default;
};

// What the control law carries from one tick to the next, as it starts after creation and
// reset: released pedals, centred wheel, no brake line, no mistake, no behaviour.
struct ControlMemory {
  // Smoothed outputs.
  float throttle_out = 0.0f;
  float brake_out = 0.0f;
  float steering_out = 0.0f;

  // Following the line.
  float corner_rate = 0.0f;
  float target_offset = 0.0f;
  float near_offset = 0.0f;
  float random_offset = 0.0f;
  float offset_timer = 0.0f;
  float pid_error = 0.0f;
  float pid_previous = 0.0f;
  float pid_integral = 0.0f;

  // Brake lines.
  std::optional<std::size_t> braking_for;
  std::optional<std::size_t> held;
  float held_speed = 0.0f;
  float held_time = 0.0f;
  float hold_timer = 0.0f;
  std::optional<std::size_t> last_line;
  float line_speed = 0.0f;
  float line_modifier = 0.0f;
  float line_hold = 0.0f;
  std::uint8_t brake_line_flag = 0;
  float brake_line_drift_speed = 0.0f;
  float brake_line_distance = 0.0f;

  // Mistakes.
  std::uint32_t mistake_armed = 0;
  std::uint8_t mistake_kind = 0;
  float mistake_timeout = 0.0f;
  std::uint32_t mistake_active = 0;
  std::uint8_t mistake_running_kind = 0;
  float mistake_time = 0.0f;
  std::uint32_t lines_passed = 0;

  // Behaviours.
  bool alone = false;
  std::uint8_t behaviour = 0;
  bool race_start_done = false;
  float start_end_speed = 0.0f;
  float start_merge = 0.0f;
  float start_offset = 0.0f;
  float start_timeout = 0.0f;
  bool start_active = false;
  bool start_first = false;
  bool start_side = false;
  Vec3 stuck_position{};
  float stuck_timer = 0.0f;
  std::uint8_t stuck_state = 2;  // 0 moving, 1 stuck, 2 not yet placed
  bool airborne_seen = false;

  // Traffic.
  bool wrong_way = false;
  std::uint8_t traffic_mode = 2;  // low four bits: 2 none, 3 keeping room beside a car
  std::array<std::optional<std::uint32_t>, 2> alongside{};  // last tick's cars beside (left, right)
  float contact_timer = 0.0f;

  // Overtaking.
  std::uint32_t overtake_decided = 0;
  std::uint32_t overtake_target = 0;
  float overtake_timer = 0.0f;
  float overtake_fire_timer = 0.0f;
  std::uint8_t overtake_state = 0;  // 1 left, 2 right, 3 no manoeuvre, 4 follow, 5 no car

  // Recovery.
  float recovery_time = 0.0f;
  float recovery_collision_timer = 0.0f;
  std::uint8_t recovery_mode = 0;  // 0 undecided, 1 stopping, 2 forward, 3 reverse to align, 5 reverse crosswise
  bool recovery_started = false;
  bool recovery_reverse = false;

  // Avoiding.
  std::uint32_t avoid_active = 0;
  std::uint32_t avoid_target = 0;
  float avoid_timer = 0.0f;
  float avoid_speed = 0.0f;
  float avoid_offset = 0.0f;
  std::uint8_t avoid_side = 0;  // 1 pass on the left, 2 on the right

  // Crash, damage and retirement.
  bool crash_fast = false;
  float crash_timer = 0.0f;
  float crash_offset = 0.0f;
  float retire_timer = 0.0f;
  float retire_offset = 0.0f;
  bool retiring = false;
  bool retire_stopped = false;

  // Drifting: 0 or 1 approaching, 2 initiating, 3 drifting, 4 ending.
  std::uint8_t drift_state = 0;

  bool operator==(const ControlMemory&) const = default;
};

// What the last tick decided, copied out at its end for inspection; nothing reads it back.
struct ControlSnapshot {
  float speed = 0.0f;
  float slip = 0.0f;
  float arc = 0.0f;
  float look_ahead = 0.0f;
  float target_speed = 0.0f;
  float target_offset = 0.0f;
  float near_offset = 0.0f;
  float wanted_offset = 0.0f;
  float merge_factor = 0.0f;
  float heading_error = 0.0f;
  float brake_demand = 0.0f;
  float follow_gap = 0.0f;
  float closing_speed = 0.0f;
  float line_speed = 0.0f;
  float brake_line_distance = 0.0f;
  float corner_rate = 0.0f;
  float throttle_limit = 0.0f;
  std::uint8_t behaviour = 0;
  std::uint8_t observed = 0;
  std::uint8_t contacts = 0;
  std::uint8_t alongside = 0;
  bool following = false;
  bool closing = false;
  bool overtake_request = false;
  bool avoiding = false;
  bool brake_for_speed = false;
  bool full_brake = false;
  bool hold_handbrake = false;
  bool reverse = false;
  bool steer_direct = false;
  bool full_track = false;
  bool wrong_way = false;

  bool operator==(const ControlSnapshot&) const = default;
};

struct AiDriver {
  Parameters parameters;
  std::optional<LineProjection> projection;  // the last tick's, the next search's hint
  std::uint8_t line_variant = 0;             // 0 the main line, 1 the start line, 2 the drift line
  std::uint32_t rng_seed = 0;
  std::uint32_t rng_state = 0;
  float look_ahead = 0.0f;
  std::array<float, 4> wheel_grip{};

  // Written by the drive loop before every tick.
  std::uint32_t race_position = 0;  // place minus one
  std::uint32_t field_size = 1;
  float race_fraction = 0.0f;       // negative before the start line

  std::vector<std::pair<std::uint32_t, std::size_t>> other_hints;  // (car index, slot)

  // The race-start hold that the drive loop keeps here.
  bool launch_held = false;
  std::uint8_t launch_phase = 0;
  float launch_timer = 0.0f;

  // Written by the pacing field before every tick. Until it writes them they leave the driver
  // as its parameters make it: its own corner speeds, no damage, nothing lost.
  float pace_ratio = 1.0f;
  float pace_floor = 0.0f;
  float damage_ratio = 0.0f;
  std::array<std::uint8_t, 4> wheel_lost{};
  std::uint8_t let_pass = 0;
  std::uint8_t retire = 0;

  ControlMemory memory;
  ControlSnapshot snapshot;  // the last tick's intermediate values, for diagnostics only

  // One tick of the control law: the car's controls for the tick from its AI data, its own car
  // and every other car of the race (in race index order), and the tick length.
  source_vehicle::Controls controls(const AiData& data, const View& view, std::span<const Other> others, float dt);

  // The driver of a car: the parameters copied in, the generator started from `seed`.
  static AiDriver make(Parameters parameters, std::uint32_t seed);

  // Back to exactly what make gave for the same parameters and seed.
  void reset();

  // The next draw of the driver's generator as a signed value in [-1, 1), and as a fraction in
  // [0, 1); each advances the generator by one step.
  float draw_signed() noexcept;
  float draw_fraction() noexcept;

  bool operator==(const AiDriver&) const = default;
};

// The generator's step: state x 1664525 + 1013904223, modulo 2^32.
constexpr std::uint32_t next_state(std::uint32_t state) noexcept { return state * 1664525u + 1013904223u; }

}  // namespace quor_tools::ai_driver
