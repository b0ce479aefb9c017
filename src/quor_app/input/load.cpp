/*
 * Builds a run's control map in layers and words the lines that report it. load starts from the
 * keyboard bindings, appends the pad preset's, binds touch zones and tilt, and calibrates last so
 * that the settings reach the bindings already laid down. Trouble with the preset goes into the
 * label and, unless the file is absent, into a warning, while an impossible calibration is
 * returned as the error.
 */
#include "quor_app/input/load.hpp"

#include <span>
#include <utility>

#include "quor_base/file.hpp"
#include "quor_base/result.hpp"
#include "quor_base/text/text.hpp"
#include "quor_base/trace.hpp"
#include "quor_formats/input/action_map.hpp"

namespace quor_app::input {

namespace {

// The touch zones' actions, by zone number; zone 8 drives nothing.
constexpr std::pair<std::uint8_t, Action> touch_zones[] = {
    {0, Action::accelerate}, {1, Action::brake},      {2, Action::hand_brake},  {3, Action::gear_up},
    {4, Action::gear_down},  {5, Action::pause},      {6, Action::look_back},   {7, Action::change_view},
    {9, Action::menu_up},    {10, Action::menu_down}, {11, Action::menu_left},  {12, Action::menu_right},
    {13, Action::menu_select}, {14, Action::menu_back}, {14, Action::replay_exit},
};

// Automatic and wheel share the any mode, in which pads still drive; the keyboard setting alone
// shuts them out.
DeviceMode device_mode(Device device) {
  switch (device) {
    case Device::keyboard: return DeviceMode::keyboard;
    case Device::pad: return DeviceMode::pad;
    case Device::automatic:
    case Device::wheel: break;
  }
  return DeviceMode::any;
}

// Why the preset gives no bindings: the label's "unavailable(...)" text, and whether the file is
// simply not there (the one reason that is no fault of the installation).
struct Unavailable {
  std::string reason;
  bool absent = false;
};

// The preset's bindings, or why there are none.
std::expected<ActionMap, Unavailable> preset(const std::filesystem::path& game_root) {
  const auto text = quor_base::file::read_text(game_root / preset_path, preset_limit);
  if (!text) {
    const auto& e = text.error();
    // The size error does not name what is too large, so the label gets a word in front, as in
    // "preset exceeds 1 MiB"; other messages stand as they are.
    return std::unexpected(Unavailable{
        e.kind() == quor_base::file::Error::Kind::too_large ? "preset " + e.message() : e.message(), e.not_found()});
  }
  const auto map = quor_formats::action_map::read(
      std::span(reinterpret_cast<const std::uint8_t*>(text->data()), text->size()));
  // absent stays false here and below, so a file that was read but cannot be used also raises
  // load's warning.
  if (!map) return std::unexpected(Unavailable{map.error().text()});
  if (map->scheme_type != "xinputScheme") {
    return std::unexpected(Unavailable{"scheme " + map->scheme_type + " is not xinputScheme"});
  }
  // The conversion can still refuse a well-formed file, for example when a dead zone of 0.8 meets
  // a saturation of 0.8.
  auto pad = ActionMap::pad(*map);
  if (!pad) return std::unexpected(Unavailable{std::move(pad.error())});
  return std::move(*pad);
}

std::string tilt_text(const Settings& s) {
  if (!s.tilt.value_or(false)) return "off";
  return "on(max_angle=" + quor_base::text::plain(s.tilt_max_angle.value_or(30.0f)) +
         ",neutral=" + (s.tilt_neutral ? quor_base::text::plain(*s.tilt_neutral) : std::string("auto")) +
         ",smoothing=" + quor_base::text::plain(s.tilt_smoothing.value_or(0.05f)) + ")";
}

}  // namespace

Result<Loaded> load(const std::filesystem::path& game_root, const Settings& settings, bool touch) {
  Loaded out;
  ActionMap& map = out.actions.map;
  map = ActionMap::keyboard();
  out.pad_preset = "off";
  if (settings.device != Device::keyboard) {
    if (auto pad = preset(game_root)) {
      out.pad_preset = std::string("actionMapPreset4");
      if (!pad->unknown().empty()) {
        out.pad_preset += " unknown_axes=";
        // An empty name still takes its place in the list: "a" and "" join to "a|".
        for (std::size_t i = 0; i < pad->unknown().size(); ++i) {
          if (i > 0) out.pad_preset += '|';
          out.pad_preset += pad->unknown()[i];
        }
      }
      map.append(*pad);
    } else {
      out.pad_preset = "unavailable(" + pad.error().reason + ")";
      // The pad drives on the keyboard's bindings alone; a preset that is there but unusable is
      // the installation's fault, which the user is told of.
      if (!pad.error().absent) {
        quor_base::trace::error_line("warning: " + std::string(preset_path) + ": " + pad.error().reason);
      }
    }
  }
  if (touch) {
    // Zone 14 is listed twice, so one touch there raises both menu_back and replay_exit.
    for (const auto& [zone, action] : touch_zones) {
      map.bind(action, Binding::make(TouchZone{zone}, {}, 0.0f, 1.0f, 0.5f));
    }
    // The tilt steer reads 0.5 + steer / 2: its upper half steers right, its lower half left.
    if (settings.tilt.value_or(false)) {
      // A steer of 0.5 reads raw 0.75, which the upper half turns into 0.5 and the lower half into
      // 0.
      map.bind(Action::steer_right, Binding::make(TiltSteer{}, CalibrationType::bi_directional_upper, 0.0f, 1.0f, 0.5f));
      map.bind(Action::steer_left, Binding::make(TiltSteer{}, CalibrationType::bi_directional_lower, 0.0f, 1.0f, 0.5f));
    }
  }
  // The order matters: calibrating before the preset is appended would leave the pad's bindings
  // untouched. A dead zone of 0.9 against a preset saturation of 0.8 ends the load here, with
  // steer left reported first.
  QUOR_TRY(map.calibrate(Action::steer_left, settings.steering_deadzone, settings.steering_saturation));
  QUOR_TRY(map.calibrate(Action::steer_right, settings.steering_deadzone, settings.steering_saturation));
  QUOR_TRY(map.calibrate(Action::accelerate, settings.accelerate_deadzone, settings.accelerate_saturation));
  QUOR_TRY(map.calibrate(Action::brake, settings.brake_deadzone, settings.brake_saturation));
  out.actions.wheel_trace = settings.wheel_trace.value_or(false);
  out.actions.device_mode = device_mode(settings.device);
  return out;
}

std::string drive_input_line(const Settings& settings, std::string_view pad_preset, std::optional<bool> touch_screen) {
  std::string line = "drive_input " + settings.text() + " pad_preset=" + std::string(pad_preset);
  // The presence of a value switches the touch part on; the value itself is just printed, so false
  // gives touch=on touch_screen=false.
  if (touch_screen) {
    line += " touch=on touch_screen=" + quor_base::text::plain(*touch_screen) + " tilt=" + tilt_text(settings);
  }
  return line + "\n";
}

std::string menu_input_line(const Settings& settings, std::string_view pad_preset) {
  std::string line = drive_input_line(settings, pad_preset, std::nullopt);
  line.pop_back();
  return line + " menu=on";
}

}  // namespace quor_app::input
