#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "quor_app/core/result.hpp"
#include "quor_engine/app/time.hpp"
#include "quor_engine/assets/assets.hpp"
#include "quor_engine/assets/image.hpp"
#include "quor_engine/ecs/entity.hpp"
#include "quor_engine/platform/window.hpp"

namespace quor_engine {
class App;
namespace ecs {
class World;
}
}  // namespace quor_engine

// The video choices of frame presentation that the settings and the command line read, and the
// render scale: the 3-D view drawn with fewer rows than the window has and shown stretched over
// it, while the HUD stays at the window's resolution, with the automatic controller that steps
// the rows down when frames are late and back up when they are on time.
namespace quor_app::render_scale {

// The height the scene is rendered at: the automatic choice, the window's own height, or a
// fixed number of lines (240 to 4320).
struct RenderHeight {
  enum class Kind : std::uint8_t { automatic, native, lines };
  Kind kind = Kind::automatic;
  std::uint32_t lines = 0;  // only for Kind::lines

  [[nodiscard]] static Result<RenderHeight> parse(std::string_view text);
  bool operator==(const RenderHeight&) const = default;
};

enum class PresentMode : std::uint8_t { fifo, auto_vsync, auto_no_vsync };

// The display refresh rate: the system's own, or a rate from 30 to 240 Hz.
struct RefreshRate {
  bool system = true;
  float hz = 0.0f;  // only when not `system`
  bool operator==(const RefreshRate&) const = default;
};

[[nodiscard]] Result<std::uint8_t> frame_latency(std::string_view text);
[[nodiscard]] Result<PresentMode> present_mode(std::string_view text);
[[nodiscard]] Result<RefreshRate> refresh_hz(std::string_view text);

// The settings-file words of each choice, as the parsers read them back.
std::string_view name(PresentMode mode) noexcept;
// The window layer's mode of a choice (its codes are ordered otherwise).
quor_engine::window::PresentMode window_mode(PresentMode mode) noexcept;
std::string text(const RenderHeight& height);
std::string text(const RefreshRate& rate);
// The form records print: "Auto", "Native", "Rows(720)".
std::string record(const RenderHeight& height);

// The controller's constants; the install record prints them.
inline constexpr float target_ms = 16.666666f;
inline constexpr float late_ms = 18.0f;
inline constexpr float on_time_ms = 17.2f;
inline constexpr std::uint32_t down_rows_min = 48;
inline constexpr float down_share_max = 0.25f;
inline constexpr float down_after_s = 0.5f;
inline constexpr std::uint32_t hidpi_ceiling = 1440;
inline constexpr float hitch_ms = 250.0f;
inline constexpr std::uint32_t up_rows = 24;
inline constexpr float up_after_s = 3.0f;
inline constexpr float block_s = 15.0f;
inline constexpr float cpu_share = 0.5f;
inline constexpr float cpu_ms = 16.0f;
inline constexpr float probe_s = 1.0f;
inline constexpr float gpu_share = 0.5f;
inline constexpr float hold_s = 60.0f;

// After a step down, for `remaining` seconds the rows held before it (`from`) may not be reached
// again by a step up.
struct Hold {
  std::uint32_t from = 0;
  float remaining = 0.0f;
  bool operator==(const Hold&) const = default;
};

// The automatic controller's state; times in seconds, frame times in milliseconds.
struct Dynamic {
  std::optional<Hold> hold;  // none: steady
  bool probe_pending = false;
  std::uint32_t probe_from = 0;
  std::uint32_t probe_to = 0;
  float probe_before_ms = 0.0f;
  std::uint32_t floor = 0;
  std::uint32_t ceiling = 0;
  std::uint32_t rows = 0;
  float frame_ms = target_ms;       // slow average (weight 0.1)
  float fast_frame_ms = target_ms;  // fast average (weight 0.25)
  float work_ms = 0.0f;             // average simulation work per frame (weight 0.1)
  float elapsed = 0.0f;
  float since_change = 0.0f;
  float on_time = 0.0f;
  float cpu_late = 0.0f;
  float cooldown = 0.0f;
  std::uint32_t late_frames = 0;
  float probe_gain_ms = 0.0f;
  float pixel_gain_ms = 0.0f;

  // The rows after one step down: the square root of target over measured time of the rows,
  // since a frame's cost follows its pixel count; at least 48 rows (a multiple of 24), at most a
  // quarter of them, never below the floor.
  std::uint32_t step_down() const noexcept;

  // One frame of the controller for a window `window_height` physical rows high: `delta` the
  // real-time frame delta, `work_ms` the simulation work of the frame. Returns the records it
  // prints (the range record, the decision record), in order.
  std::vector<std::string> adjust(std::uint32_t window_height, float scale_factor, bool mobile,
                                  quor_engine::time::Duration delta, float work_ms);
};

// A new controller for `height`: one when it is Auto and QUOR_DYNAMIC_RES is not exactly "0".
std::optional<Dynamic> auto_dynamic(const RenderHeight& height);
// The same with the switch's value given (none: unset) and the mobile preset's.
std::optional<Dynamic> auto_dynamic(const RenderHeight& height, const std::optional<std::string>& dynamic_res,
                                     bool mobile);

// The render scale of a race application.
struct RenderScale {
  RenderHeight height;
  std::optional<quor_engine::assets::Handle<quor_engine::image::Image>> image;
  std::array<std::uint32_t, 2> window_size{0, 0};
  std::array<std::uint32_t, 2> render_size{0, 0};
  std::optional<quor_engine::ecs::Entity> display_camera;
  std::optional<Dynamic> dynamic;
  float scale_factor = 1.0f;
};

// The simulation's work in the current frame: the fixed ticks' time, summed.
struct Work {
  std::optional<quor_engine::time::Instant> started;
  float ms = 0.0f;
};

// The 2-D camera that draws the upscaled image and the UI; the full-window image node showing
// the render target; a UI root this module moved from the viewer camera to the display camera.
struct DisplayCamera {};
struct DisplayImage {};
struct OnWindow {};

// "render_dynamic version=3 event=install ..." with the range and the constants.
std::string install_record(const Dynamic& dynamic);

// What the view is given for a window of `width` x `height`: the render size, and whether it is
// upscaled, with the effective height as records print it.
struct Choice {
  std::array<std::uint32_t, 2> render{0, 0};
  bool upscaled = false;
  std::string height;
};
Choice choose(const RenderHeight& height, const std::optional<Dynamic>& dynamic, bool mobile, std::uint32_t width,
              std::uint32_t window_height);

// The systems. `apply` fits the viewer camera's target to the window and the wanted rows;
// `ui_on_window` moves UI roots between the viewer camera and the display camera;
// `adjust_height` is the controller's frame.
void apply(quor_engine::ecs::World& world);
void ui_on_window(quor_engine::ecs::World& world);
void adjust_height(quor_engine::ecs::World& world);

// Makes the controller for `height`, prints the install record when there is one, inserts
// RenderScale and Work, and adds the systems: the work timers around the fixed ticks, the
// controller in the last stage, `apply` then `ui_on_window` before the UI's layout.
void install(quor_engine::App& app, const RenderHeight& height);

}  // namespace quor_app::render_scale
