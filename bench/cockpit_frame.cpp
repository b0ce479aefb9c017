// The cockpit on the sample as a race runs it: one frame of its chain (the animated parts marked,
// the wheel eased, the reach and the lean, the interior posed, the driver attached and posed, the
// dash attached, fed and its backlight decided) over the sample's spawned interior while the car
// drives off the grid, as a share of the 16.667 ms of a 60 Hz frame; and the prepare step's
// `append` of the sample's interior (its packages read and turned into car parts).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

#include "quor_app/camera/orbit.hpp"
#include "quor_app/cars/body_occlusion.hpp"
#include "quor_app/cars/car_reflection_overlay.hpp"
#include "quor_app/cockpit/cockpit.hpp"
#include "quor_app/cockpit/dash/systems.hpp"
#include "quor_app/cockpit/driver/driver_systems.hpp"
#include "quor_app/cockpit/driver/lean.hpp"
#include "quor_app/cockpit/install.hpp"
#include "quor_app/cockpit/reach/reach.hpp"
#include "quor_app/graphics/graphics.hpp"
#include "quor_app/race/tick/driving.hpp"
#include "quor_app/scene/scene_resources.hpp"
#include "quor_app/scene/setup.hpp"
#include "quor_engine/gpu/device.hpp"
#include "quor_engine/scene/camera.hpp"
#include "quor_fixtures/core/temp_dir.hpp"
#include "quor_fixtures/install/sample_install.hpp"
#include "quor_formats/render/scene.hpp"
#include "quor_tools/vehicle/source_vehicle/runtime.hpp"

namespace {

namespace sv = quor_tools::source_vehicle;
namespace cockpit = quor_app::cockpit;

constexpr double frame_ms = 16.667;

// Standard output to /dev/null while alive: the cockpit's records would drown the report.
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

void report(benchmark::State& state, double seconds) {
  const double ms = state.iterations() > 0 ? seconds * 1000.0 / static_cast<double>(state.iterations()) : 0.0;
  state.counters["ms"] = ms;
  state.counters["of_60hz_frame"] = ms / frame_ms;
}

struct Sample {
  quor_fixtures::TempDir dir;
  std::filesystem::path root = dir.path() / "game";
  bool written = quor_fixtures::sample_install::write(root).has_value();
};

// The sample car on pole with its cockpit spawned by the set-up's own steps.
std::optional<std::string> spawn(const Sample& s, quor_engine::ecs::World& world) {
  auto loaded = sv::Runtime::load(s.root, quor_tools::route::Route::default_route(), quor_tools::car::Car::default_car(),
                                  "slot_00", sv::single_car_identity);
  if (!loaded) return loaded.error();
  world.insert_resource(quor_app::Driving(std::move(*loaded)));
  quor_app::Car package;
  auto made = cockpit::append(s.root, "lac", package, quor_formats::scene::identity, std::nullopt);
  if (!made) return made.error();
  world.insert_resource(std::move(*made));
  world.insert_resource(std::move(package));
  quor_app::Field field;
  field.player = quor_tools::car::Car::default_car();
  world.insert_resource(std::move(field));
  world.insert_resource(quor_app::graphics::Settings{});
  world.insert_resource(quor_app::Orbit{});
  world.insert_resource(quor_app::body_occlusion::Prepared{});
  world.insert_resource(quor_app::car_reflection_overlay::Masks{});
  world.insert_resource(quor_engine::gpu::Features{});
  world.insert_resource(quor_engine::assets::Assets<quor_engine::image::Image>{});
  world.insert_resource(quor_engine::assets::Assets<quor_engine::render::mesh::Mesh>{});
  world.insert_resource(quor_engine::assets::Assets<quor_engine::render::material::StandardMaterial>{});
  world.insert_resource(quor_engine::assets::Assets<quor_engine::camera::ScatteringMedium>{});
  const auto services = quor_app::scene_setup::Services::current();
  auto context = quor_app::scene_setup::fetch(world, services);
  if (!context) return context.error();
  for (const auto& step : quor_app::scene_setup::steps()) {
    if (step.name != "textures" && step.name != "player_car") continue;
    if (auto ran = step.run(*context); !ran) return ran.error();
  }
  world.apply_commands();
  return std::nullopt;
}

void cockpit_chain_frame(benchmark::State& state) {
  Sample s;
  if (!s.written) {
    state.SkipWithError("the sample installation could not be written");
    return;
  }
  quor_engine::ecs::World world;
  QuietOutput quiet;
  if (const auto failed = spawn(s, world)) {
    state.SkipWithError(failed->c_str());
    return;
  }
  quor_app::dash::Backlighting backlighting;
  sv::Controls controls;
  controls.throttle = 0.6f;
  controls.steering = 0.3f;
  double seconds = 0.0;
  for (auto _ : state) {
    // One simulation tick a frame, outside the measure.
    if (auto ticked = world.resource_mut<quor_app::Driving>()->world->tick(std::array{controls}); !ticked) {
      state.SkipWithError("the sample car's tick failed");
      break;
    }
    const auto start = std::chrono::steady_clock::now();
    cockpit::attach_animated(world);
    cockpit::smooth_wheel(world, false);
    quor_app::reach::update(world);
    quor_app::lean::update(world);
    cockpit::animate_interior(world);
    quor_app::driver::attach(world);
    quor_app::driver::pose(world);
    quor_app::dash::attach(world);
    quor_app::dash::feed(world);
    quor_app::dash::backlight(world, backlighting);
    cockpit::seat_view_layers(world);
    world.apply_commands();
    // What was added or changed up to here counts as seen from the next frame on, as the
    // scheduler has it.
    world.begin_system(world.change_tick());
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  report(state, seconds);
}
BENCHMARK(cockpit_chain_frame);

void cockpit_append(benchmark::State& state) {
  Sample s;
  if (!s.written) {
    state.SkipWithError("the sample installation could not be written");
    return;
  }
  QuietOutput quiet;
  double seconds = 0.0;
  for (auto _ : state) {
    quor_app::Car package;
    const auto start = std::chrono::steady_clock::now();
    auto made = cockpit::append(s.root, "lac", package, quor_formats::scene::identity, std::nullopt);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!made) {
      state.SkipWithError(made.error().c_str());
      break;
    }
    benchmark::DoNotOptimize(package.parts.size());
  }
  report(state, seconds);
}
BENCHMARK(cockpit_append);

}  // namespace
