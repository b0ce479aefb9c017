#pragma once

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <unistd.h>

#include "quor_app/input/actions.hpp"
#include "quor_app/input/sample.hpp"
#include "quor_app/race/tick/drive_tick.hpp"
#include "quor_tools/runtime/parallel.hpp"

// What the benchmarks of headless drives share: standard output discarded while they tick (the
// drive's records are written, as a run writes them, but are not what is measured), the
// wall-clock time of the timed ticks, and the rates they report.
namespace quor_bench {

// The simulation's own pace: a tick is 0.016 s of race.
inline constexpr double real_time_ticks_per_second = 62.5;

// Standard output goes to /dev/null while it lives.
class Discarded {
 public:
  Discarded() {
    std::fflush(stdout);
    saved_ = ::dup(1);
    sink_ = std::freopen("/dev/null", "w", stdout);
  }
  ~Discarded() {
    std::fflush(stdout);
    if (sink_ != nullptr) ::dup2(saved_, 1);
    ::close(saved_);
  }
  Discarded(const Discarded&) = delete;
  Discarded& operator=(const Discarded&) = delete;

 private:
  int saved_ = -1;
  std::FILE* sink_ = nullptr;
};

// Ticks per second of wall-clock time (the shared world works on the compute pool's threads
// too), that rate over the 62.5 ticks a second of a race in real time, and the pool's workers.
inline void rate_counters(benchmark::State& state, std::uint64_t ticks, double seconds) {
  const double rate = seconds > 0.0 ? static_cast<double>(ticks) / seconds : 0.0;
  state.counters["ticks_per_second"] = rate;
  state.counters["of_real_time"] = rate / real_time_ticks_per_second;
  state.counters["workers"] = static_cast<double>(quor_tools::parallel::workers());
}

// The wall-clock time of the timed ticks alone.
class Stopwatch {
 public:
  void start() { from_ = std::chrono::steady_clock::now(); }
  void stop() { seconds_ += std::chrono::duration<double>(std::chrono::steady_clock::now() - from_).count(); }
  double seconds() const { return seconds_; }

 private:
  std::chrono::steady_clock::time_point from_;
  double seconds_ = 0.0;
};

// A drive ticked as a headless run ticks it, with no input, counting and timing the ticks.
struct TimedTicks {
  quor_app::input::Actions actions;
  quor_app::input::ShiftQueue shifts;
  quor_app::InputLog log;
  Stopwatch watch;
  std::uint64_t ticks = 0;

  // One tick. False when the drive stopped: the output is given back and the benchmark ends
  // with the stop message.
  bool tick(benchmark::State& state, quor_app::Driving& driving, std::optional<Discarded>& quiet) {
    watch.start();
    quor_app::tick(driving, actions, shifts, log);
    watch.stop();
    if (driving.stop_message) {
      const std::string message = *driving.stop_message;
      quiet.reset();
      state.SkipWithError(message.c_str());
      return false;
    }
    ++ticks;
    return true;
  }
};

}  // namespace quor_bench
