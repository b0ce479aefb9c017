#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <variant>

#include "quor_app/core/result.hpp"
#include "quor_engine/platform/window.hpp"

namespace quor_engine {
class App;
class PluginGroup;
}
namespace quor_engine::render::app {
struct Creation;
}

// The three run configurations of a race or viewer application and how the clocks advance in
// each. The modules that the configurations name from elsewhere (the headless exit, the capture
// system, the hosted adjustment, the transition's window adjustment) are
// registered by the application builder around these calls.
namespace quor_app::run_configuration {

enum class Kind : std::uint8_t { windowed, offline_render, headless };

struct Choice {
  bool headless = false;     // "--headless"
  bool render_path = false;  // "--render" with a path
  bool drive = false;        // "--drive"
  bool drive_ticks = false;  // "--drive-ticks"
  bool hosted = false;       // built inside the one-window front end
};

// The configuration, or the message that ends the assembly.
[[nodiscard]] Result<Kind> choose(const Choice& choice);

// No graphics back-end, no window, no audio; updates back to back, 16,000,001 ns each, so one
// fixed tick per update; failing systems go to headless_error. Prints
// "drive_headless version=1 dt=0.016".
void headless(quor_engine::App& app);

// How an offline render's clock advances: real time, the fixed step ("--render-fixed-step") or
// a fixed 1/N s ("--render-fps" N).
struct RealTime {};
struct FixedStep {};
struct FramesPerSecond {
  std::uint32_t fps;
};
using OfflineClock = std::variant<RealTime, FixedStep, FramesPerSecond>;

// No window and no audio, updates paced at 16,666,667 ns. Prints the pipeline-compilation line
// and the clock's line.
void offline_render(quor_engine::App& app, bool synchronous_pipelines, const OfflineClock& clock);

struct Windowed {
  bool driving = false;
  std::uint32_t width = 1280;
  std::uint32_t height = 800;
  std::optional<std::uint64_t> present_mode;  // the settings' code; fifo (2) when unset
  std::optional<std::uint32_t> frame_latency;
  bool hosted = false;
  bool audio_off = false;
  bool interactive = false;  // input actions were prepared: the window opens hidden
  std::optional<std::string> title;  // the driving or viewer title when unset
  // Changes the engine's plug-in group before it is added (the one-window front end's).
  std::function<void(quor_engine::PluginGroup&)> adjust;
};

// The primary window's settings for a windowed run, adjusted for the hand-off between
// processes (placed by QUOR_WINDOW_AT or centred under a supervisor; hidden until its third frame
// when it is a hand-off target or the run is interactive).
quor_engine::window::WindowSettings primary_window(const Windowed& run);

// One primary window; the run ends when all windows are closed, or, hosted, never on window
// events; the audio output unless it is switched off.
void windowed(quor_engine::App& app, const Windowed& run);

// The drawing of a windowed or offline-render run: the engine's "render" with the creation
// settings, then "ui" and "ui_render".
void renderer(quor_engine::App& app, const quor_engine::render::app::Creation& creation);

}  // namespace quor_app::run_configuration
