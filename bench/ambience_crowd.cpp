#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "quor_app/audio/ambience_sound.hpp"
#include "quor_app/audio/crowd_sound.hpp"
#include "quor_engine/audio/source.hpp"
#include "quor_engine/testing/allocation_count.hpp"

namespace {

namespace count = quor_engine::testing::allocation_count;
namespace source = quor_engine::audio::source;

// Two looping tones, one of them stereo, at the rates the banks are recorded at.
std::shared_ptr<const std::vector<quor_tools::ambience_audio::Sound>> sounds() {
  auto list = std::make_shared<std::vector<quor_tools::ambience_audio::Sound>>();
  std::vector<float> mono(22050), stereo(2 * 22050);
  for (std::size_t i = 0; i < mono.size(); ++i) mono[i] = std::sin(static_cast<float>(i) * 0.05f) * 0.3f;
  for (std::size_t i = 0; i < stereo.size(); ++i) stereo[i] = std::sin(static_cast<float>(i) * 0.03f) * 0.3f;
  list->push_back({std::make_shared<const std::vector<float>>(std::move(mono)), 1, 22050, true});
  list->push_back({std::make_shared<const std::vector<float>>(std::move(stereo)), 2, 22050, true});
  return list;
}

// Fills the device's 1024-frame buffers; `times_real_time` is the seconds of sound made per second
// of work, `allocations` what the decoder allocated meanwhile (it must stay 0).
template <class Make>
void run(benchmark::State& state, Make make) {
  auto decoder = make();
  constexpr std::size_t frames = 1024;
  std::vector<float> out(frames * 2);
  count::begin(count::Scope::all_threads);
  const auto started = std::chrono::steady_clock::now();
  for (auto _ : state) {
    decoder->fill(out);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  const std::chrono::duration<double> spent = std::chrono::steady_clock::now() - started;
  const auto counts = count::end();
  const double sound_seconds = static_cast<double>(state.iterations()) * frames / source::rate;
  state.counters["times_real_time"] = sound_seconds / spent.count();
  state.counters["allocations"] = static_cast<double>(counts.allocations);
}

// The ambience mixer with all 96 voices playing.
void ambience_96_voices(benchmark::State& state) {
  namespace a = quor_app::ambience_sound;
  auto [sender, receiver] = quor_engine::audio::channel::unbounded<a::Message>();
  for (std::size_t v = 0; v < 96; ++v) {
    sender.send(a::Start{v, v % 2, true});
    sender.send(a::Level{v, {0.6f, 0.4f}, 0.1f});
  }
  run(state, [&] { return source::per_sample(a::Decoder(sounds(), std::move(receiver))); });
}
BENCHMARK(ambience_96_voices)->Unit(benchmark::kMicrosecond);

// The crowd with all 35 voices playing, each with its own rate and Doppler shift.
void crowd_35_voices(benchmark::State& state) {
  namespace c = quor_app::crowd_sound;
  auto [sender, receiver] = quor_engine::audio::channel::unbounded<c::Message>();
  for (std::size_t v = 0; v < 35; ++v) {
    sender.send(c::Start{v, v % 2, true, 0.95f + 0.003f * static_cast<float>(v)});
    sender.send(c::Update{v, 0.1f, 1.02f, {0.6f, 0.4f}});
  }
  run(state, [&] { return source::per_sample(c::Decoder(sounds(), std::move(receiver))); });
}
BENCHMARK(crowd_35_voices)->Unit(benchmark::kMicrosecond);

}  // namespace
