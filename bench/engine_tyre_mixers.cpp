#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "quor_base/result.hpp"
#include "quor_engine/testing/allocation_count.hpp"
#include "quor_fixtures/core/temp_dir.hpp"
#include "quor_fixtures/install/sample_install.hpp"
#include "quor_tools/audio/engine/engine_audio_continuous.hpp"
#include "quor_tools/audio/tyre_mixer.hpp"

namespace {

namespace eac = quor_tools::engine_audio_continuous;
namespace tyre = quor_tools::tyre_audio;
namespace count = quor_engine::testing::allocation_count;

// The player's engine (the sample's "lac" through its built model, with its mechanical voices) and the tyres of a field of 20
// cars, each wheel with its five surface voices sounding, mixed at 48000 Hz: `times_real_time` is
// the seconds of sound made per second of work; `allocations` counts what the mixing allocated
// (it must stay 0).
void engine_and_tyres(benchmark::State& state) {
  quor_fixtures::TempDir dir;
  if (!quor_fixtures::sample_install::write(dir.path())) {
    state.SkipWithError("sample installation not written");
    return;
  }
  const auto engine_bank = quor_base::must(eac::Bank::default_engine(dir.path()));
  const auto tyre_bank = quor_base::must(tyre::Bank::load(dir.path()));
  const auto mech = quor_base::must(quor_tools::mech_audio::Bank::load(dir.path(), engine_bank->setup.mech_bank));
  eac::Mixer engine(engine_bank, mech);
  quor_tools::mech_audio::Levels near;
  near.distances = {1.0f, 1.0f, 1.0f, 1.0f};
  engine.set_levels(near);
  std::vector<tyre::Mixer> tyres;
  for (int car = 0; car < 20; ++car) tyres.emplace_back(tyre_bank, eac::output_rate);
  tyre::Voices voices{};
  for (auto& wheel : voices) {
    for (std::size_t s = 0; s < tyre::kick_slot; ++s) {
      wheel[s] = {1, s % tyre_bank->samples.size(), 1, -12.0f, 1.0f + 0.1f * static_cast<float>(s)};
    }
  }
  const std::array<float, 4> bus = {0.0f, 0.0f, 0.0f, 0.0f};
  constexpr std::size_t frames = 4096;
  std::vector<float> out(frames);
  std::chrono::duration<double> spent{0};
  std::size_t allocations = 0;
  std::size_t n = 0;
  for (auto _ : state) {
    count::begin(count::Scope::all_threads);
    const auto started = std::chrono::steady_clock::now();
    for (std::size_t f = 0; f < frames; ++f, ++n) {
      // A slow rise and fall of the engine speed, so that the schedule keeps moving.
      const float revs = 0.3f + 0.6f * static_cast<float>((n / 48000) % 2 == 0 ? n % 48000 : 48000 - n % 48000) / 48000.0f;
      // Gear changes and lifts every few seconds keep the mechanical voices starting.
      const std::uint32_t gear = 2 + static_cast<std::uint32_t>((n / 96000) % 3);
      const float throttle = (n / 24000) % 4 == 3 ? 0.0f : 0.9f;
      float sum = engine.sample({revs, throttle, 1, gear, true});
      for (tyre::Mixer& mixer : tyres) sum += mixer.sample(voices, bus, true);
      out[f] = sum;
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

BENCHMARK(engine_and_tyres)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
