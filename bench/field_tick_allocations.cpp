#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "field_world.hpp"
#include "quor_engine/testing/allocation_count.hpp"
#include "quor_tools/runtime/parallel.hpp"

// What a steady tick of the twenty-car shared world asks of the heap and of memory: after a few
// ticks off the grid, every tick's allocations and frees are counted on every thread, the pool's
// included, and so are the bytes it copies through the C library's memcpy and memmove (every
// copy of a car's image or of a large record goes there; the compiler writes out only small
// copies of a fixed size itself). "allocations_a_tick" is the mean of the allocations over the
// run; a tick that works only in the buffers it kept from the last one makes it 0.
// "allocations_after_the_first" is the mean over every tick after the world's first: the warm-up
// ticks, the ticks after each restart from the grid and the steady ones, so the first growth of
// the rooms a world keeps counts too; a world that takes all its room in its first tick and
// keeps it through its restarts makes it 0. "allocations_after_a_restart" is the mean over every
// tick after the first restart from the grid: 0 when a restart gives no room back and the race
// after it needs none that the first did not grow. "allocations_in_the_first_race" is the mean over
// the first race's ticks after the world's first, up to the first restart: 0 when the world takes
// all its room when it loads or in its first tick. A restart's first tick is counted by the two
// others: each deforming car then asks once in its stage.
// "copied_bytes_a_car" is the mean of the bytes copied a tick over the cars. "peak_resident_kb" is
// the process's peak resident memory over the row, world and all (the peak is reset when the row
// starts where the system allows it; otherwise it is the process's peak so far). The deforming rows
// race the same field with the sample's deformation parameters, as the demo does: every car's
// body deforms, so its tick also runs the deforming frame and publishes its deformation.
// Down the straight a car seldom touches another: most ticks solve no deforming frame with
// contacts. The "deforming_in_contact" rows drive the same field at full throttle, every other
// car steered left and the rest right, so that the cars dent each other and the walls in the
// steady ticks and their deforming islands hold several bodies (about six cars' frames a tick
// reach the callback there). A deforming frame with contacts works on its owners' images and
// keeps beforehand only the words it may write (deformation_world::frame_writes, 18,276 bytes an
// owner: the short runs and the header run kept whole, the node fields and edge rests only as
// the callback changes them), in short copies the compiler makes itself, which the C library's
// memcpy never sees: "kept_bytes_a_car" gives them (the mean over the cars of the bytes their
// frames' backups held a tick, a logged change counting its word and its value), and
// "copied_and_kept_bytes_a_car" the two together.
namespace copies {

std::atomic<bool> counting{false};
std::atomic<std::size_t> bytes{0};

using Copy = void* (*)(void*, const void*, std::size_t);

// Byte by byte, for a copy asked for while the library's own is still being looked up; the
// attribute keeps the compiler from turning the loop back into a call of memcpy.
[[gnu::optimize("no-tree-loop-distribute-patterns")]] void* bytewise(void* to, const void* from, std::size_t n) noexcept {
  auto* out = static_cast<volatile unsigned char*>(to);
  const auto* in = static_cast<const unsigned char*>(from);
  if (out < in) {
    for (std::size_t i = 0; i < n; ++i) out[i] = in[i];
  } else {
    for (std::size_t i = n; i-- > 0;) out[i] = in[i];
  }
  return to;
}

void* forward(std::atomic<Copy>& real, const char* name, void* to, const void* from, std::size_t n) noexcept {
  Copy copy = real.load(std::memory_order_acquire);
  if (copy == nullptr) {
    thread_local bool looking = false;
    if (looking) return bytewise(to, from, n);
    looking = true;
    copy = reinterpret_cast<Copy>(dlsym(RTLD_NEXT, name));
    looking = false;
    if (copy == nullptr) return bytewise(to, from, n);
    real.store(copy, std::memory_order_release);
  }
  if (counting.load(std::memory_order_relaxed)) bytes.fetch_add(n, std::memory_order_relaxed);
  return copy(to, from, n);
}

std::atomic<Copy> real_memcpy{nullptr};
std::atomic<Copy> real_memmove{nullptr};

}  // namespace copies

extern "C" void* memcpy(void* to, const void* from, std::size_t n) noexcept {
  return copies::forward(copies::real_memcpy, "memcpy", to, from, n);
}
extern "C" void* memmove(void* to, const void* from, std::size_t n) noexcept {
  return copies::forward(copies::real_memmove, "memmove", to, from, n);
}

namespace {

namespace count = quor_engine::testing::allocation_count;
using quor_tools::source_vehicle::Controls;

constexpr std::size_t cars = 20;
constexpr int warm_up = 5;

// Starts the process's peak resident memory again from what it holds now.
void reset_peak_resident() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
}

