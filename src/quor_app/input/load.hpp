#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "quor_app/core/result.hpp"
#include "quor_app/input/actions.hpp"
#include "quor_app/input/settings.hpp"

// The control scheme of a run: the built-in keyboard map, the installation's XInput pad preset
// unless the keyboard drives, the touch zones when the touch controls are on, and the settings'
// dead zones and saturations over all of them.
namespace quor_app::input {

// The pad preset, relative to the game root.
inline constexpr std::string_view preset_path = "ActionMap/actionMapPreset4.xml";
// A larger preset is refused unread.
inline constexpr std::size_t preset_limit = 1'048'576;

struct Loaded {
  Actions actions;
  // "off", "actionMapPreset4" (with " unknown_axes=a|b" when some control names bind nothing) or
  // "unavailable({why})": a preset that cannot be used leaves the keyboard map and is no failure.
  std::string pad_preset;
};

// Only a calibration that the settings make impossible fails the load.
[[nodiscard]] Result<Loaded> load(const std::filesystem::path& game_root, const Settings& settings, bool touch);

// What the run prints of its input once loaded: "drive_input {settings} pad_preset={label}", and
// with the touch controls on " touch=on touch_screen={true|false} tilt={tilt}" after it, where
// {tilt} is "off" or "on(max_angle={a},neutral={n|auto},smoothing={s})" with the defaults filled in.
std::string drive_input_line(const Settings& settings, std::string_view pad_preset, std::optional<bool> touch_screen);
// A menu screen's input line: the same without touch controls, with " menu=on" and no newline.
std::string menu_input_line(const Settings& settings, std::string_view pad_preset);

}  // namespace quor_app::input
