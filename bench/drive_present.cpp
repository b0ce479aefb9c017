#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include "quor_app/camera/orbit.hpp"
#include "quor_app/race/presentation/drive_present.hpp"
#include "quor_app/scene/car_parts.hpp"
#include "quor_app/scene/scene_resources.hpp"
#include "quor_app/testing/dents.hpp"
#include "quor_engine/platform/window.hpp"
#include "quor_engine/render/resources/mesh.hpp"
#include "quor_engine/ui/text.hpp"
#include "field_world.hpp"
#include "ratio.hpp"

namespace {

namespace multi = quor_tools::source_vehicle::multi;
namespace fx = quor_fixtures;
using quor_engine::render::mesh::Mesh;
using quor_engine::render::mesh::Mesh3d;
using quor_engine::transform::Transform;

constexpr std::size_t cars = 20;
constexpr std::size_t parts_per_car = 12;  // a body, four wheels and seven pieces

// The player's dent field: a cell from (-2, 0, -3) of sides 6 pushed down by `drop`, so that the
// field changes with every new drop; and a body panel of n x n vertices over the car's roof.
std::vector<std::uint32_t> dented(float drop) {
  return quor_app::test::dented_image({-2.0f, 0.0f, -3.0f, 1.0f}, 6.0f, {0.0f, -drop, 0.0f, 0.0f});
}

Mesh panel(std::size_t n) {
  std::vector<float> p;
  std::vector<std::uint32_t> indices;
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = 0; j < n; ++j) {
      p.insert(p.end(), {-0.9f + 1.8f * float(i) / float(n - 1), 1.2f, -2.0f + 4.0f * float(j) / float(n - 1)});
      if (i + 1 < n && j + 1 < n) {
        const auto a = static_cast<std::uint32_t>(i * n + j);
        const auto b = a + static_cast<std::uint32_t>(n);
        indices.insert(indices.end(), {a, b, a + 1, a + 1, b, b + 1});
      }
    }
  }
  return quor_app::test::mesh_of(p, std::move(indices));
}

struct Scene {
  fx::TempDir dir;
  quor_engine::ecs::World world;
  quor_engine::SystemFn present = quor_app::drive_present_system();
};

// The sample route with a full field: the player's car, the shared world of twenty deforming cars
// whose nineteen opponents are shown, every car in its parts, the view camera, the window and the
// driving text; the player's body has two dented panels of 32 x 32 vertices.
std::unique_ptr<Scene> field_scene(benchmark::State& state) {
  auto scene = std::make_unique<Scene>();
  auto world = quor_bench::field_world(scene->dir, cars);
  if (!world) {
    state.SkipWithError(world.error().c_str());
    return nullptr;
  }
  auto& w = scene->world;
  quor_app::Opponents opponents;
  opponents.world = std::make_shared<multi::MultiRuntime>(std::move(*world));
  w.insert_resource(quor_app::Driving(std::move(opponents)));
  auto& meshes = w.insert_resource(quor_engine::assets::Assets<Mesh>{});
  for (std::size_t part = 0; part < parts_per_car; ++part) {
    const std::optional<std::size_t> wheel = part >= 1 && part <= 4 ? std::optional(part - 1) : std::nullopt;
    w.spawn_with(quor_app::MovingPart{wheel, quor_world::Mat4::identity()}, Transform{});
    for (std::size_t car = 1; car < cars; ++car) {
      w.spawn_with(quor_app::OpponentPart{car, wheel, quor_world::Mat4::identity()}, Transform{});
    }
  }
  for (int i = 0; i < 2; ++i) {
    quor_app::DeformingPart part;
    part.rest_mesh = meshes.add(panel(32));
    part.mesh = meshes.add(panel(32));
    w.spawn_with(quor_app::MovingPart{}, part, Mesh3d{part.mesh}, Transform{});
  }
  w.spawn_with(quor_app::ViewerCamera{}, Transform{});
  w.spawn_with(quor_engine::window::Window{});
  w.spawn_with(quor_app::DrivingHud{}, quor_engine::ui::text::Text{});
  return scene;
}

// Frames per second of the presentation with unchanged dents, and with the player's dent field
// changing every frame (the frame followed by the dent pass it makes for a deforming body), as a
// ratio of the two in the same run. The opponents' dents are compared by key every frame; their
// rebuild is not part of the frame yet.
void twenty_cars(benchmark::State& state) {
  auto scene = field_scene(state);
  if (!scene) return;
  std::fflush(stdout);
  const int saved = ::dup(1);
  std::FILE* sink = std::freopen("/dev/null", "w", stdout);
  const std::array images{dented(0.05f), dented(0.1f)};
  std::size_t frame = 0;
  auto& w = scene->world;
  const auto changing = [&] {
    benchmark::DoNotOptimize(scene->present(w));
    ++frame;
    quor_app::present_player_dents(w, images[frame % 2], frame, *w.resource_mut<quor_app::DeformationPresentation>());
  };
  const auto unchanged = [&] { benchmark::DoNotOptimize(scene->present(w)); };
  const quor_bench::Totals totals = quor_bench::time_against(state, unchanged, changing);
  std::fflush(stdout);
  if (sink != nullptr) ::dup2(saved, 1);
  ::close(saved);
  const double frames = static_cast<double>(state.iterations());
  state.counters["unchanged_fps"] = totals.measured > 0.0 ? frames / totals.measured : 0.0;
  state.counters["changing_fps"] = totals.reference > 0.0 ? frames / totals.reference : 0.0;
  state.counters["changing_over_unchanged"] = totals.measured > 0.0 ? totals.reference / totals.measured : 0.0;
}
BENCHMARK(twenty_cars)->Unit(benchmark::kMicrosecond)->UseManualTime();

}  // namespace
