#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "quor_app/core/result.hpp"
#include "quor_engine/app/app.hpp"
#include "quor_engine/assets/assets.hpp"
#include "quor_engine/assets/image.hpp"
#include "quor_engine/ecs/world.hpp"

// The motion capture of a bounded rendered drive: consecutive frames captured from a start tick
// on, written as numbered 8-bit RGB PNGs with a frames.txt beside them.
namespace quor_app::motion_capture {

struct Config {
  std::uint64_t start_tick = 0;
  std::uint32_t frames = 0;

  // "START_TICK,FRAMES" with a start above 0 and 2 to 300 frames.
  [[nodiscard]] static Result<Config> parse(std::string_view text);
  bool operator==(const Config&) const = default;
};

// The capture's state. The run's capture reads `captured`, `wanted` and `busy`: it takes its own
// picture only once every motion frame is written.
struct Motion {
  std::uint64_t start_tick = 0;
  std::uint32_t rate = 0;  // frames a second of the scripted render
  std::filesystem::path directory;
  std::uint32_t requested = 0;
  std::uint32_t captured = 0;  // frames written
  std::uint32_t wanted = 0;
  bool busy = false;  // a requested frame has not arrived yet
  bool failed = false;
  // The image the frames are taken from; until set, the viewer camera's image target.
  std::optional<quor_engine::assets::Handle<quor_engine::image::Image>> target;
};

// What the set-up is given.
struct Request {
  std::uint64_t start_tick = 0;
  std::uint32_t frames = 0;
  std::filesystem::path output;  // the run's output file; its stem names the frames directory
  std::optional<std::uint32_t> render_fps;
  std::optional<std::uint64_t> drive_ticks;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// The tick by which the capture is done: start + ceil(frames / rate / 0.016) + 4; none when it
// overflows.
std::optional<std::uint64_t> end_tick(std::uint64_t start, std::uint32_t frames, std::uint32_t rate);

// The set-up's checks in order, the first failure being the error; the frames directory beside
// the output file ("{stem}-frames") on success. Writes nothing.
[[nodiscard]] Result<std::filesystem::path> check(const Request& request);

// The first line of frames.txt.
inline constexpr std::string_view frames_header =
    "# request-frame metadata; asynchronous GPU readback; virtual clock, not monitor FPS";
inline constexpr std::string_view stopped_early = "motion capture stopped before its requested frames";

// The name of frame `index` in the frames directory: "frame_0000.png" and on.
std::string frame_name(std::uint32_t index);

// Checks, makes the frames directory (one level) with frames.txt in it, prints the configuration
// line, inserts `Motion` and adds the capture system to the per-frame update.
[[nodiscard]] Result<> install(quor_engine::App& app, const Request& request);

// Once a frame: from the start tick on, requests the next frame of the target until all are
// requested; a drive that stops before then ends the run with `stopped_early`.
quor_engine::SystemFn capture_system();
// The drive as the capture reads it: its tick count and whether it has stopped; none without a
// drive. The plain system reads `Driving`.
struct DriveClock {
  std::uint64_t ticks = 0;
  bool stopped = false;
};
using DriveRead = std::function<std::optional<DriveClock>(const quor_engine::ecs::World&)>;
quor_engine::SystemFn capture_system(DriveRead read);

// The error of a run that ends before every frame is written.
[[nodiscard]] Result<> finish(const Motion& motion);

}  // namespace quor_app::motion_capture
