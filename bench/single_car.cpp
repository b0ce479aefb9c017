#include <array>

#include <benchmark/benchmark.h>

#include "quor_fixtures/core/temp_dir.hpp"
#include "quor_fixtures/install/sample_install.hpp"
#include "quor_tools/vehicle/source_vehicle/multi_runtime.hpp"
#include "quor_tools/vehicle/source_vehicle/runtime.hpp"

namespace {

namespace sv = quor_tools::source_vehicle;

// The player's car of the sample installation alone in its world (a field of one), one whole tick
// at a time (the vehicle stage, the world's advance and the commit), as ticks per second and as the number of
// such cars one core keeps in real time at 62.5 ticks a second.
void driving(benchmark::State& state) {
  const quor_fixtures::TempDir dir;
  const auto root = dir.path() / "sample";
  if (auto written = quor_fixtures::sample_install::write(root); !written) {
    state.SkipWithError(written.error().c_str());
    return;
  }
  auto car = sv::Runtime::load(root, quor_tools::route::Route::default_route(), quor_tools::car::Car::default_car(),
                               "slot_00", sv::single_car_identity);
  if (!car) {
    state.SkipWithError(car.error().c_str());
    return;
  }
  auto field = sv::multi::MultiRuntime::alone(std::move(*car), std::nullopt);
  const std::array controls{sv::Controls{1.0f, 0.0f, 0.0f, false}};
  std::uint64_t ticks = 0;
  for (auto _ : state) {
    // Back to the grid before the car reaches the end of the ground.
    if (ticks++ % 600 == 0) {
      if (auto r = field.reset(); !r) {
        state.SkipWithError(r.error().c_str());
        break;
      }
    }
    if (auto r = field.tick(controls); !r) {
      state.SkipWithError(r.error().c_str());
      break;
    }
  }
  state.counters["ticks/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["cars_in_real_time"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * static_cast<double>(sv::tick_length), benchmark::Counter::kIsRate);
}
BENCHMARK(driving);

}  // namespace
