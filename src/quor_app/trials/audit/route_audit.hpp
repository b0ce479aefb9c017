#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "quor_app/core/result.hpp"
#include "quor_engine/app/app.hpp"
#include "quor_engine/assets/image.hpp"

// The route audit (QUOR_ROUTE_AUDIT=DIR): pictures of a rendered drive at five fixed fractions
// of a lap, each from the chase view and, when the car has one, the cockpit ("head-cam") view,
// measured for black, dark and magenta pixels and saved at half size into DIR; the run ends
// once every picture is answered.
namespace quor_app::route_audit {

using P3 = std::array<float, 3>;

inline constexpr std::array<float, 5> fractions{0.08f, 0.27f, 0.46f, 0.65f, 0.84f};
inline constexpr std::uint32_t settle = 12;  // frames in a view before its picture
inline constexpr float lap_seconds = 60.0f;
inline constexpr float tick_seconds = 0.016f;
inline constexpr std::uint64_t stall_tick = 1500;
inline constexpr float stall_distance = 1.0f;
inline constexpr std::uint64_t report_period = 1000;
inline constexpr std::uint32_t scale = 2;

struct Phase {
  enum class Kind : std::uint8_t { Driving, Chase, Cockpit };
  Kind kind = Kind::Driving;
  std::uint32_t frames = 0;  // the countdown of Chase and Cockpit
  friend bool operator==(const Phase&, const Phase&) = default;
};
// "Driving", "Chase(12)", "Cockpit(3)".
std::string debug(const Phase& phase);

// What one frame of `shoot` reads.
struct Frame {
  std::uint64_t tick = 0;
  P3 position{};
  bool lap_clock = false;  // the player's lap clock runs: distance counts
  bool cameras = false;    // the camera views exist
  bool target = false;     // the capture has a target image
  std::size_t viewers = 0;  // root interface nodes
  bool one_viewer = false;  // exactly one viewer camera
  std::size_t active_view = 0;
  std::optional<std::size_t> cockpit;  // the first "head-cam" view
  P3 eye{};
  std::uint64_t frame = 0;  // the engine's frame count
};

// What the frame asks of the world.
struct Actions {
  std::vector<std::filesystem::path> pictures;  // in order
  std::optional<std::size_t> select;            // the view to show next
  std::optional<std::uint8_t> exit;             // the run ends with this code
};

struct Audit {
  std::optional<std::size_t> saved_view;
  std::filesystem::path directory;
  std::optional<float> length;
  std::optional<P3> previous;
  Phase phase;
  std::size_t next = 0;
  std::uint64_t last_report = 0;
  std::uint32_t shots = 0;
  std::uint32_t saved = 0;
  std::uint32_t failed = 0;  // pictures that could not be measured or saved
  float driven = 0.0f;
  bool done = false;

  // None without QUOR_ROUTE_AUDIT; else the audit over that folder (made with its parents), its
  // length `length` when `use_length` is set and it is above 0, after the enabled line.
  [[nodiscard]] static Result<std::optional<Audit>> from_env(bool use_length, float length);
  // The same over a folder given directly.
  [[nodiscard]] static Result<Audit> create(const std::filesystem::path& directory, std::optional<float> length);

  // One frame of `shoot` past the hiding of the interface.
  Actions frame(const Frame& f);

  // A picture has been answered: measured and saved, or failed.
  void answered(bool saved_ok);
};

// The measures of a picture reduced to half its width and height.
struct Metrics {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgb;  // the reduced picture
  float black = 0.0f;
  float dark = 0.0f;
  float black_blob = 0.0f;
  float magenta = 0.0f;
  float mean = 0.0f;
  float top = 0.0f;
  std::array<std::size_t, 4> blob_box{};  // min column, min row, max column, max row
};
// `rgba` holds width x height RGBA8 pixels.
Metrics metrics(std::span<const std::uint8_t> rgba, std::uint32_t width, std::uint32_t height);
std::string metrics_line(const std::filesystem::path& path, const Metrics& m);

// Measures and saves one captured picture at `path`, logging a failure; true when it is saved.
bool keep(const std::filesystem::path& path, const quor_engine::image::Image& image);

// Inserts the audit and its system when QUOR_ROUTE_AUDIT is set.
[[nodiscard]] Result<> install(quor_engine::App& app);

quor_engine::SystemFn shoot();

}  // namespace quor_app::route_audit
