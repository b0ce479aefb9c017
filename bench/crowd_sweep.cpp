#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "quor_app/crowd/crowd_rig.hpp"
#include "quor_fixtures/core/temp_dir.hpp"
#include "quor_fixtures/render/crowd_actor.hpp"

namespace {

namespace rig = quor_app::crowd_rig;
namespace fa = quor_fixtures::crowd_actor;

// Standard output pointed elsewhere for a while: each sweep step writes its trace record, and
// the benchmark's own report goes to standard output too.
class QuietOutput {
 public:
  QuietOutput() : saved_(dup(STDOUT_FILENO)) {
    std::fflush(stdout);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, STDOUT_FILENO);
    close(null);
  }
  ~QuietOutput() {
    std::fflush(stdout);
    dup2(saved_, STDOUT_FILENO);
    close(saved_);
  }
  QuietOutput(const QuietOutput&) = delete;
  QuietOutput& operator=(const QuietOutput&) = delete;

 private:
  int saved_;
};

// One step of the forearm sweep of the generated 786-vertex actor: the interpolated key, the
// palette of the forearm and what hangs below it, and the CPU skinning of every vertex, with its
// trace record. `calls_per_60hz_frame` is how many steps one 60 Hz frame (16.7 ms) would hold.
void SweepSample(benchmark::State& state) {
  const quor_fixtures::TempDir root;
  const auto actor = fa::package(fa::near_actor());
  const auto bank = quor_fixtures::anim::clip_package(fa::crowd_anims());
  root.write(std::string(rig::package_file), std::string(actor.begin(), actor.end()));
  root.write(std::string(rig::bank_file), std::string(bank.begin(), bank.end()));
  std::uint8_t step = 0;
  std::int64_t calls = 0;
  {
    QuietOutput quiet;
    const auto prepared = rig::prepare_actor(root.path(), {rig::Pose::Neutral, true});
    if (!prepared) {
      state.SkipWithError(prepared.error().c_str());
      return;
    }
    const rig::SweepData& sweep = *prepared->sweep;
    for (auto _ : state) {
      auto posed = sweep.sample(step);
      benchmark::DoNotOptimize(posed);
      step = static_cast<std::uint8_t>((step + 1) % 31);
      ++calls;
    }
  }
  state.SetItemsProcessed(calls);
  state.counters["calls_per_s"] = benchmark::Counter(static_cast<double>(calls), benchmark::Counter::kIsRate);
  state.counters["calls_per_60hz_frame"] = benchmark::Counter(static_cast<double>(calls) / 60.0, benchmark::Counter::kIsRate);
}
BENCHMARK(SweepSample)->Unit(benchmark::kMicrosecond);

}  // namespace
