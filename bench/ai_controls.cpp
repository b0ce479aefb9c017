#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstddef>
#include <vector>

#include "quor_tools/ai/ai_driver/driver.hpp"
#include "quor_tools/testing/ai_drivers.hpp"
#include "quor_tools/testing/kinematic_car.hpp"

namespace {

using namespace quor_tools;

// One fixed tick of a full field's AI: 19 opponents each decide their controls seeing the other
// 19 cars of a 20-car field, packed 8 m apart on the 800 m loop so that the traffic logic has
// cars to observe, follow and pass; then every kinematic car moves on. The counter x_tick is how
// many such ticks fit in the 16 ms of one fixed tick.
void controls_19_opponents(benchmark::State& state) {
  const ai_driver::AiData data = test::square_data();
  constexpr std::size_t cars = 20;
  std::vector<ai_driver::AiDriver> drivers;
  std::vector<test::KinematicCar> field;
  for (std::size_t k = 0; k < cars; ++k) {
    drivers.push_back(ai_driver::AiDriver::make(test::driver_parameters(), 24301u + static_cast<std::uint32_t>(k)));
    test::KinematicCar car;
    const auto at = data.line.at(8.0f * static_cast<float>(k));
    car.position = at.position;
    car.heading = std::atan2(at.direction[0], at.direction[2]);
    car.speed = 20.0f;
    field.push_back(car);
  }
  std::vector<ai_driver::Other> everyone(cars);
  std::vector<ai_driver::Other> others;
  std::vector<source_vehicle::Controls> decided(cars);
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    for (std::size_t k = 0; k < cars; ++k) everyone[k] = field[k].other(static_cast<std::uint32_t>(k));
    // Car 0 is the player's: the 19 others are driven.
    for (std::size_t k = 1; k < cars; ++k) {
      others.clear();
      for (std::size_t j = 0; j < cars; ++j) {
        if (j != k) others.push_back(everyone[j]);
      }
      decided[k] = drivers[k].controls(data, field[k].view(), others, 0.016f);
    }
    benchmark::DoNotOptimize(decided.data());
    for (std::size_t k = 1; k < cars; ++k) field[k].step(decided[k], 0.016f);
    field[0].step(source_vehicle::Controls{0.6f, 0.0f, 0.0f, false}, 0.016f);
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double per_tick = seconds / static_cast<double>(state.iterations());
  state.counters["ticks/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["x_tick"] = 0.016 / per_tick;
}
BENCHMARK(controls_19_opponents)->Unit(benchmark::kMicrosecond);

}  // namespace
