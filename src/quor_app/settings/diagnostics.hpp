#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quor_app/core/result.hpp"

// The diagnostic switches: capture times, scripted cameras and props, replay and result-screen
// automation, tick pacing and trace output. Each is a [diagnostics] settings key and an
// environment variable QUOR_<KEY>; settings files override the environment. Their meaning belongs
// to the modules that read them; this record only carries the values.
namespace quor_app::settings {

// A forced texture upload fallback (QUOR_TEXTURE_FALLBACK, "texture_fallback").
enum class TextureFallback : std::uint8_t { rgba8, etc2 };

struct Diagnostics {
  std::optional<std::string> free_look;
  std::optional<std::string> effects_camera;
  std::optional<std::string> prop_script;
  std::optional<std::string> damage_camera;
  std::optional<std::string> float_check;  // the prop float check's report file
  std::optional<TextureFallback> texture_fallback;
  std::optional<double> prop_script_speed;
  std::optional<double> replay_capture;
  std::optional<double> flashback_capture;
  std::optional<double> results_continue;
  std::optional<double> results_shot;
  std::optional<double> tick_delay_ms;
  std::optional<float> camera_fps;
  std::optional<std::uint32_t> max_ticks_per_frame;
  bool ground_effects = true;
  bool tick_interpolation = true;
  bool ground_trace = false;
  bool autopilot = false;
  bool look_back = false;
  bool damage_zones = false;
  bool car_script = false;  // the player is scripted into the first opponent (QUOR_CAR_SCRIPT)
  bool replay_slow = false;
  bool replay_terminal = false;
  bool results_art_off = false;
  bool livery_carousel_off = false;
  bool present_trace = false;
  std::vector<float> window_shots;
  std::vector<float> window_frames;  // empty, or a start and an end

  bool operator==(const Diagnostics&) const = default;

  // The record as the environment sets it; an unusable value leaves its field at the default.
  static Diagnostics from_env();

  // One [diagnostics] key of a settings file (key lower-cased, value trimmed); replaces the field
  // whatever the environment said. Fails with the message for a bad value or an unknown key.
  [[nodiscard]] Result<> apply(std::string_view key, std::string_view value);
};

// The process-wide record DIAGNOSTICS: empty until first set, never changed afterwards. The
// accessor sets it to Diagnostics::from_env() when nothing has set it yet.
const Diagnostics& diagnostics();

// DIAGNOSTICS when it is set already, else null; sets nothing.
const Diagnostics* fixed_diagnostics() noexcept;

// The settings loader's store: keeps `record` unless the diagnostics are already fixed.
bool store_diagnostics(Diagnostics record);

// "rgba8", "etc2" or unset: the two format words in any ASCII letter case, or an on-off switch
// (on is "rgba8"); else "setting `KEY` needs etc2, rgba8, on or off".
[[nodiscard]] Result<std::optional<TextureFallback>> texture_path(std::string_view key, std::string_view value);

// Empty for an empty value or "off"; otherwise exactly two comma-separated numbers.
std::optional<std::vector<float>> frame_range(std::string_view value);

}  // namespace quor_app::settings
