#pragma once

#include <optional>
#include <string_view>

#include "quor_engine/app/app.hpp"

// Turning the driving view away from the car's heading: with the right mouse button held, the
// mouse turns it; let go, it springs back. A fixed angle from the diagnostics setting
// QUOR_FREE_LOOK ("yaw,pitch" in radians) pins it, and a capture orbit turns it at a steady rate.
namespace quor_app::free_look {

// The view's turn about the vertical axis and its tilt, in radians.
struct FreeLook {
  float yaw = 0.0f;
  float pitch = 0.0f;
};

// The capture orbit's rate in radians per second (from "--motion-orbit-rate").
struct CaptureOrbitRate {
  float rate = 0.0f;
};

// x wrapped into -pi up to (not including) pi, in single precision.
float wrap(float x);

// The fixed look of a setting text: "yaw,pitch" with white space around either number allowed,
// the pitch held to -0.15..0.45; none for anything else.
std::optional<FreeLook> fixed_look(std::optional<std::string_view> setting);

// What one frame reads besides the state.
struct Frame {
  bool right_button_held = false;
  float motion_x = 0.0f;  // this frame's mouse motion, raw units
  float motion_y = 0.0f;
  float delta = 0.0f;    // the real clock's frame delta, seconds
  float elapsed = 0.0f;  // the real clock's elapsed seconds
};

// One frame of the look: orbit capture, else the fixed look, else the mouse.
FreeLook step(FreeLook look, const std::optional<FreeLook>& fixed, const std::optional<CaptureOrbitRate>& orbit,
              const Frame& frame);

// The system: skipped without the real clock or FreeLook; reads the setting once, on its first run.
quor_engine::SystemFn update();

}  // namespace quor_app::free_look
