#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "quor_engine/assets/image.hpp"
#include "quor_engine/scene/math.hpp"
#include "quor_world/core/vector.hpp"

namespace quor_engine {
class App;
}

// The driving view's per-frame presentation record, the diagnostic capture of window frames
// (single PNG shots at chosen times, a raw RGB stream of chosen frames) and the switch that leaves
// the engine's audio out.
namespace quor_app::frame_pacing {

// One drawn frame as the presentation reports it.
struct Frame {
  std::optional<quor_world::Mat4> pose;  // the player's shown pose; none without a car
  std::uint64_t tick = 0;
  float alpha = 1.0f;  // the shown fraction of the tick
  double t_ms = 0.0;   // since the run's first frame
  double dt_ms = 0.0;  // the frame's real-time delta
  std::string view;
  quor_engine::math::Quat camera_rotation{};
  quor_engine::math::Vec3 camera_translation{};
};

// The frames drawn so far and the last of them; `trace` prints a record for each (the
// diagnostics' present_trace switch). The render world holds a copy of the count.
struct Drawn {
  std::uint64_t frames = 0;
  std::optional<Frame> last;
  bool trace = false;
};

// "present_frame frame={} t_ms={} dt_ms={} tick={} alpha={} shown_ms={} view={} car={},{},{}
// car_q={},{},{},{} eye={},{},{} eye_q={},{},{},{}": times in ms with three decimals, the alpha
// with four, positions with three and rotations with five; the car's fields are NaN without one.
std::string record(std::uint64_t frame, const Frame& f);

// Called once per presented frame of the drive: counts it, keeps it and, traced, prints it.
void drawn(Drawn& drawn, const Frame& frame);

// QUOR_AUDIO is exactly "off".
bool audio_off();
bool audio_off(const std::optional<std::string>& value);

// "window-shot-" [name "-"] seconds (width 5, one decimal) ".png".
std::string shot_name(std::string_view name, float seconds);
// The captured frame's RGB bytes, row by row; an image that is not 8-bit RGBA is refused.
[[nodiscard]] std::expected<std::string, std::string> rgb(const quor_engine::image::Image& image);
// Appends one frame to the stream file, holding the file's lock so that frames never interleave.
[[nodiscard]] std::expected<void, std::string> append_frame(const std::filesystem::path& file,
                                                            const quor_engine::image::Image& image);

// Inserts Drawn (traced when the diagnostics ask) if absent, copies its count to the render world,
// and, when the diagnostics ask for window frames, adds the `presented` system to the last stage:
// it requests a screenshot of the primary window on each frame from the start to the end frame
// (counted from 1, both included), prints "window_frame frame={} t_s={}" and appends the frame to
// "window-frames.rgb" in the data directory.
void install(quor_engine::App& app);

// When the diagnostics ask for window shots, adds the shot system: at each requested time (seconds
// since the first frame) a screenshot of the primary window is saved as `shot_name` in the data
// directory and "window_shot at_s={} path={}" is printed.
void install_window_shots(quor_engine::App& app);
void install_window_shots_as(quor_engine::App& app, std::string name);

}  // namespace quor_app::frame_pacing
