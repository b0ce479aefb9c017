#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "quor_engine/app/app.hpp"
#include "quor_engine/assets/assets.hpp"
#include "quor_engine/assets/image.hpp"
#include "quor_engine/render/capture.hpp"

// The end of a render run: frame by frame, whether the run failed, ran out of time or has all it
// waits for, and then the request for its one picture. The audits and previews that ride on a
// render run each give their own ready, finished and failed flags; the frame's decision reads
// them as the inputs below, absent where the run has no such piece. The picture is saved by the
// screenshot's observer, as 8-bit RGB.
namespace quor_app::capture {

// The run's own state, from the start of the run.
struct Capture {
  std::filesystem::path output;
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();  // the budget runs from it
  // The off-screen image the 3-D camera renders into; until it is set, the capture takes the
  // viewer camera's image target.
  std::optional<quor_engine::assets::Handle<quor_engine::image::Image>> target;
  std::uint32_t frames = 0;
  bool requested = false;
  bool budget_printed = false;
};

// What one frame reads. Each optional piece is absent when the run has none.
struct Inputs {
  double elapsed_seconds = 0.0;  // since the run's start

  // The drive, when the run drives.
  struct Drive {
    bool stopped = false;  // a stop message is present
    std::optional<std::uint64_t> tick_limit;
    std::uint64_t ticks = 0;
    bool opponents = false;
    bool race_over = false;  // the standings' verdict, with opponents
  };
  std::optional<Drive> drive;
  std::optional<bool> benchmark_finished;

  bool scene_probe_mode = false;   // the graphics settings' probe mode is the scene probe
  std::optional<bool> cube_ready;  // both readiness flags of the probe cube
  std::optional<double> explicit_budget;

  // The replay wait: the seconds asked for by QUOR_REPLAY_CAPTURE, and the replay's state.
  std::optional<double> replay_capture_seconds;
  struct Replay {
    bool playing = false;
    double advanced = 0.0;  // seconds since playback began
  };
  std::optional<Replay> replay;

  struct Sweep {
    bool failed = false;
    bool finished = false;
  };
  std::optional<Sweep> crowd_preview;
  struct GraphicsAudit {
    std::size_t entries = 0;
    bool failed = false;
    bool complete = false;
  };
  std::optional<GraphicsAudit> graphics_audit;
  struct Audit {
    std::optional<std::string> failure;
    bool ready = false;
  };
  std::optional<Audit> smoke_boundary;
  std::optional<bool> live_smoke_failed;
  std::optional<Audit> smoke_ct_neutral;
  std::optional<bool> skid_ledger_ready;
  struct Flags {
    bool failed = false;
    std::vector<bool> ready;
  };
  std::optional<Flags> temporal_audit;
  struct Capacity {
    bool failed = false;
    bool ready = false;
  };
  std::optional<Capacity> oit_capacity;
  struct Motion {
    std::uint32_t captured = 0;
    std::uint32_t wanted = 0;
    bool busy = false;
  };
  std::optional<Motion> motion;
  std::optional<std::uint32_t> warmup_phase;
};

// The pipeline warm-up's phase once it is done.
inline constexpr std::uint32_t warmup_done = 4;
// The frames a capture waits for at the least.
inline constexpr std::uint32_t min_frames = 180;

// The time budget in seconds: 120, at least 1.5 times a script's drive plus 30, at least 300 in
// the scene-probe mode and at least an explicit budget, then the graphics audit's sweep added.
double budget(const Inputs& in);

// "render_capture_budget seconds={budget} explicit_extension={explicit} scope=offscreen-only".
std::string budget_line(double seconds, const std::optional<double>& explicit_budget);

struct Decision {
  enum class Kind : std::uint8_t { wait, fail, request } kind = Kind::wait;
  std::optional<std::string> error;  // logged before a failure ("render capture timed out")
};

// One frame of the capture; prints the budget line once, on the first counted frame (in the
// scene-probe mode the frames count from the cube's readiness). The budget is checked every
// frame before any wait, so a replay that never plays cannot keep the run alive.
Decision frame(Capture& capture, const Inputs& in);

// The wall clock the budget is measured on.
using Clock = std::function<std::chrono::steady_clock::time_point()>;

// The capture as a system of the per-frame update stage, over the `Capture` resource: reads the
// frame's inputs from the world, ends a failed or timed-out run with exit code 1 and, once all
// is ready, spawns the screenshot request of the target image with `observer` attached. A run
// whose camera has no off-screen image by then cannot take its picture: it ends with 1 too.
quor_engine::SystemFn capture_system(Clock now);
quor_engine::SystemFn capture_system();

// The screenshot as 8-bit RGB rows (its alpha dropped), or why it is no picture.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, std::string> rgb_pixels(const quor_engine::image::Image& image);

// Saves the screenshot at `path` in the format the path's extension names ("png"), through a
// fresh file beside it that then replaces it.
[[nodiscard]] std::expected<void, std::string> save_picture(const std::filesystem::path& path,
                                                            const quor_engine::image::Image& image);

// The screenshot's observer: saves the picture at `output`, prints "saved {path}" and the texture
// upload summary and ends the run with 0; on failure logs "capture: {message}" and ends it with 1.
std::function<void(quor_engine::ecs::World&, quor_engine::ecs::Entity,
                   const quor_engine::render::capture::ScreenshotCaptured&)>
observer(std::filesystem::path output);

}  // namespace quor_app::capture
