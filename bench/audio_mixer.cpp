#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "quor_base/result.hpp"
#include "quor_engine/audio/cells.hpp"
#include "quor_engine/audio/mixer.hpp"
#include "quor_engine/audio/source.hpp"

namespace {

namespace audio = quor_engine::audio;

// Shaped like the sound decoders: one call per sample, a shared level read every 64 samples,
// a little arithmetic per sample.
struct Tone {
  const audio::cells::F32* level;
  float step;
  float phase = 0.0f;
  float held = 0.0f;
  std::uint64_t counter = 0;
  float next() {
    if (counter++ % 64 == 0) held = level->load();
    phase += step;
    if (phase > 6.2831855f) phase -= 6.2831855f;
    return std::sin(phase) * held;
  }
};

// The mixer's cost for 1, 8 and 32 playing sinks, filling the device's 1024-frame buffers.
// `cost_of_real_time` is the wall time spent mixing per second of sound (0.01 is 1 % of one
// core); `times_real_time` its inverse.
void mixer_cost(benchmark::State& state) {
  const auto sinks = static_cast<int>(state.range(0));
  audio::mixer::Mixer mixer;
  const audio::cells::F32 level(0.5f);
  for (int i = 0; i < sinks; ++i) {
    const float step = 0.05f + 0.01f * static_cast<float>(i);
    quor_base::must(mixer.play(audio::source::mono(Tone{&level, step}), std::make_shared<audio::sink::State>()));
  }
  mixer.commit();
  constexpr std::size_t frames = 1024;
  std::vector<float> out(frames * audio::source::channels);
  const auto started = std::chrono::steady_clock::now();
  for (auto _ : state) {
    mixer.mix(out);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  const std::chrono::duration<double> spent = std::chrono::steady_clock::now() - started;
  const double sound_seconds = static_cast<double>(state.iterations()) * frames / audio::source::rate;
  state.counters["cost_of_real_time"] = spent.count() / sound_seconds;
  state.counters["times_real_time"] = sound_seconds / spent.count();
}
BENCHMARK(mixer_cost)->Arg(1)->Arg(8)->Arg(32)->Unit(benchmark::kMicrosecond);

}  // namespace
