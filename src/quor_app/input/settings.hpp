#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "quor_app/core/result.hpp"

// The player's controller configuration as "key=value" items: the device, the dead zones and
// saturations over the pad preset, the touch and tilt switches and the steering-wheel keys.
// Absent fields mean "not given": the consumer's default applies.
namespace quor_app::input {

enum class Device : std::uint8_t { automatic, keyboard, pad, wheel };
enum class Touch : std::uint8_t { off, on, automatic };
enum class Axis : std::uint8_t { x, y, z, rx, ry, rz, slider0, slider1 };

struct Settings {
  Device device = Device::automatic;
  std::optional<float> steering_deadzone;
  std::optional<float> steering_saturation;
  std::optional<float> accelerate_deadzone;
  std::optional<float> accelerate_saturation;
  std::optional<float> brake_deadzone;
  std::optional<float> brake_saturation;
  Touch touch = Touch::automatic;
  std::optional<bool> tilt;
  std::optional<float> tilt_max_angle;
  std::optional<float> tilt_neutral;
  std::optional<float> tilt_smoothing;
  std::optional<bool> force_feedback;
  std::optional<std::uint8_t> feedback_force;
  std::optional<std::uint8_t> feedback_friction;
  std::optional<std::uint8_t> feedback_effects;
  std::optional<Axis> wheel_accelerate;
  std::optional<Axis> wheel_brake;
  std::optional<bool> wheel_pedals_inverted;
  std::optional<std::uint8_t> wheel_gear_up;
  std::optional<std::uint8_t> wheel_gear_down;
  std::optional<std::uint8_t> wheel_handbrake;
  std::optional<std::uint8_t> wheel_view;
  std::optional<bool> wheel_trace;

  // The whole text; the first bad item ends the parse with its message.
  [[nodiscard]] static Result<Settings> parse(std::string_view text);
  // "device=" and the device word, then ",key=value" for every given field; parses back to the
  // same settings.
  std::string text() const;
  bool operator==(const Settings&) const = default;
};

}  // namespace quor_app::input
