/*
 * Times one contact query per iteration against a convex hull made from a box mesh, so items per
 * second are queries per second. Mesh, hull and direction table are built once before the loop and
 * the poses stay fixed; `cached` is declared outside the loop too, so anything a query stores in
 * it is there for the next one.
 */
#include <benchmark/benchmark.h>

#include <utility>
#include <vector>

#include "quor_fixtures/collision/collision_shapes.hpp"
#include "quor_world/collision/box_contacts.hpp"
#include "quor_world/collision/collision_mesh.hpp"
#include "quor_world/collision/round_contacts.hpp"

// Contact queries per second for the two pairs a race meets most: a wheel on a box-shaped body
// and a box prop on a car's mesh hull.
namespace {

using namespace quor_world;

convex_distance::ContactDirections directions() {
  convex_distance::ContactDirections t;
  const auto dirs = quor_fixtures::collision_shapes::contact_directions();
  // Runs to the fixture's count, so `t.directions` must have at least that many places.
  for (std::size_t i = 0; i < dirs.size(); ++i) t.directions[i] = {dirs[i][0], dirs[i][1], dirs[i][2], dirs[i][3]};
  return t;
}

collision_mesh::Mesh box_mesh(float hx, float hy, float hz) {
  const auto box = quor_fixtures::collision_shapes::box_mesh(hx, hy, hz);
  std::vector<Vec4> points;
  for (const auto& p : box.points) points.push_back({p[0], p[1], p[2], p[3]});
  auto built = collision_mesh::build(points, box.triangles, 0);
  // Read before the next line moves `*built` away; after that its buffer size could not be relied
  // on.
  const auto length = static_cast<std::uint32_t>(built->buffer().size());
  return std::move(*collision_mesh::Mesh::initialize_shape(std::move(*built), {length, 0.0f, 0, 0}, 0));
}

void wheel_on_box(benchmark::State& state) {
  const collision_mesh::Mesh mesh = box_mesh(2.0f, 0.5f, 2.0f);
  const auto hull = convex_distance::Hull::of_mesh(mesh);
  const auto table = directions();
  round_contacts::RoundShape wheel;
  wheel.pose[0] = {1, 0, 0, 0};
  wheel.pose[1] = {0, 0, 1, 0};
  wheel.pose[2] = {0, -1, 0, 0};
  // Centre height 0.79 less the radius 0.3 is 0.49, 1 cm below the 0.5 passed as the body's `hy`.
  wheel.pose[3] = {1.0f, 0.79f, -0.5f, 1};
  wheel.radius = 0.3f;
  wheel.half_width = 0.1f;
  wheel.margin = 0.01f;
  Vec4 cached{0, 1, 0, 0};
  for (auto _ : state) {
    auto contacts = round_contacts::shape_contacts(hull, Pose::identity(), wheel, table, 8, false, cached);
    benchmark::DoNotOptimize(contacts);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(wheel_on_box);

void box_on_mesh(benchmark::State& state) {
  const collision_mesh::Mesh mesh = box_mesh(1.0f, 0.5f, 2.0f);
  const auto hull = convex_distance::Hull::of_mesh(mesh);
  const auto table = directions();
  Pose pose = Pose::identity();
  // Height 0.95 less the prop's 0.5 is 0.45, 5 cm below the hull's `hy` of 0.5: a deeper overlap
  // than the wheel's.
  pose[3] = {0.3f, 0.95f, -0.2f, 1};
  const box_contacts::BoxShape box{pose, {0.5f, 0.5f, 0.5f}, 0.01f};
  Vec4 cached{0, 1, 0, 0};
  for (auto _ : state) {
    auto contacts = box_contacts::contacts_cached(hull, Pose::identity(), box, table, 16, cached);
    benchmark::DoNotOptimize(contacts);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(box_on_mesh);

}  // namespace
