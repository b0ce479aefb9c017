#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "quor_engine/app/app.hpp"

// The graphics benchmark: the wall-clock interval between consecutive frames of a rendered run,
// after a warm-up, summarised once in one trace line with the raw samples after it.
namespace quor_app::graphics_benchmark {

inline constexpr std::uint32_t warmup_frames = 240;

struct Summary {
  std::size_t samples = 0;
  double mean_ms = 0.0;
  double p50_ms = 0.0;
  double p95_ms = 0.0;
  double p99_ms = 0.0;
  double max_ms = 0.0;
  std::size_t over_16_667_ms = 0;
  std::size_t over_33_333_ms = 0;
  double interval_rate_hz = 0.0;
};

// The figures of a non-empty set of samples in milliseconds.
Summary summarize(std::span<const double> samples);
// "graphics_benchmark version=1 scope=main_schedule_wall_interval warmup_frames=240 ..."
std::string summary_line(const Summary& summary);
// "graphics_benchmark_samples_ms [..]" with the samples in measurement order.
std::string samples_line(std::span<const double> samples);

struct Benchmark {
  explicit Benchmark(std::uint32_t target_samples) : target(target_samples) { samples.reserve(target); }

  std::vector<double> samples;
  std::optional<std::chrono::steady_clock::time_point> last;
  std::uint32_t frames = 0;
  std::uint32_t target = 0;
  bool done = false;

  // One frame seen at `now`. Returns the two lines (summary, samples) in the frame that
  // completes the measurement; they are printed by `measure`.
  std::optional<std::pair<std::string, std::string>> frame(std::chrono::steady_clock::time_point now);
};

// Inserts a Benchmark with the given target and adds `measure` to the last stage.
void install(quor_engine::App& app, std::uint32_t count);
// Once per frame, in the last stage.
quor_engine::SystemResult measure(quor_engine::ecs::World& world);

}  // namespace quor_app::graphics_benchmark
