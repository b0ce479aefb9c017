/*
 * Measures the wall time between frames and reduces it to two text lines. The system added by
 * install calls Benchmark::frame with the current steady clock time once per run. That method
 * drops the warm-up, gathers intervals up to the target, then hands them to summarize and the two
 * line builders. All state sits in the Benchmark resource, whose done flag makes the report a
 * one-time event.
 */
#include "quor_app/trials/graphics_benchmark.hpp"

#include <algorithm>
#include <cmath>

#include "quor_base/text/text.hpp"
#include "quor_base/trace.hpp"
#include "quor_engine/app/system_params.hpp"
#include "quor_engine/app/time.hpp"

namespace quor_app::graphics_benchmark {

namespace {

// Nearest-rank percentile without interpolation, so the result is a measured sample. For 10
// values, p 0.5 gives ceil(5) - 1 = index 4 and p 0.95 gives ceil(9.5) - 1 = index 9. The input
// must be sorted and non-empty, as size() - 1 would wrap at zero.
double percentile(const std::vector<double>& sorted, double p) {
  const double rank = std::ceil(static_cast<double>(sorted.size()) * p) - 1.0;
  const std::size_t index = rank < 0.0 ? 0 : static_cast<std::size_t>(rank);
  return sorted[std::min(index, sorted.size() - 1)];
}

}  // namespace

Summary summarize(std::span<const double> samples) {
  Summary out;
  if (samples.empty()) return out;
  // Sorts a copy, because the caller still prints the samples in measurement order.
  std::vector<double> sorted(samples.begin(), samples.end());
  std::sort(sorted.begin(), sorted.end());
  out.samples = sorted.size();
  double sum = 0.0;
  for (const double v : sorted) sum += v;
  out.mean_ms = sum / static_cast<double>(sorted.size());
  out.p50_ms = percentile(sorted, 0.5);
  out.p95_ms = percentile(sorted, 0.95);
  out.p99_ms = percentile(sorted, 0.99);
  out.max_ms = sorted.back();
  // The limit is the unrounded 1000/60 and the comparison is strict, so an interval of exactly one
  // 60 Hz period is not counted.
  out.over_16_667_ms = static_cast<std::size_t>(std::ranges::count_if(sorted, [](double v) { return v > 1000.0 / 60.0; }));
  out.over_33_333_ms = static_cast<std::size_t>(std::ranges::count_if(sorted, [](double v) { return v > 1000.0 / 30.0; }));
  // The rate comes from the mean interval, not from averaging per-frame rates: a mean of 5.5 ms
  // gives 181.818 Hz.
  out.interval_rate_hz = 1000.0 / out.mean_ms;
  return out;
}

std::string summary_line(const Summary& s) {
  using quor_base::text::fixed;
  return "graphics_benchmark version=1 scope=main_schedule_wall_interval warmup_frames=" +
         std::to_string(warmup_frames) + " samples=" + std::to_string(s.samples) + " mean_ms=" + fixed(s.mean_ms, 6) +
         " p50_ms=" + fixed(s.p50_ms, 6) + " p95_ms=" + fixed(s.p95_ms, 6) + " p99_ms=" + fixed(s.p99_ms, 6) +
         " max_ms=" + fixed(s.max_ms, 6) + " over_16_667_ms=" + std::to_string(s.over_16_667_ms) +
         " over_33_333_ms=" + std::to_string(s.over_33_333_ms) + " interval_rate_hz=" + fixed(s.interval_rate_hz, 6);
}

std::string samples_line(std::span<const double> samples) {
  return "graphics_benchmark_samples_ms " + quor_base::text::list(samples);
}

std::optional<std::pair<std::string, std::string>> Benchmark::frame(std::chrono::steady_clock::time_point now) {
  if (done) return std::nullopt;
  // Kept before last is overwritten. Warm-up frames update last too, so frame 241 already yields a
  // sample, measured from frame 240.
  const auto previous = last;
  last = now;
  ++frames;
  if (frames <= warmup_frames) return std::nullopt;
  if (previous) {
    const auto interval = std::chrono::duration_cast<quor_engine::time::Duration>(now - *previous);
    samples.push_back(quor_engine::time::milliseconds(interval));
  }
  // A target of 0 never completes (the option parser allows 1..3600).
  if (target == 0 || samples.size() < target) return std::nullopt;
  done = true;
  return std::pair{summary_line(summarize(samples)), samples_line(samples)};
}

void install(quor_engine::App& app, std::uint32_t count) {
  app.world().insert_resource(Benchmark(count));
  app.add_system(quor_engine::Stage::last, "graphics_benchmark::measure", measure);
}

quor_engine::SystemResult measure(quor_engine::ecs::World& world) {
  // Read first: a finished benchmark is not written again.
  return quor_engine::with_resources([](quor_engine::ecs::World& w, const Benchmark& benchmark) {
    if (benchmark.done) return;
    auto lines = w.resource_mut<Benchmark>()->frame(std::chrono::steady_clock::now());
    if (lines) {
      quor_base::trace::line(lines->first);
      quor_base::trace::line(lines->second);
    }
  })(world);
}

}  // namespace quor_app::graphics_benchmark
