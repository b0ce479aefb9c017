#pragma once

#include <array>
#include <cstdint>
#include <optional>

namespace quor_app::settings {
struct Settings;
}
namespace quor_app::input {
struct Settings;
}

// The option values of the pause menu, one byte each, as the menu shows them and the settings
// saver writes them.
namespace quor_app::pause_menu {

struct Options {
  std::uint8_t effects = 100;
  std::uint8_t speech = 100;
  std::uint8_t music = 100;
  std::uint8_t linearity = 70;  // percent
  bool lap_timer = true;
  bool position = true;
  bool mph = false;
  bool minimap = true;
  bool dials = true;
  // Dead zone and saturation in percent: steering, accelerator, brake.
  std::array<std::array<std::uint8_t, 2>, 3> tunes{{{20, 100}, {0, 100}, {0, 100}}};

  bool operator==(const Options&) const = default;
};

// The options from the merged settings and, when given, the parsed input settings.
Options initial_options(const settings::Settings& settings, const input::Settings* input);

}  // namespace quor_app::pause_menu