// The process's peak resident memory in kB, 0 when the system does not say.
double peak_resident_kb() {
  std::ifstream status("/proc/self/status");
  std::string key;
  while (status >> key) {
    if (key == "VmHWM:") {
      double kb = 0.0;
      status >> kb;
      return kb;
    }
    status.ignore(1 << 20, '\n');
  }
  return 0.0;
}

enum class Driving { down_the_straight, into_each_other };

// `restart_at`: the tick at which the world starts again from the grid.
void run(benchmark::State& state, bool parallel, quor_bench::Bodies bodies, Driving driving = Driving::down_the_straight,
         int restart_at = 250) {
  reset_peak_resident();
  const quor_fixtures::TempDir dir;
  auto world = quor_bench::field_world(dir, cars, bodies);
  if (!world) {
    state.SkipWithError(world.error().c_str());
    return;
  }
  world->set_parallel(parallel);
  std::vector<Controls> controls(cars, Controls{0.5f, 0.0f, 0.0f, false});
  if (driving == Driving::into_each_other) {
    for (std::size_t i = 0; i < cars; ++i) controls[i] = {1.0f, 0.0f, i % 2 == 0 ? 0.35f : -0.35f, false};
  }
  std::size_t later_allocations = 0;
  std::size_t later_ticks = 0;
  bool restarted = false;
  std::size_t restart_allocations = 0;
  std::size_t restart_ticks = 0;
  std::size_t first_race_allocations = 0;
  std::size_t first_race_ticks = 0;
  const auto tally = [&](std::size_t counted) {
    later_allocations += counted;
    ++later_ticks;
    if (!restarted) {
      first_race_allocations += counted;
      ++first_race_ticks;
    }
    if (restarted) {
      restart_allocations += counted;
      ++restart_ticks;
    }
  };
  // A tick of the warm-up, counted when it is not the world's first.
  const auto warm_tick = [&](bool first) {
    if (!first) count::begin(count::Scope::all_threads);
    auto r = world->tick(controls);
    if (!first) tally(count::end().allocations);
    return r;
  };
  for (int k = 0; k < warm_up; ++k) {
    if (auto r = warm_tick(k == 0); !r) {
      state.SkipWithError(r.error().c_str());
      return;
    }
  }
  // The words the cars' deforming frames kept, over the field.
  const auto kept_words = [&] {
    std::uint64_t n = 0;
    for (std::size_t i = 0; i < cars; ++i) n += world->runtime(i).deformation_kept_words().value_or(0);
    return n;
  };
  std::size_t allocations = 0;
  std::size_t frees = 0;
  std::size_t copied = 0;
  std::uint64_t kept = 0;
  int ticks = warm_up;
  for (auto _ : state) {
    // The cars stay on the straight: the world starts again from the grid, outside the timing
    // and the steady count.
    if (++ticks == restart_at) {
      state.PauseTiming();
      if (auto r = world->reset(); !r) state.SkipWithError(r.error().c_str());
      restarted = true;
      for (int k = 0; k < warm_up; ++k) (void)warm_tick(false);
      ticks = warm_up;
      state.ResumeTiming();
    }
    const std::uint64_t kept_before = kept_words();
    copies::bytes.store(0);
    copies::counting.store(true);
    count::begin(count::Scope::all_threads);
    auto r = world->tick(controls);
    const count::Counts counted = count::end();
    copies::counting.store(false);
    copied += copies::bytes.load();
    kept += 4 * (kept_words() - kept_before);
    if (!r) {
      state.SkipWithError(r.error().c_str());
      break;
    }
    allocations += counted.allocations;
    frees += counted.frees;
    tally(counted.allocations);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["allocations_a_tick"] = n > 0.0 ? static_cast<double>(allocations) / n : 0.0;
  state.counters["allocations_after_the_first"] =
      later_ticks > 0 ? static_cast<double>(later_allocations) / static_cast<double>(later_ticks) : 0.0;
  state.counters["allocations_after_a_restart"] =
      restart_ticks > 0 ? static_cast<double>(restart_allocations) / static_cast<double>(restart_ticks) : 0.0;
  state.counters["allocations_in_the_first_race"] =
      first_race_ticks > 0 ? static_cast<double>(first_race_allocations) / static_cast<double>(first_race_ticks) : 0.0;
  state.counters["frees_a_tick"] = n > 0.0 ? static_cast<double>(frees) / n : 0.0;
  state.counters["copied_bytes_a_car"] = n > 0.0 ? static_cast<double>(copied) / n / static_cast<double>(cars) : 0.0;
  state.counters["kept_bytes_a_car"] = n > 0.0 ? static_cast<double>(kept) / n / static_cast<double>(cars) : 0.0;
  state.counters["copied_and_kept_bytes_a_car"] =
      n > 0.0 ? static_cast<double>(copied + kept) / n / static_cast<double>(cars) : 0.0;
  state.counters["workers"] = parallel ? static_cast<double>(quor_tools::parallel::workers()) : 1.0;
  state.counters["peak_resident_kb"] = peak_resident_kb();
}

using quor_bench::Bodies;
void sequential(benchmark::State& state) { run(state, false, Bodies::rigid); }
void on_the_compute_pool(benchmark::State& state) { run(state, true, Bodies::rigid); }
// The field left to run on past the straight's end before it starts again, so the ticks where
// the cars reach the bend count too.
void sequential_to_tick_600(benchmark::State& state) { run(state, false, Bodies::rigid, Driving::down_the_straight, 600); }
void on_the_compute_pool_to_tick_600(benchmark::State& state) { run(state, true, Bodies::rigid, Driving::down_the_straight, 600); }
void deforming_sequential(benchmark::State& state) { run(state, false, Bodies::deforming); }
void deforming_on_the_compute_pool(benchmark::State& state) { run(state, true, Bodies::deforming); }
void deforming_in_contact_sequential(benchmark::State& state) {
  run(state, false, Bodies::deforming, Driving::into_each_other);
}
void deforming_in_contact_on_the_compute_pool(benchmark::State& state) {
  run(state, true, Bodies::deforming, Driving::into_each_other);
}

// A rough race with the route's breakable props, as the demo's race has them: six cars at full
// throttle steered into each other's lanes and the walls, so that they break props and scatter
// their pieces, and lose wheels. Each race runs `race_ticks` ticks from the grid, then starts
// again (outside the timing). "allocations_a_tick" is the mean over every timed tick, the first
// race's included; "allocations_after_a_restart" the mean over the races after the first, which
// are the same race again.
constexpr std::size_t props_cars = 6;
constexpr int race_ticks = 400;

void props_race(benchmark::State& state, bool parallel) {
  reset_peak_resident();
  const quor_fixtures::TempDir dir;
  auto world = quor_bench::field_world(dir, props_cars);
  if (!world) {
    state.SkipWithError(world.error().c_str());
    return;
  }
  if (auto r = world->enable_dynamic_props(dir.path()); !r) {
    state.SkipWithError(r.error().c_str());
    return;
  }
  world->set_parallel(parallel);
  std::vector<Controls> controls(props_cars);
  for (std::size_t i = 0; i < props_cars; ++i) controls[i] = {1.0f, 0.0f, i % 2 == 0 ? 0.35f : -0.35f, false};
  if (auto r = world->tick(controls); !r) {
    state.SkipWithError(r.error().c_str());
    return;
  }
  int ticks = 1;
  std::size_t allocations = 0;
  std::size_t restart_allocations = 0;
  std::size_t restart_ticks = 0;
  bool restarted = false;
  std::size_t most_pieces = 0;
  for (auto _ : state) {
    if (ticks == race_ticks) {
      state.PauseTiming();
      if (auto r = world->reset(); !r) state.SkipWithError(r.error().c_str());
      restarted = true;
      ticks = 0;
      state.ResumeTiming();
    }
    ++ticks;
    count::begin(count::Scope::all_threads);
    auto r = world->tick(controls);
    const count::Counts counted = count::end();
    if (!r) {
      state.SkipWithError(r.error().c_str());
      break;
    }
    allocations += counted.allocations;
    if (restarted) {
      restart_allocations += counted.allocations;
      ++restart_ticks;
    }
    const auto* props = world->prop_world();
    most_pieces = std::max(most_pieces, props->pieces.size() + props->loose.size());
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["allocations_a_tick"] = n > 0.0 ? static_cast<double>(allocations) / n : 0.0;
  state.counters["allocations_after_a_restart"] =
      restart_ticks > 0 ? static_cast<double>(restart_allocations) / static_cast<double>(restart_ticks) : 0.0;
  state.counters["most_pieces"] = static_cast<double>(most_pieces);
  state.counters["workers"] = parallel ? static_cast<double>(quor_tools::parallel::workers()) : 1.0;
  state.counters["peak_resident_kb"] = peak_resident_kb();
}

void props_race_sequential(benchmark::State& state) { props_race(state, false); }
void props_race_on_the_compute_pool(benchmark::State& state) { props_race(state, true); }

BENCHMARK(sequential)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(on_the_compute_pool)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(sequential_to_tick_600)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(on_the_compute_pool_to_tick_600)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(props_race_sequential)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(props_race_on_the_compute_pool)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(deforming_sequential)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(deforming_on_the_compute_pool)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(deforming_in_contact_sequential)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(deforming_in_contact_on_the_compute_pool)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
