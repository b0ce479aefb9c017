/*
 * Drives the sample car through the game's own tick, with a flashback capture after each tick, and
 * times how long a rewind takes to restore one checkpoint and simulate forward again. The driving
 * state, inputs and flashback all live as resources in one world, so the setup, the restore and
 * the resumed ticks work on the same data. A second benchmark measures how fast a saved effect
 * state can be written back into a world.
 */
#include <benchmark/benchmark.h>

#include <chrono>
#include <optional>

#include "drive_rates.hpp"
#include "quor_app/flashback/rewind.hpp"
#include "quor_app/input/actions.hpp"
#include "quor_app/input/sample.hpp"
#include "quor_app/race/tick/drive_tick.hpp"
#include "quor_app/replay/replay_effects.hpp"
#include "quor_engine/ecs/world.hpp"
#include "quor_fixtures/core/temp_dir.hpp"
#include "quor_fixtures/install/sample_install.hpp"
#include "quor_tools/tyre_smoke/library.hpp"

namespace {

namespace sv = quor_tools::source_vehicle;
namespace fb = quor_app::flashback;
using quor_bench::Discarded;

// The player's car alone on the sample route at full throttle, run `ticks` ticks by the drive's
// own tick with the checkpoints taken as the fixed schedule takes them.
struct Run {
  quor_engine::ecs::World world;
  // Valid only with the world it was registered in; the rewind hands it back to the flashback
  // code, so the ticks that run again use the same system as the first drive.
  quor_engine::SystemId tick;
};

// Returns nothing on success and the error text on failure, so a caller's true branch is the
// failing one.
std::optional<std::string> drive(Run& run, const std::filesystem::path& root, std::uint64_t ticks) {
  auto car = sv::Runtime::load(root, quor_tools::route::Route::default_route(), quor_tools::car::Car::default_car(),
                               "slot_00", sv::single_car_identity);
  if (!car) return car.error();
  quor_app::Driving driving(std::move(*car));
  driving.script = quor_app::Script{~std::uint64_t{0}, std::nullopt, 1.0f, 0.0f, 0.0f};
  auto& w = run.world;
  w.insert_resource(std::move(driving));
  w.insert_resource(quor_app::input::Actions{});
  w.insert_resource(quor_app::input::ShiftQueue{});
  w.insert_resource(fb::Inputs{});
  fb::Flashback f;
  f.allowed = 1;
  w.insert_resource(std::move(f));
  run.tick = quor_engine::register_system(w, "drive_tick", quor_app::drive_tick_system());
  for (std::uint64_t i = 0; i < ticks; ++i) {
    if (!quor_engine::run_system(w, run.tick)) return std::string("the tick failed");
    const auto& d = *w.resource<quor_app::Driving>();
    fb::Live live;
    live.segment = d.segment;
    live.car = fb::watched(d);
    // Captured after the tick, so the segment and car describe the state that tick left. The state
    // itself goes in as a callable, which reads the driving resource only when called.
    fb::capture(*w.resource_mut<fb::Flashback>(), *w.resource_mut<fb::Inputs>(), live,
                [&] { return fb::take(d, nullptr); });
  }
  return std::nullopt;
}

// A rewind from tick 1,000 back over `ran` ticks from the first checkpoint: the wall time of the
// restore and the re-simulation, against the ticks it ran ("ms" and "us_per_tick").
void restored_against_ran(benchmark::State& state) {
  const auto ran = static_cast<std::uint64_t>(state.range(0));
  quor_fixtures::TempDir dir;
  if (auto written = quor_fixtures::sample_install::write(dir.path() / "game"); !written) {
    state.SkipWithError(written.error().c_str());
    return;
  }
  // Held in an optional so that it can be ended early, before an error is reported or the counters
  // are set.
  std::optional<Discarded> quiet(std::in_place);
  double total_ms = 0.0;
  std::uint64_t runs = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // Each iteration needs a fresh drive, because the rewind changes the world it runs on; the
    // pause keeps these 1,000 ticks out of the measured time.
    Run run;
    if (const auto failed = drive(run, dir.path() / "game", 1000)) {
      quiet.reset();
      state.SkipWithError(failed->c_str());
      return;
    }
    auto& f = *run.world.resource_mut<fb::Flashback>();
    while (f.checkpoints.size() > 1) f.checkpoints.pop_back();
    const std::uint64_t base = f.checkpoints.front().tick;
    state.ResumeTiming();
    const auto began = std::chrono::steady_clock::now();
    fb::restore(f.checkpoints.front(), *run.world.resource_mut<quor_app::Driving>(), nullptr,
                *run.world.resource_mut<fb::Inputs>());
    // Last use of f: the loop below moves the resource out of the world. With base 0 and ran 400,
    // the resume covers ticks 0 to 400.
    f.pending = fb::Flashback::Resume{base, base + ran, 1000, began};
    while (run.world.resource<fb::Flashback>()->pending) {
      // Taken out of the world so that advance can change both the world and the flashback; it
      // must go back in before the loop condition looks it up again.
      fb::Flashback taken = std::move(*run.world.remove_resource<fb::Flashback>());
      fb::advance(run.world, taken, run.tick);
      run.world.insert_resource(std::move(taken));
    }
    total_ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - began).count();
    ++runs;
  }
  quiet.reset();
  state.counters["ran"] = static_cast<double>(ran);
  state.counters["ms"] = runs > 0 ? total_ms / static_cast<double>(runs) : 0.0;
  // For example, 5 runs of 400 ticks taking 100 ms in total give 20 ms a run and 50 us a tick.
  state.counters["us_per_tick"] = runs > 0 ? total_ms * 1000.0 / static_cast<double>(runs * ran) : 0.0;
}
// The count is fixed because each iteration also pays for an untimed drive, which the library
// would not weigh when choosing a count itself.
BENCHMARK(restored_against_ran)->Arg(100)->Arg(400)->Unit(benchmark::kMillisecond)->Iterations(5);

// Applying a saved effect state (a full skid-mark pool and the smoke model), as a seek does at
// each restore: "states_per_second".
void seek_states(benchmark::State& state) {
  namespace sm = quor_app::skid_marks;
  namespace re = quor_app::replay_effects;
  quor_engine::ecs::World w;
  w.insert_resource(quor_app::tyre_smoke::TyreSmoke(std::make_shared<quor_tools::tyre_smoke::Library>()));
  sm::SkidMarks marks;
  for (auto& strip : marks.strips) {
    strip.used = true;
    strip.points.resize(sm::max_points);
    strip.quads.resize(sm::max_quads);
  }
  w.insert_resource(std::move(marks));
  const re::State saved = re::State::save(w, 125);
  // Emptied after the save, so the first apply has to refill the pool; later ones write over a
  // full pool.
  w.resource_mut<sm::SkidMarks>()->clear_pool();
  std::uint64_t applied = 0;
  for (auto _ : state) {
    re::State::apply(saved, w);
    benchmark::DoNotOptimize(w.resource<sm::SkidMarks>()->strips.data());
    ++applied;
  }
  state.counters["states_per_second"] = benchmark::Counter(static_cast<double>(applied), benchmark::Counter::kIsRate);
  state.counters["state_bytes"] = static_cast<double>(saved.bytes());
}
BENCHMARK(seek_states)->Unit(benchmark::kMicrosecond);

}  // namespace
