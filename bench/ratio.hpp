#pragma once

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <span>
#include <vector>

// Benchmarks that report themselves against a reference measured in the same run: each
// iteration times the measured work and then the reference on the same core, with the same
// caches, so a ratio printed here compares like with like and a later loss of speed shows in
// the benchmark's own output. Register these with ->UseManualTime(): the reported time is the
// measured work's alone.
namespace quor_bench {

struct Totals {
  double measured = 0.0;
  double reference = 0.0;
};

template <class Measured, class Reference>
Totals time_against(benchmark::State& state, Measured&& measured, Reference&& reference) {
  using Clock = std::chrono::steady_clock;
  Totals totals;
  for (auto _ : state) {
    const auto start = Clock::now();
    measured();
    const auto middle = Clock::now();
    reference();
    const auto end = Clock::now();
    const double work = std::chrono::duration<double>(middle - start).count();
    totals.measured += work;
    totals.reference += std::chrono::duration<double>(end - middle).count();
    state.SetIterationTime(work);
  }
  return totals;
}

// Copies the same bytes a reader takes: the memory-speed bound for reading them.
class CopyOf {
 public:
  explicit CopyOf(std::span<const std::uint8_t> bytes) : source_(bytes), target_(bytes.size()) {}
  void operator()() {
    std::memcpy(target_.data(), source_.data(), source_.size());
    benchmark::DoNotOptimize(target_.data());
    benchmark::ClobberMemory();
  }

 private:
  std::span<const std::uint8_t> source_;
  std::vector<std::uint8_t> target_;
};

// "of_memcpy": the reader's throughput as a fraction of copying the same bytes (1.0 = as fast).
template <class Read>
void read_against_copy(benchmark::State& state, std::span<const std::uint8_t> bytes, Read&& read) {
  CopyOf copy(bytes);
  const Totals totals = time_against(state, read, copy);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(bytes.size()));
  state.counters["of_memcpy"] = totals.measured > 0.0 ? totals.reference / totals.measured : 0.0;
}

}  // namespace quor_bench
