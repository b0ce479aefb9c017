#pragma once

#include <functional>
#include <optional>

#include "quor_engine/app/time.hpp"
#include "quor_engine/platform/window.hpp"

namespace quor_engine {

class App;
struct Plugin;
class PluginGroup;

// The clocks: inserts the real, virtual and frame clocks and the update strategy (automatic
// unless one is already there) and adds the clock update at the start of the first stage.
Plugin time_plugin();
// The keyboard, mouse, pad, cursor and touch resources and the systems that apply the frame's key,
// button, motion, pointer and pad messages to them, in the first stage after the clock update.
Plugin input_plugin();
// Transform propagation in the post-update stage.
Plugin transform_plugin();
// The audio output, "audio" (audio::output::plugin): the default device, unless QUOR_AUDIO is
// "off" or no device opens.
Plugin audio_plugin();

// The engine's standard group: "time", "input", "transform", "window", "audio", in this order.
// Runs without a window remove "window"; runs without sound remove "audio".
PluginGroup default_plugins(std::optional<window::WindowSettings> primary_window, window::ExitCondition exit_condition);

// The frame loop: updates until a frame asks to exit, and then returns its code. With a wait,
// each update starts at least `wait` after the one before (the loop sleeps the rest).
std::function<std::uint8_t(App&)> schedule_runner(time::Duration wait);

// The three run configurations.
namespace run_config {

// Exactly one fixed tick per update of the fixed clock of 0.016 s.
inline constexpr time::Duration headless_step{16'000'001};
// Offline renders are paced at 60 frames per second.
inline constexpr time::Duration offline_frame_wait{16'666'667};

// No window, no render back-end, no audio; updates back to back; the clock advances by
// headless_step per update; window events never end the run.
void headless(App& app);
// No window, no audio; updates paced by offline_frame_wait; the clock is real time unless the
// caller sets a manual strategy afterwards.
void offline_render(App& app);
// One primary window, the render back-end, audio unless `audio` is false; the clock is real
// time. `adjust` may change the group before it is added (a hosted run does).
void windowed(App& app, window::WindowSettings primary, window::ExitCondition exit_condition, bool audio,
              const std::function<void(PluginGroup&)>& adjust = {});

}  // namespace run_config

// What the renderer is told at creation. The renderer itself comes later; a run without a back-end
// must never open a GPU device.
struct RenderSettings {
  bool backend = true;
  bool synchronous_pipeline_compilation = false;
};

}  // namespace quor_engine
