/*
 * Reads input settings from key=value text and writes them back as one line. Settings::parse cuts
 * the text into pieces, lowers the case of key and value, and hands each pair to item, which
 * checks the value and stores it or returns an error that ends the parse. Settings::text lists the
 * device and then what has been set, under keys that item accepts, so a new setting needs adding
 * to both functions.
 */
#include "quor_app/input/settings.hpp"

#include <array>
#include <cmath>

#include "quor_app/core/result.hpp"
#include "quor_base/text/ascii.hpp"
#include "quor_base/items.hpp"
#include "quor_base/result.hpp"
#include "quor_base/text/parse.hpp"
#include "quor_base/text/text.hpp"

namespace quor_app::input {
namespace {

// The position of a name is the value of its Axis: item casts the index to Axis and text() indexes
// with the Axis, so the order must match the enum.
constexpr std::array<std::string_view, 8> axis_names = {"x", "y", "z", "rx", "ry", "rz", "slider0", "slider1"};
// text() indexes this by Device, so the order must match that enum too. item compares its own
// words, where gamepad also means pad.
constexpr std::array<std::string_view, 4> device_names = {"auto", "keyboard", "pad", "wheel"};

std::string needs(std::string_view key, std::string_view what) {
  return "input setting `" + std::string(key) + "` needs " + std::string(what);
}

// The words are compared in lower case, which parse has already applied. Any other word gives no
// value, not false.
std::optional<bool> switch_word(std::string_view word) {
  if (word == "1" || word == "on" || word == "yes" || word == "true") return true;
  if (word == "0" || word == "off" || word == "no" || word == "false") return false;
  return std::nullopt;
}

std::optional<float> in_range(std::string_view value, float low, float high) {
  const auto number = quor_base::parse::f32(value);
  // NaN compares false against both bounds and would slip past them, so the finite check is
  // needed. Both ends of the range are allowed.
  if (!number || !std::isfinite(*number) || *number < low || *number > high) return std::nullopt;
  return *number;
}

// The number is parsed in 32 bits and checked before the cast, so 300 is refused instead of
// wrapping to 44. high must not exceed 255; the callers pass 63 and 10.
std::optional<std::uint8_t> small(std::string_view value, std::uint32_t high) {
  const auto number = quor_base::parse::integer<std::uint32_t>(value);
  if (!number || *number > high) return std::nullopt;
  return static_cast<std::uint8_t>(*number);
}

// Each key's branch returns, so reaching the end means an unknown key. A key given twice
// overwrites the earlier value.
Result<> item(Settings& s, std::string_view key, std::string_view value) {
  if (key == "device" || key == "device_type") {
    if (value == "auto") {
      s.device = Device::automatic;
    } else if (value == "keyboard") {
      s.device = Device::keyboard;
    } else if (value == "pad" || value == "gamepad") {
      s.device = Device::pad;
    } else if (value == "wheel") {
      s.device = Device::wheel;
    } else {
      return fail("input device needs auto, keyboard, pad or wheel");
    }
    return {};
  }
  struct Unit {
    std::string_view key;
    std::optional<float> Settings::*field;
  };
  static constexpr Unit units[] = {
      {"steering_deadzone", &Settings::steering_deadzone},     {"steering_saturation", &Settings::steering_saturation},
      {"accelerate_deadzone", &Settings::accelerate_deadzone}, {"accelerate_saturation", &Settings::accelerate_saturation},
      {"brake_deadzone", &Settings::brake_deadzone},           {"brake_saturation", &Settings::brake_saturation},
  };
  for (const Unit& unit : units) {
    if (key != unit.key) continue;
    // Just the range is checked here; whether a dead zone lies below its saturation comes out when
    // load calibrates the map.
    const auto number = in_range(value, 0.0f, 1.0f);
    if (!number) return fail(needs(key, "a number 0..1"));
    s.*unit.field = *number;
    return {};
  }
  struct Switch {
    std::string_view key;
    std::optional<bool> Settings::*field;
  };
  static constexpr Switch switches[] = {
      {"tilt", &Settings::tilt}, {"force_feedback", &Settings::force_feedback}, {"wheel_trace", &Settings::wheel_trace}};
  for (const Switch& sw : switches) {
    if (key != sw.key) continue;
    const auto on = switch_word(value);
    if (!on) return fail(needs(key, "on or off"));
    s.*sw.field = *on;
    return {};
  }
  if (key == "touch") {
    // auto puts back the automatic state, so it can undo an earlier touch=on in the same text.
    if (value == "auto") {
      s.touch = Touch::automatic;
      return {};
    }
    const auto on = switch_word(value);
    if (!on) return fail(needs(key, "on or off"));
    s.touch = *on ? Touch::on : Touch::off;
    return {};
  }
  if (key == "tilt_max_angle") {
    const auto degrees = in_range(value, 5.0f, 90.0f);
    if (!degrees) return fail(needs(key, "degrees 5..90"));
    s.tilt_max_angle = *degrees;
    return {};
  }
  if (key == "tilt_neutral") {
    if (value == "auto") {
      // auto is stored as no value, the same as never setting it, and so also clears a number
      // given earlier.
      s.tilt_neutral.reset();
      return {};
    }
    const auto degrees = in_range(value, -90.0f, 90.0f);
    if (!degrees) return fail(needs(key, "degrees -90..90 or auto"));
    s.tilt_neutral = *degrees;
    return {};
  }
  if (key == "tilt_smoothing") {
    const auto seconds = in_range(value, 0.0f, 1.0f);
    if (!seconds) return fail(needs(key, "seconds 0..1"));
    s.tilt_smoothing = *seconds;
    return {};
  }
  struct Small {
    std::string_view key;
    std::optional<std::uint8_t> Settings::*field;
    bool button;
  };
  static constexpr Small smalls[] = {
      {"feedback_force", &Settings::feedback_force, false},   {"feedback_friction", &Settings::feedback_friction, false},
      {"feedback_effects", &Settings::feedback_effects, false}, {"wheel_gear_up", &Settings::wheel_gear_up, true},
      {"wheel_gear_down", &Settings::wheel_gear_down, true},  {"wheel_handbrake", &Settings::wheel_handbrake, true},
      {"wheel_view", &Settings::wheel_view, true},
  };
  for (const Small& entry : smalls) {
    if (key != entry.key) continue;
    std::string_view number = value;
    // Both "button7" and "7" read as 7; 6 is the length of the prefix.
    if (entry.button) {
      while (number.starts_with("button")) number.remove_prefix(6);
    }
    const auto n = small(number, entry.button ? 63 : 10);
    if (!n) return fail(needs(key, entry.button ? "a button number 0..63" : "0..10"));
    s.*entry.field = *n;
    return {};
  }
  if (key == "wheel_accelerate" || key == "wheel_brake") {
    for (std::size_t i = 0; i < axis_names.size(); ++i) {
      if (value != axis_names[i]) continue;
      (key == "wheel_accelerate" ? s.wheel_accelerate : s.wheel_brake) = static_cast<Axis>(i);
      return {};
    }
    return fail(needs(key, "x, y, z, rx, ry, rz, slider0 or slider1"));
  }
  if (key == "wheel_pedals") {
    if (value == "normal" || value == "inverted") {
      s.wheel_pedals_inverted = value == "inverted";
      return {};
    }
    return fail("input setting `wheel_pedals` needs inverted or normal");
  }
  return fail("unknown input setting `" + std::string(key) + "`");
}

}  // namespace

std::expected<Settings, std::string> Settings::parse(std::string_view text) {
  Settings s;
  for (std::string_view piece : quor_base::items(text, ",; \t")) {
    // The first equals sign splits the piece, so "a=b=c" has the value "b=c".
    const std::size_t equals = piece.find('=');
    if (equals == std::string_view::npos) {
      return fail("input setting `" + std::string(piece) + "` needs key=value");
    }
    // The lowered strings are temporaries that live until item returns; item stores numbers, flags
    // and enum values and keeps no view of them.
    QUOR_TRY(item(s, quor_base::ascii::lower(piece.substr(0, equals)),
                  quor_base::ascii::lower(piece.substr(equals + 1))));
  }
  return s;
}

// Settings left unset are skipped and the order is fixed, whatever order they were given in:
// "tilt=on touch=on" gives "device=auto,touch=on,tilt=on".
std::string Settings::text() const {
  std::string out = "device=" + std::string(device_names[static_cast<std::size_t>(device)]);
  const auto add = [&](std::string_view key, const std::string& value) {
    out += ',';
    out += key;
    out += '=';
    out += value;
  };
  const auto number = [&](std::string_view key, const std::optional<float>& v) {
    if (v) add(key, quor_base::text::plain(*v));
  };
  const auto on_off = [&](std::string_view key, const std::optional<bool>& v) {
    if (v) add(key, *v ? "on" : "off");
  };
  const auto whole = [&](std::string_view key, const std::optional<std::uint8_t>& v) {
    if (v) add(key, std::to_string(*v));
  };
  const auto axis = [&](std::string_view key, const std::optional<Axis>& v) {
    if (v) add(key, std::string(axis_names[static_cast<std::size_t>(*v)]));
  };
  number("steering_deadzone", steering_deadzone);
  number("steering_saturation", steering_saturation);
  number("accelerate_deadzone", accelerate_deadzone);
  number("accelerate_saturation", accelerate_saturation);
  number("brake_deadzone", brake_deadzone);
  number("brake_saturation", brake_saturation);
  // Automatic touch is left out, unlike the automatic device, which is written.
  if (touch != Touch::automatic) add("touch", touch == Touch::on ? "on" : "off");
  on_off("tilt", tilt);
  number("tilt_max_angle", tilt_max_angle);
  // An automatic neutral has no value and so does not appear in the line.
  number("tilt_neutral", tilt_neutral);
  number("tilt_smoothing", tilt_smoothing);
  on_off("force_feedback", force_feedback);
  whole("feedback_force", feedback_force);
  whole("feedback_friction", feedback_friction);
  whole("feedback_effects", feedback_effects);
  axis("wheel_accelerate", wheel_accelerate);
  axis("wheel_brake", wheel_brake);
  // normal is written when it was given, so it stays distinct from an unset value.
  if (wheel_pedals_inverted) add("wheel_pedals", *wheel_pedals_inverted ? "inverted" : "normal");
  whole("wheel_gear_up", wheel_gear_up);
  whole("wheel_gear_down", wheel_gear_down);
  whole("wheel_handbrake", wheel_handbrake);
  whole("wheel_view", wheel_view);
  on_off("wheel_trace", wheel_trace);
  return out;
}

}  // namespace quor_app::input
