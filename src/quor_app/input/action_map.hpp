#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "quor_app/core/result.hpp"
#include "quor_engine/platform/input.hpp"
#include "quor_formats/input/action_map.hpp"

// The control scheme: every action of the game bound to the keys, pad buttons, pad axes and
// touch zones that drive it, each binding with its own calibration.
namespace quor_app::input {

// The game's actions, in the order of its control scheme.
enum class Action : std::uint8_t {
  accelerate, brake, hand_brake, steer_left, steer_right, change_view, gear_up, gear_down,
  look_left, look_right, look_up, look_down, look_back, pause, boost, instant_replay,
  gear_1, gear_2, gear_3, gear_4, gear_5, gear_6, gear_reverse,
  menu_left, menu_right, menu_up, menu_down, menu_select, menu_back, menu_button3,
  replay_rewind, replay_fast_forward, replay_pause, replay_next_camera, replay_prev_camera,
  replay_next_lap, replay_previous_lap, replay_exit, replay_jump_in, replay_slow_motion,
  replay_step_back, replay_step_forward,
  fe_view_tweak_left, fe_view_tweak_right, fe_view_tweak_up, fe_view_tweak_down,
};
inline constexpr std::size_t action_count = 46;

// The action's name in the game's files ("Accelerate", "Steer Left", "Fe View Tweak Down").
std::string_view name(Action action);
// The action of a name, matched exactly (case and spaces included).
std::optional<Action> action_named(std::string_view name);

using CalibrationType = quor_formats::action_map::CalibrationType;

struct Unmapped {
  bool operator==(const Unmapped&) const = default;
};
// One of the on-screen touch zones, by number.
struct TouchZone {
  std::uint8_t zone = 0;
  bool operator==(const TouchZone&) const = default;
};
// The steer of the tilt steering.
struct TiltSteer {
  bool operator==(const TiltSteer&) const = default;
};
using Source = std::variant<Unmapped, quor_engine::input::KeyCode, quor_engine::input::GamepadButton,
                            quor_engine::input::GamepadAxis, TouchZone, TiltSteer>;

// One source of an action and its calibration: a raw value r in 0..1 reads
// scale x (clamp(r, low, high) - low), inverted as 1 minus that, with scale = 1 / (high - low).
struct Binding {
  Source source;
  float dead_zone = 0.0f;
  float saturation = 1.0f;
  float threshold = 0.5f;
  float scale = 1.0f;
  float low = 0.0f;
  float high = 1.0f;
  CalibrationType calibration;
  bool inverted = false;

  // Low, high, invert and scale from the calibration type, dead zone and saturation.
  static Binding make(Source source, CalibrationType calibration, float dead_zone, float saturation, float threshold);
  bool operator==(const Binding&) const = default;
};

class ActionMap {
 public:
  // The built-in keyboard map: each key with dead zone 0, saturation 1 and threshold 0.5.
  static ActionMap keyboard();
  // The bindings of a pad preset: for each of the game's actions in file order, each axis of the
  // preset's device. Unknown control names bind nothing and are listed. A binding whose dead
  // zone is not below its saturation would read without bound, so such a preset is refused with
  // the message `calibrate` gives.
  [[nodiscard]] static Result<ActionMap> pad(const quor_formats::action_map::ActionMap& preset);

  // Re-calibrates the action's bindings with the overrides given; with neither, nothing changes.
  // The first binding whose dead zone is not below its saturation fails with
  // "{action} dead zone {dz} must be below its saturation {sat}"; the bindings before it keep
  // their new values.
  [[nodiscard]] Result<> calibrate(Action action, std::optional<float> dead_zone, std::optional<float> saturation);

  // Each action's bindings of `other` after this map's own.
  void append(const ActionMap& other);
  void bind(Action action, Binding binding);

  const std::vector<Binding>& bindings(Action action) const { return bindings_[static_cast<std::size_t>(action)]; }
  // The control names of the pad preset that bind nothing, in the order met.
  const std::vector<std::string>& unknown() const { return unknown_; }

  bool operator==(const ActionMap&) const = default;

 private:
  std::array<std::vector<Binding>, action_count> bindings_;
  std::vector<std::string> unknown_;
};

}  // namespace quor_app::input
