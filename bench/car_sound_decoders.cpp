/*
 * Measures how fast the collision and tyre decoders make sound, one tick of 768 stereo frames per
 * iteration. Each benchmark first hands over the tick's input, through a channel for collisions
 * and through shared frames for tyres, then pulls the tick's samples. Only the pulling is added to
 * `spent`, so the counter leaves the input out, while the library's own time per iteration
 * includes it. Both use the same banks, loaded on first use.
 */
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "quor_app/audio/collision_sound.hpp"
#include "quor_app/audio/tyre_sound.hpp"
#include "quor_fixtures/core/temp_dir.hpp"
#include "quor_fixtures/install/sample_install.hpp"

namespace {

namespace cs = quor_app::collision_sound;
namespace ts = quor_app::tyre_sound;
namespace ta = quor_tools::tyre_audio;

// At the 48000 frames per second used below, 768 frames last 16 ms.
constexpr std::size_t frames_per_tick = 768;

// The sample installation's collision and tyre banks, read once.
struct Banks {
  std::shared_ptr<const quor_tools::collision_audio::Bank> collision;
  std::shared_ptr<const ta::Bank> tyre;
};
const Banks& banks() {
  static const Banks loaded = [] {
    // The directory object lives only until the lambda returns, so both banks have to be loaded
    // inside it.
    quor_fixtures::TempDir dir;
    (void)quor_fixtures::sample_install::write(dir.path() / "game");
    return Banks{quor_tools::collision_audio::Bank::load(dir.path() / "game").value(),
                 ta::Bank::load(dir.path() / "game").value()};
  }();
  return loaded;
}

// The race's one collision decoder with `cars` cars at the wall: each tick every car keeps its
// scrape loop going and knocks twice. `times_real_time`: seconds of sound per second of work.
void collision_decoder(benchmark::State& state) {
  const auto cars = static_cast<std::size_t>(state.range(0));
  auto [sender, receiver] = quor_engine::audio::channel::unbounded<cs::Start>();
  auto flow = std::make_shared<cs::Flow>();
  flow->played = true;
  const cs::Sink sink{sender, flow};
  cs::Decoder decoder(banks().collision, std::move(receiver), flow);
  const auto scrape = *cs::Name::of("scrape_wall");
  const auto knock = *cs::Name::of("coll_side_light");
  std::chrono::duration<double> spent{0};
  for (auto _ : state) {
    for (std::size_t j = 0; j < cars; ++j) {
      (void)sink.send(cs::Start{cs::Start::Kind::loop, scrape, j, {0.5f, 0.5f}, 1.0f, 0.3f});
      for (int k = 0; k < 2; ++k) (void)sink.send(cs::Start{cs::Start::Kind::play, knock, 0, {0.5f, 0.5f}, 1.0f, 0.2f});
    }
    const auto started = std::chrono::steady_clock::now();
    float sum = 0.0f;
    // Each call yields one sample of one channel, so a tick takes 2 * 768 = 1536 calls.
    for (std::size_t f = 0; f < 2 * frames_per_tick; ++f) sum += decoder.next();
    spent += std::chrono::steady_clock::now() - started;
    benchmark::DoNotOptimize(sum);
  }
  // 1000 iterations are 1000 * 768 / 48000 = 16 s of sound; made in 0.5 s of `spent`, they give
  // 32.
  state.counters["times_real_time"] =
      static_cast<double>(state.iterations()) * frames_per_tick / 48000.0 / spent.count();
}
BENCHMARK(collision_decoder)->Arg(1)->Arg(20)->Unit(benchmark::kMicrosecond);

// One tyre decoder per car, every one of its 24 voices playing a surface sample, a new frame of
// voices each tick.
void tyre_decoders(benchmark::State& state) {
  const auto cars = static_cast<std::size_t>(state.range(0));
  const auto& bank = banks().tyre;
  ta::Voices voices{};
  for (std::size_t w = 0; w < 4; ++w) {
    for (std::size_t k = 0; k < ta::slot_count; ++k) {
      // The sample index counts on across the wheels and wraps at the bank's size, which must not
      // be zero: with 6 slots and 10 samples, `w` 1 and `k` 5 take 11 % 10 = 1.
      voices[w][k] = ta::Voice{1, (w * ta::slot_count + k) % bank->samples.size(), 1, -12.0f, 1.0f};
    }
  }
  std::vector<std::shared_ptr<ts::Frame>> frames;
  std::vector<ts::Decoder> decoders;
  for (std::size_t j = 0; j < cars; ++j) {
    // The decoder built below gets this same pointer, so voices pushed through it in the loop
    // reach that decoder.
    frames.push_back(std::make_shared<ts::Frame>(voices));
    frames.back()->hear(ts::Heard{{-6.0f, -6.0f, -6.0f, -6.0f}, {0.7f, 0.7f}});
    decoders.emplace_back(bank, frames.back());
  }
  std::chrono::duration<double> spent{0};
  for (auto _ : state) {
    for (auto& frame : frames) frame->push(voices);
    const auto started = std::chrono::steady_clock::now();
    float sum = 0.0f;
    for (auto& decoder : decoders) {
      for (std::size_t f = 0; f < 2 * frames_per_tick; ++f) sum += decoder.next();
    }
    spent += std::chrono::steady_clock::now() - started;
    benchmark::DoNotOptimize(sum);
  }
  // A tick counts once however many cars there are, so with 20 the figure is for all 20 decoders
  // together.
  state.counters["times_real_time"] =
      static_cast<double>(state.iterations()) * frames_per_tick / 48000.0 / spent.count();
}
BENCHMARK(tyre_decoders)->Arg(1)->Arg(20)->Unit(benchmark::kMicrosecond);

}  // namespace
