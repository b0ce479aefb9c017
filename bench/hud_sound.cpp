#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "quor_app/audio/hud_sound.hpp"
#include "quor_engine/audio/source.hpp"
#include "quor_engine/testing/allocation_count.hpp"
#include "quor_fixtures/audio/sound_mix_writer.hpp"

namespace {

namespace hud = quor_tools::hud_audio;
namespace count = quor_engine::testing::allocation_count;

// A race bank of looping tones: every cue has a voice's worth of sound that never ends, so the
// 20 polyphonic voices and the 2 monophonic slots all play.
std::shared_ptr<const hud::Bank> looping_bank() {
  auto bank = std::make_shared<hud::Bank>();
  for (int i = 0; i < 4; ++i) {
    std::vector<float> values;
    for (const std::int16_t v : quor_fixtures::sound_mix::tone(22050, 400.0f + 100.0f * static_cast<float>(i), 22050, 8000)) {
      values.push_back(static_cast<float>(v) / 32768.0f);
    }
    bank->sounds.push_back({std::make_shared<const std::vector<float>>(std::move(values)), 1, 22050, true});
  }
  bank->effects["low_UDLR_move"] = {{0, 1, 2}, -6.0f, 1.1f, false};
  bank->effects["low_item_discrete"] = {{3}, -3.0f, 0.9f, true};
  return bank;
}

// The HUD decoder with all 22 voices sounding, filling the device's 1024-frame buffers through
// the per-sample adapter. `times_real_time` is the seconds of sound made per second of work;
// `allocations` counts what the decoder allocated while filling (it must stay 0).
void hud_voices(benchmark::State& state) {
  auto [sender, receiver] = quor_engine::audio::channel::unbounded<hud::Cue>();
  auto level = std::make_shared<quor_engine::audio::cells::F32>(-6.0f);
  for (int i = 0; i < 20; ++i) (void)sender.send({hud::Kind::move, 0});
  for (int i = 0; i < 2; ++i) (void)sender.send({hud::Kind::item, 0});
  auto decoder = quor_engine::audio::source::per_sample(
      quor_app::hud_sound::Decoder(looping_bank(), std::move(receiver), level));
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
  const double sound_seconds = static_cast<double>(state.iterations()) * frames / quor_engine::audio::source::rate;
  state.counters["times_real_time"] = sound_seconds / spent.count();
  state.counters["allocations"] = static_cast<double>(counts.allocations);
}
BENCHMARK(hud_voices)->Unit(benchmark::kMicrosecond);

}  // namespace
