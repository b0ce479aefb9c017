// One frame's rebuild of the opponents' dented bodies: 19 opponent cars whose fields all changed,
// six deforming body parts each, projected on the process's compute pool against the same work
// done one part after another on the calling thread.

#include <benchmark/benchmark.h>

#include <vector>

#include "ratio.hpp"
#include "quor_app/cars/mesh_attributes.hpp"
#include "quor_app/scene/dent_rebuild.hpp"
#include "quor_app/testing/dents.hpp"
#include "quor_base/result.hpp"
#include "quor_engine/ecs/world.hpp"
#include "quor_engine/tasks/tasks.hpp"
#include "quor_formats/render/scene.hpp"

namespace {

namespace mesh = quor_engine::render::mesh;

constexpr std::size_t opponents = 19;
constexpr std::size_t parts_per_car = 6;
constexpr std::size_t grid = 40;  // vertices a side of each body panel

// A body panel over the lattice's cell: a grid of quads, two triangles each.
mesh::Mesh panel(float height) {
  std::vector<std::array<float, 3>> positions;
  for (std::size_t i = 0; i < grid; ++i) {
    for (std::size_t j = 0; j < grid; ++j) {
      positions.push_back({-1.0f + 2.0f * float(i) / float(grid - 1), height, -1.0f + 2.0f * float(j) / float(grid - 1)});
    }
  }
  std::vector<std::uint16_t> indices;
  for (std::size_t i = 0; i + 1 < grid; ++i) {
    for (std::size_t j = 0; j + 1 < grid; ++j) {
      const auto a = static_cast<std::uint16_t>(i * grid + j);
      const auto b = static_cast<std::uint16_t>(a + 1), c = static_cast<std::uint16_t>(a + grid),
                 d = static_cast<std::uint16_t>(a + grid + 1);
      for (const std::uint16_t v : {a, c, b, b, c, d}) indices.push_back(v);
    }
  }
  mesh::Mesh m;
  quor_app::mesh_attributes::write<3>(m, mesh::attribute::position, std::span<const std::array<float, 3>>(positions));
  quor_app::mesh_attributes::write<3>(m, mesh::attribute::normal,
                                   std::span<const std::array<float, 3>>(std::vector<std::array<float, 3>>(positions.size(), {0, 1, 0})));
  m.indices = std::move(indices);
  return m;
}

void opponent_dents(benchmark::State& state) {
  auto& pool = quor_engine::tasks::init_compute_pool([] {
    return quor_engine::tasks::PoolSettings{quor_engine::tasks::available_parallelism().value_or(1), "Compute Task Pool",
                                            64u << 20};
  });
  std::vector<quor_tools::body_deformation::Field> fields;
  for (std::size_t car = 0; car < opponents; ++car) {
    fields.push_back(quor_base::must(quor_tools::body_deformation::Field::read(quor_app::test::dented_image(
        {-1.0f, 0.0f, -1.0f, 1.0f}, 2.0f, {0.0f, -0.01f * float(car + 1), 0.02f, 0.0f}))));
  }
  std::vector<quor_app::DeformingPart> parts(opponents * parts_per_car);
  std::vector<mesh::Mesh> rest_meshes;
  for (std::size_t k = 0; k < parts.size(); ++k) rest_meshes.push_back(panel(0.2f + 0.25f * float(k % parts_per_car)));
  std::vector<quor_app::ResolvedDent> items;
  for (std::size_t k = 0; k < parts.size(); ++k) {
    parts[k].rest = parts[k].bind = quor_world::Mat4::identity();
    items.push_back(
        {quor_engine::ecs::Entity{static_cast<std::uint32_t>(k), 0}, &parts[k], &rest_meshes[k], &fields[k / parts_per_car]});
  }
  const auto totals = quor_bench::time_against(
      state, [&] { benchmark::DoNotOptimize(quor_app::project_dents(items, true, pool)); },
      [&] { benchmark::DoNotOptimize(quor_app::project_dents(items, false, pool)); });
  state.counters["parts"] = static_cast<double>(items.size());
  state.counters["workers"] = static_cast<double>(pool.thread_count());
  // How many times faster the pool's pass is than the serial one.
  state.counters["serial_over_pool"] = totals.measured > 0.0 ? totals.reference / totals.measured : 0.0;
}
BENCHMARK(opponent_dents)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
