#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "quor_app/replay/frame.hpp"
#include "quor_app/replay/replay.hpp"
#include "ratio.hpp"

// The replay record as the recorder makes it: cars moving smoothly round a track at 30 samples a
// second. Bytes per car per sample, and encoding plus decoding beside a copy of the same bytes.
namespace {

namespace rf = quor_app::replay::frame;

rf::Snapshot moving(std::size_t cars, std::uint64_t sample) {
  rf::Snapshot s;
  s.tick = sample * 25 / 12;
  const float t = static_cast<float>(sample) / 30.0f;
  for (std::size_t c = 0; c < cars; ++c) {
    rf::Car car;
    const float a = 0.2f * t + 0.3f * static_cast<float>(c);
    car.body.v = {std::cos(a), 0, -std::sin(a), 0, 1, 0, std::sin(a), 0, std::cos(a),
                  100.0f * std::sin(a), 0.5f, 100.0f * std::cos(a)};
    car.velocity = {20.0f * std::cos(a), 0.01f * std::sin(7.0f * t), -20.0f * std::sin(a)};
    for (std::size_t k = 0; k < 4; ++k) {
      car.wheels[k] = {0.02f * std::sin(3.0f * t + static_cast<float>(k)), 60.0f * t, std::cos(0.1f * a),
                       std::sin(0.1f * a), 1.0f};
      for (std::size_t j = 0; j < 9; ++j) car.effects.wheels[k].values[j] = 0.1f * static_cast<float>(j) * std::sin(t);
    }
    car.effects.angular_velocity = {0.0f, 0.2f, 0.0f};
    car.effects.group = {0.0f, 0.8f, 0.1f, 0.2f};
    s.cars.push_back(car);
  }
  return s;
}

void encode_decode(benchmark::State& state) {
  const auto cars = static_cast<std::size_t>(state.range(0));
  constexpr std::size_t samples = 128;
  std::vector<rf::Snapshot> snapshots;
  for (std::size_t i = 0; i < samples; ++i) snapshots.push_back(moving(cars, i));
  // The bytes of one pass, for the size figure and the copy beside it.
  rf::Encoder sizing;
  std::vector<std::uint8_t> all;
  for (std::size_t i = 0; i < samples; ++i) {
    const auto r = sizing.encode(snapshots[i], static_cast<std::uint32_t>(i));
    all.insert(all.end(), r.begin(), r.end());
  }
  rf::Encoder encoder;
  rf::History history;
  std::size_t next = 0;
  const auto work = [&] {
    const std::size_t i = next++ % samples;
    if (i == 0) {
      encoder.reset();
      history.reset();
    }
    const auto record = encoder.encode(snapshots[i], static_cast<std::uint32_t>(i));
    const auto frame = rf::decode(record);
    auto words = history.apply(*frame);
    benchmark::DoNotOptimize(words);
  };
  // The copy of one record's worth of bytes.
  std::vector<std::uint8_t> one(all.size() / samples);
  quor_bench::CopyOf copy(one);
  const auto totals = quor_bench::time_against(state, work, copy);
  state.counters["bytes_per_car_sample"] = static_cast<double>(all.size()) / static_cast<double>(samples * cars);
  state.counters["of_memcpy"] = totals.measured > 0.0 ? totals.reference / totals.measured : 0.0;
}

BENCHMARK(encode_decode)->Arg(1)->Arg(20)->UseManualTime();

// Rebuilding the sample 63 deltas after its keyframe (the farthest a sample lies from one)
// against rebuilding a keyframe itself: "of_keyframe" is the keyframe's time over the delta's.
void snapshot_after_deltas(benchmark::State& state) {
  constexpr std::size_t cars = 20;
  quor_app::replay::Replay replay;
  replay.stream.emplace(quor_app::replay::limits);
  for (std::uint64_t i = 0; i < 64; ++i) {
    const auto record = replay.encoder.encode(moving(cars, i), static_cast<std::uint32_t>(i));
    if (!replay.stream->push(i * 25 / 12, record)) state.SkipWithError("the stream refused a record");
  }
  if (!rf::decode(*replay.stream->read(0))->keyframe || rf::decode(*replay.stream->read(63))->keyframe) {
    state.SkipWithError("records 0 and 63 are not a keyframe and a delta");
    return;
  }
  const auto delta = [&] { benchmark::DoNotOptimize(replay.snapshot(63)); };
  const auto keyframe = [&] { benchmark::DoNotOptimize(replay.snapshot(0)); };
  const auto totals = quor_bench::time_against(state, delta, keyframe);
  state.counters["of_keyframe"] = totals.measured > 0.0 ? totals.reference / totals.measured : 0.0;
}

BENCHMARK(snapshot_after_deltas)->UseManualTime();

}  // namespace
