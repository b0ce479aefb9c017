#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace quor_app::settings {
struct Settings;
}
namespace quor_app::input {
struct Settings;
class ActionMap;
}

// The option values of the pause menu, one byte each, as the menu shows them and the settings
// saver writes them.
namespace quor_app::pause_menu {

// The least distance, in percent, between a pair's dead zone and its saturation.
inline constexpr int tune_gap = 5;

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

// What one option row edits.
enum class FieldKind : std::uint8_t {
  effects, speech, music, lap_timer, position, minimap, dials, speed_unit, linearity, tune, unavailable,
};
struct Field {
  FieldKind kind = FieldKind::unavailable;
  std::uint8_t pair = 0;  // tune: 0 steering, 1 accelerator, 2 brake
  std::uint8_t end = 0;   // tune: 0 the dead zone, 1 the saturation
  bool operator==(const Field&) const = default;
};

// The options from the merged settings and, when given, the parsed input settings. Each tune
// pair comes out at least `tune_gap` apart within 0..100 (see `normalised`).
Options initial_options(const settings::Settings& settings, const input::Settings* input);

// Each tune pair made to hold d + 5 <= s <= 100: the saturation is raised first (to at most 100),
// then the dead zone lowered, so a pair read from the settings never reads without bound.
Options normalised(Options options);

// One step of a row's value: volumes by 10 and the steering response by 5 within 0..100,
// switches flipped, a tune end by 5 keeping its pair `tune_gap` apart; an unavailable row does
// not change. A tune pair past 2 is a programming error.
Options change(const Options& options, Field field, bool increase);

// The tunes as the records print them: "[[20, 100], [0, 100], [0, 100]]".
std::string tunes_text(const Options& options);

// Calibrates steering left and right with the steering pair, accelerate and brake with theirs
// (percent / 100); a calibration that fails logs "advanced controls not applied: {error}" as a
// warning and the others still run.
void apply_tunes(input::ActionMap& map, const Options& options);

}  // namespace quor_app::pause_menu
