#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "quor_tools/runtime/perf.hpp"

namespace quor_engine {
class App;
namespace ecs {
class World;
}
}  // namespace quor_engine

// The wall time of the main world's frame and of the render world's frame, added to the
// performance totals that QUOR_PERF_TIMING switches on, with their report every 600 frames and
// at the run's end.
namespace quor_app::perf_timing {

// A start instant that one thread sets and another may take (the main and render worlds).
struct Started {
  std::mutex lock;
  std::optional<std::chrono::steady_clock::time_point> at;
  void set(std::chrono::steady_clock::time_point now);
};

// MAIN_STARTED and RENDER_STARTED: the frames' start instants.
Started& main_started() noexcept;
Started& render_started() noexcept;

// Takes the instant out of `start`; when there was one, adds the time since it to `slot` of the
// totals as one timing. Without an instant it adds nothing.
void stop(Started& start, quor_tools::perf::Stage slot);

// One end of a main frame: stops the main frame's timing, counts the frame and, on every 600th
// frame or when the application is asked to exit, returns "{report} frames={count}".
struct MainEnd {
  std::uint32_t frames = 0;
  std::optional<std::string> frame_end(bool exiting);
};

// QUOR_CPU_CLUSTERING asks for the lights to be clustered on the CPU: ours always are, so it
// changes nothing. With timing on, adds the main frame's start (first stage) and end (last
// stage) and the render frame's start (extract) and end (clean-up).
void install(quor_engine::App& app);

}  // namespace quor_app::perf_timing
