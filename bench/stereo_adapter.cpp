#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <memory>

#include "quor_app/audio/stereo.hpp"

namespace {

namespace cells = quor_engine::audio::cells;

// A decoder shaped like the car sounds: one call per sample, a little arithmetic.
struct Tone {
  float phase = 0.0f;
  float next() {
    phase += 0.05f;
    if (phase > 6.2831855f) phase -= 6.2831855f;
    return std::sin(phase);
  }
};

// Output pairs per second of an AI car's engine: resampled by a Doppler input that moves, panned
// by a gain pair. `times_real_time` is the rate as a multiple of the 48,000 pairs a second the
// output needs.
void stereo_with_doppler(benchmark::State& state) {
  auto gains = std::make_shared<cells::F32Pair>(0.7f, 0.3f);
  auto doppler = std::make_shared<cells::F32>(1.1f);
  quor_app::stereo::Stereo<Tone> stereo(Tone{}, gains, doppler);
  constexpr int pairs = 4800;
  const auto started = std::chrono::steady_clock::now();
  float sum = 0.0f;
  for (auto _ : state) {
    for (int i = 0; i < pairs; ++i) {
      sum += stereo.next();
      sum += stereo.next();
    }
    doppler->store(doppler->load() > 1.2f ? 0.9f : doppler->load() + 0.01f);
    benchmark::DoNotOptimize(sum);
  }
  const std::chrono::duration<double> spent = std::chrono::steady_clock::now() - started;
  const double made = static_cast<double>(state.iterations()) * pairs;
  state.counters["pairs_per_second"] = made / spent.count();
  state.counters["times_real_time"] = made / spent.count() / 48000.0;
}
BENCHMARK(stereo_with_doppler)->Unit(benchmark::kMicrosecond);

}  // namespace
