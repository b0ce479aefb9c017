#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "quor_app/scene/sky/sky_inputs.hpp"
#include "quor_engine/app/app.hpp"
#include "quor_engine/assets/assets.hpp"
#include "quor_engine/assets/image.hpp"
#include "quor_engine/ecs/entity.hpp"
#include "quor_engine/render/view.hpp"

// The water's cube probes: once, shortly after the race starts, six cameras per probe render the
// scene around its origin (without the water itself and without sun shadows) into face images,
// the faces are copied into the probe's cube, and the water reflects that cube from then on.
// Several installers may add probes; they share one capture.
namespace quor_app::water_probe {

using Point = std::array<float, 3>;
using ImageHandle = quor_engine::assets::Handle<quor_engine::image::Image>;

inline constexpr std::uint32_t size = 128;
inline constexpr float far = 2000.0f;
inline constexpr float near = 0.1f;
// What the cubes hold until the first copy, and what the face cameras clear to (linear).
inline constexpr std::array<float, 4> fill{0.2f, 0.2f, 0.2f, 1.0f};

struct Probes {
  std::vector<Point> origins;
  std::vector<ImageHandle> cubes;
  std::vector<std::array<ImageHandle, 6>> faces;
  std::shared_ptr<std::atomic<std::uint64_t>> copies = std::make_shared<std::atomic<std::uint64_t>>(0);
  bool active = false;
};

enum class State : std::uint8_t { waiting = 0, capturing = 1, done = 2 };

struct Capture {
  std::vector<quor_engine::ecs::Entity> suns;  // whose shadows were switched off
  std::vector<std::pair<quor_engine::ecs::Entity, std::optional<quor_engine::render::view::Visibility>>> hidden;
  std::uint32_t frames = 0;
  bool dump = false;
  State state = State::waiting;
};

// Markers: a capture camera; a water entity, hidden while the probes capture.
struct Face {};
struct WaterSurface {};
// The render side's copy of one probe's faces into its cube while the capture runs.
struct Copier {};

// QUOR_WATER_PROBE_DUMP: only "1" dumps.
bool dump_on(const std::optional<std::string>& value);

// "water_probe probes={} size=128 far=2000 origins=[[x, y, z], ...]".
std::string probes_line(const std::vector<Point>& origins);

// Makes a cube and six faces per origin, prints the probes' line and adds them to `Probes`
// (inserting it with `Capture`, `SkyCentre` and `capture` the first time). Without origins it
// does nothing. Returns the cubes, in origin order; a run without an image store keeps the
// origins, gives no cubes and captures nothing.
std::vector<ImageHandle> install(quor_engine::App& app, const std::vector<Point>& origins);

// The probes' cube, filled with `fill`, and a face target.
quor_engine::image::Image cube_image();
quor_engine::image::Image face_image();

// Each frame until the capture is done: starts it once the warm-up allows and one viewer camera
// exists, waits for the copies, then puts everything back.
quor_engine::SystemResult capture(quor_engine::ecs::World& world);

inline constexpr std::string_view capture_label = "quor_app::water_probe::capture";
// The warm-up's limits the capture waits for in its restore phase.
inline constexpr std::uint32_t quiet_frames = 7;
inline constexpr std::uint32_t warmup_frames = 900;
inline constexpr std::uint64_t wanted_copies = 2;
// Without a warm-up the capture ends after this many frames.
inline constexpr std::uint32_t plain_frames = 119;

}  // namespace quor_app::water_probe
