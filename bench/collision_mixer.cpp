#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "quor_engine/testing/allocation_count.hpp"
#include "quor_fixtures/audio/sound_mix_writer.hpp"
#include "quor_tools/audio/collision_mixer.hpp"

namespace {

namespace ca = quor_tools::collision_audio;
namespace count = quor_engine::testing::allocation_count;

// A bank of 52 one-second tones at 22050 Hz, one variety each, so that 32 one-shots and 20 loops
// all sound for the whole measure.
std::shared_ptr<const ca::Bank> bank() {
  auto out = std::make_shared<ca::Bank>();
  for (int i = 0; i < 52; ++i) {
    std::vector<float> values;
    for (const std::int16_t v : quor_fixtures::sound_mix::tone(22050, 100.0f + 20.0f * static_cast<float>(i), 22050, 8000)) {
      values.push_back(static_cast<float>(v) / 32768.0f);
    }
    out->sounds.push_back({std::make_shared<const std::vector<float>>(std::move(values)), 1, 22050, i >= 32});
    out->varieties["v" + std::to_string(i)] = {{static_cast<std::size_t>(i)}};
  }
  return out;
}

// 32 one-shots and 20 loops mixed at 48000 Hz: `times_real_time` is the seconds of sound made per
// second of work; `allocations` counts what the mixing allocated (it must stay 0). The one-shots
// are started again as they end, outside the counted mixing.
void collision_voices(benchmark::State& state) {
  ca::Mixer mixer(bank(), 48000);
  for (int i = 32; i < 52; ++i) mixer.looped(static_cast<std::size_t>(i - 32), "v" + std::to_string(i), {0.5f, 0.5f}, 1.1f, 0.7f);
  std::vector<std::string> names;
  for (int i = 0; i < 32; ++i) names.push_back("v" + std::to_string(i));
  constexpr std::size_t frames = 1024;
  std::vector<float> out(frames * 2);
  std::chrono::duration<double> spent{0};
  std::size_t allocations = 0;
  for (auto _ : state) {
    for (std::size_t k = mixer.shots().size(); k < 32; ++k) mixer.start(names[k], {0.5f, 0.5f}, 0.9f, 0.5f);
    count::begin(count::Scope::all_threads);
    const auto started = std::chrono::steady_clock::now();
    for (std::size_t f = 0; f < frames; ++f) {
      const auto [l, r] = mixer.sample();
      out[2 * f] = l;
      out[2 * f + 1] = r;
    }
    spent += std::chrono::steady_clock::now() - started;
    allocations += count::end().allocations;
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  const double sound_seconds = static_cast<double>(state.iterations()) * frames / 48000.0;
  state.counters["times_real_time"] = sound_seconds / spent.count();
  state.counters["allocations"] = static_cast<double>(allocations);
}
BENCHMARK(collision_voices)->Unit(benchmark::kMicrosecond);

}  // namespace
