// The race HUD on a full field: the view model's frame (the drive read, then the view rebuilt
// with its timers and position list) and the fallback panels' update, each as a share of the
// 16.667 ms of a 60 Hz frame.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <unistd.h>

#include "quor_app/camera/orbit.hpp"
#include "quor_app/race/presentation/race_hud.hpp"
#include "quor_app/race/tick/driving.hpp"
#include "quor_app/race/time_trial/time_trial.hpp"
#include "field_world.hpp"

namespace {

namespace multi = quor_tools::source_vehicle::multi;
namespace hud = quor_app::race_hud;

constexpr std::size_t cars = 20;
constexpr double frame_ms = 16.667;

struct Scene {
  quor_fixtures::TempDir dir;
  quor_engine::ecs::World world;
};

// The sample route with twenty cars in one shared world, their standings two laps in, the
// route's AI line, a three-lap trial and the viewer camera; the panels spawned.
std::unique_ptr<Scene> field_scene(benchmark::State& state) {
  auto scene = std::make_unique<Scene>();
  const auto& root = scene->dir.path();
  auto world = quor_bench::field_world(scene->dir, cars);
  auto player = quor_tools::source_vehicle::Runtime::load(root, quor_tools::route::Route::default_route(),
                                                           quor_tools::car::Car::default_car(), "slot_00",
                                                           quor_tools::source_vehicle::single_car_identity);
  auto line = quor_tools::ai_driver::Line::load_route(root, quor_tools::route::Route::default_route());
  auto trial = quor_app::time_trial::Trial::make(3, quor_app::time_trial::Mode::wheels, false);
  if (!world || !player || !line || !trial) {
    state.SkipWithError("the field, the player's car, the line or the trial did not load");
    return nullptr;
  }
  quor_app::Driving driving(std::move(*player));
  quor_app::Opponents opponents;
  opponents.world = std::make_shared<multi::MultiRuntime>(std::move(*world));
  const auto positions = opponents.positions();
  std::vector<quor_tools::ai_driver::Vec3> points;
  for (const auto& p : positions) points.push_back({p[0], p[1], p[2]});
  auto standings = quor_tools::race::Standings::make(*line, 3, points.front(), points);
  for (std::size_t car = 0; car < standings.cars.size(); ++car) {
    standings.cars[car].lap_ends = {60.0 + 0.5 * static_cast<double>(car), 121.0 + 0.7 * static_cast<double>(car)};
  }
  opponents.standings = std::move(standings);
  for (std::size_t car = 0; car < cars; ++car) opponents.names.push_back(car == 0 ? "You" : "AI " + std::to_string(car));
  driving.opponents = std::move(opponents);
  driving.line = std::move(*line);
  auto& w = scene->world;
  w.insert_resource(std::move(driving));
  w.insert_resource(std::move(*trial));
  w.insert_resource(hud::HudView{});
  w.insert_resource(hud::HudState{});
  w.spawn_with(quor_app::ViewerCamera{});
  if (!hud::spawn(w)) {
    state.SkipWithError("the panels were not spawned");
    return nullptr;
  }
  return scene;
}

void frame_once(quor_engine::ecs::World& w) {
  const auto reading = hud::gather(w, 0.016);
  hud::frame(*w.resource_mut<hud::HudState>(), *w.resource_mut<hud::HudView>(), *reading, nullptr);
}

void report(benchmark::State& state, double seconds) {
  const double ms = state.iterations() > 0 ? seconds * 1000.0 / static_cast<double>(state.iterations()) : 0.0;
  state.counters["ms"] = ms;
  state.counters["of_60hz_frame"] = ms / frame_ms;
}

// The frame system: the drive read and the view rebuilt.
void frame_twenty_cars(benchmark::State& state) {
  auto scene = field_scene(state);
  if (!scene) return;
  auto& w = scene->world;
  double total = 0.0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    frame_once(w);
    const auto end = std::chrono::steady_clock::now();
    const double seconds = std::chrono::duration<double>(end - start).count();
    total += seconds;
    state.SetIterationTime(seconds);
  }
  report(state, total);
}
BENCHMARK(frame_twenty_cars)->Unit(benchmark::kMicrosecond)->UseManualTime();

// The panels' update with a view whose speed, rev readout and list change every frame.
void update_twenty_cars(benchmark::State& state) {
  auto scene = field_scene(state);
  if (!scene) return;
  auto& w = scene->world;
  frame_once(w);
  w.resource_mut<hud::HudView>()->standing_list_shown = true;
  double total = 0.0;
  std::size_t k = 0;
  for (auto _ : state) {
    auto& view = *w.resource_mut<hud::HudView>();
    view.speed = static_cast<double>(k % 300);
    view.engine_rpm = static_cast<float>(k % 8000);
    view.trip_metres += 1.0;
    ++k;
    const auto start = std::chrono::steady_clock::now();
    hud::update(w);
    const auto end = std::chrono::steady_clock::now();
    const double seconds = std::chrono::duration<double>(end - start).count();
    total += seconds;
    state.SetIterationTime(seconds);
  }
  report(state, total);
}
BENCHMARK(update_twenty_cars)->Unit(benchmark::kMicrosecond)->UseManualTime();

}  // namespace
