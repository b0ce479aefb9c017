#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "quor_app/audio/engine_sound.hpp"
#include "quor_base/result.hpp"
#include "quor_engine/testing/allocation_count.hpp"
#include "quor_fixtures/core/temp_dir.hpp"
#include "quor_fixtures/install/sample_install.hpp"

namespace {

namespace es = quor_app::engine_sound;
namespace eac = quor_tools::engine_audio_continuous;
namespace count = quor_engine::testing::allocation_count;

// `state.range(0)` engine sources (the sample's "lac"), each its decoder in the stereo adapter as
// the audio output runs it, the AI cars' with their Doppler shift, filled in blocks of 1024
// frames with a new control every 768 frames: `times_real_time` is the seconds of sound made per
// second of work; `allocations` counts what the filling allocated (it must stay 0).
void engine_sources(benchmark::State& state) {
  quor_fixtures::TempDir dir;
  if (!quor_fixtures::sample_install::write(dir.path())) {
    state.SkipWithError("sample installation not written");
    return;
  }
  const auto bank = quor_base::must(eac::Bank::default_engine(dir.path()));
  const auto cars = static_cast<std::size_t>(state.range(0));
  std::vector<es::EngineSource> sources;
  std::vector<std::unique_ptr<quor_engine::audio::source::Decoder>> decoders;
  for (std::size_t car = 0; car < cars; ++car) {
    es::EngineSource s{bank,
                       es::mailbox(),
                       std::make_shared<quor_engine::audio::cells::F32Pair>(-14.0f, -7.0f),
                       std::make_shared<es::Flag>(0),
                       std::make_shared<quor_engine::audio::cells::F32Pair>(0.8f, 0.6f),
                       std::make_shared<quor_engine::audio::cells::F32>(1.0f),
                       car == 0 ? nullptr : std::make_shared<quor_engine::audio::cells::F32>(1.02f),
                       nullptr,
                       car == 0};
    decoders.push_back(s.decoder());
    sources.push_back(std::move(s));
  }
  constexpr std::size_t frames = 1024;
  std::vector<float> block(2 * frames);
  std::vector<float> mix(2 * frames);
  std::chrono::duration<double> spent{0};
  std::size_t allocations = 0;
  std::uint64_t made = 0;
  std::uint64_t next_control = 0;
  for (auto _ : state) {
    // The game side's sends, one per 768 frames made, outside the count: the audio thread's work
    // is what is measured.
    while (next_control <= made) {
      const float revs = 0.3f + 0.6f * static_cast<float>((next_control / 768) % 200) / 200.0f;
      for (const auto& s : sources) es::send(*s.mailbox, {revs, 0.8f, 1, 3, true}, 0);
      next_control += 768;
    }
    count::begin(count::Scope::all_threads);
    const auto started = std::chrono::steady_clock::now();
    std::fill(mix.begin(), mix.end(), 0.0f);
    for (auto& decoder : decoders) {
      decoder->fill(block);
      for (std::size_t i = 0; i < block.size(); ++i) mix[i] += block[i];
    }
    spent += std::chrono::steady_clock::now() - started;
    allocations += count::end().allocations;
    made += frames;
    benchmark::DoNotOptimize(mix.data());
    benchmark::ClobberMemory();
  }
  const double sound_seconds = static_cast<double>(state.iterations()) * frames / 48000.0;
  state.counters["times_real_time"] = sound_seconds / spent.count();
  state.counters["allocations"] = static_cast<double>(allocations);
}

BENCHMARK(engine_sources)->Arg(1)->Arg(20)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
